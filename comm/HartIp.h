// HART-IP messages: the 8-byte header, its checks, and framing of a TCP byte stream. Version 1 is
// the plain protocol; version 2 messages travel inside TLS or DTLS after a plain session initiate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "comm/Frame.h"
#include "comm/Result.h"

namespace kvx::comm::hartip {

inline constexpr uint16_t kDefaultPort = 5094;
inline constexpr uint8_t kVersion = 1;
inline constexpr uint8_t kSecureVersion = 2;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kInitiateBodySize = 5;
// Largest message accepted: a header and a frame with preambles and expansion bytes.
inline constexpr size_t kMaxMessageSize = kHeaderSize + kMaxWireFrame;

enum class MessageType : uint8_t { Request = 0, Response = 1, Publish = 2, Error = 3, Nak = 15 };

enum class MessageId : uint8_t {
    SessionInitiate = 0,
    SessionClose = 1,
    KeepAlive = 2,
    TokenPassingPdu = 3,
    DirectPdu = 4,     // HART-IP 2: not served
    ReadAuditLog = 5,  // HART-IP 2
    Discovery = 128,   // not served
};

// Session-initiate status codes in response headers.
enum class SessionStatus : uint8_t {
    Opened = 0,
    InvalidMasterType = 2,
    TooFewDataBytes = 5,
    TimerSetToDefault = 8,       // a warning: the session is open
    SecurityNotInitialised = 9,  // a version-2 initiate to a device without keys
    VersionNotSupported = 14,
    AllSessionsInUse = 15,
    SessionExists = 16,
};
std::string_view describeStatus(uint8_t status);

struct Header {
    uint8_t version = kVersion;
    MessageType type = MessageType::Request;
    MessageId id = MessageId::KeepAlive;
    uint8_t status = 0;
    uint16_t sequence = 0;
    uint16_t byteCount = kHeaderSize;  // header + body

    size_t bodySize() const { return byteCount - kHeaderSize; }
};

#define KVX_HEADER_ERRORS(X)                                               \
    X(Truncated, "fewer than 8 bytes")                                     \
    X(ByteCountTooSmall, "header byte count below 8")                      \
    X(ByteCountBeyondInput, "header byte count beyond the bytes received") \
    X(ByteCountTooLarge, "header byte count beyond the largest message")   \
    X(UnsupportedVersion, "version other than the session's")              \
    X(ReservedTypeBits, "reserved bits of the message type set")           \
    X(UnknownMessageType, "unknown message type")                          \
    X(UnknownMessageId, "unknown message id")

enum class HeaderError : uint8_t {
#define KVX_HEADER_ERROR_ENUM(name, text) name,
    KVX_HEADER_ERRORS(KVX_HEADER_ERROR_ENUM)
#undef KVX_HEADER_ERROR_ENUM
};
std::string_view describe(HeaderError error);

// The eight header bytes as they are, unchecked (nullopt if fewer than 8 bytes).
struct RawHeader {
    uint8_t version, type, id, status;
    uint16_t sequence, byteCount;
};
std::optional<RawHeader> peekHeader(std::span<const uint8_t> bytes);

// Decodes and checks the header of the message at the start of `bytes`; the byte count may not
// exceed `bytes` (the rest of a UDP datagram, or what a TCP framer collected). The version must be
// `version` (1 on a plain session, 2 inside a secure one).
Result<Header, HeaderError> decodeHeader(std::span<const uint8_t> bytes, uint8_t version = kVersion);
// Writes header and body; the header's byte count is set from the body. Returns bytes written (0 if out is short).
size_t encodeMessage(Header header, std::span<const uint8_t> body, std::span<uint8_t> out);

struct Message {
    std::array<uint8_t, kMaxMessageSize> bytes{};
    size_t size = 0;
    std::span<const uint8_t> span() const { return {bytes.data(), size}; }
};
Message makeMessage(const Header& header, std::span<const uint8_t> body = {});
// A token-passing PDU message carrying `frame` (no preambles).
Result<Message, FrameError> makePduMessage(Header header, const Frame& frame);

// One record of a device's audit log (message id 5): a session, from its initiate to its end.
struct SessionRecord {
    std::array<uint8_t, 16> clientAddress{};  // IPv6; an IPv4 address as ::ffff:a.b.c.d
    uint16_t clientPort = 0;
    uint16_t serverPort = 0;
    uint32_t connectTime = 0;     // seconds since 1970-01-01 UTC
    uint32_t disconnectTime = 0;  // 0: the session is open
    uint16_t status = 0;          // kSessionWrote | kSessionInsecure | kSessionAborted
    uint16_t configChangesAtStart = 0;
    uint16_t configChangesAtEnd = 0;
    uint32_t stxCount = 0;   // requests received
    uint32_t ackCount = 0;   // replies sent
    uint32_t backCount = 0;  // publish messages sent
    bool operator==(const SessionRecord&) const = default;
};
inline constexpr uint16_t kSessionWrote = 0x01;     // a request changed what the device holds
inline constexpr uint16_t kSessionInsecure = 0x02;  // a plain (version 1) session
inline constexpr uint16_t kSessionAborted = 0x04;   // ended by its timer or a lost connection, not closed
inline constexpr size_t kAuditLogRecords = 128;
inline constexpr size_t kSessionRecordSize = 46;
// An audit log answer: total records, first index, count, then the records (newest first).
inline constexpr size_t kAuditLogHeaderSize = 3;
inline constexpr size_t kRecordsPerMessage = (kMaxMessageSize - kHeaderSize - kAuditLogHeaderSize) / kSessionRecordSize;
void encodeSessionRecord(const SessionRecord& record, std::span<uint8_t, kSessionRecordSize> out);
SessionRecord decodeSessionRecord(std::span<const uint8_t, kSessionRecordSize> in);

// Splits a TCP byte stream into messages by the header byte count, in a fixed buffer.
class StreamFramer {
public:
    enum class Status : uint8_t { NeedMore, Message, Fatal };
    struct Next {
        Status status;
        std::span<const uint8_t> message;  // Status::Message: valid until the next call
        HeaderError error{};               // Status::Fatal
    };

    // Where to read into, and how many bytes were read there.
    std::span<uint8_t> writable();
    void commit(size_t n);
    // Copies bytes in (for tests and fuzzing); returns how many fit.
    size_t feed(std::span<const uint8_t> bytes);
    Next next();
    size_t buffered() const { return end_ - begin_; }
    // The bytes not yet taken as messages, handed on (where the stream turns secure) and dropped.
    std::span<const uint8_t> takeRest();

private:
    std::array<uint8_t, 4 * kMaxMessageSize> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace kvx::comm::hartip
