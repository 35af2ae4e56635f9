// HART frames (token-passing PDUs): addresses, the delimiter, encoding, decoding with a precise
// reason for every refusal, and the serial receiver that finds messages in a byte stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "comm/Result.h"

namespace kvx::comm {

// Frame type, delimiter bits 2-0.
enum class FrameType : uint8_t {
    Back = 1,  // burst frame, device -> master
    Stx = 2,   // master -> device
    Ack = 6,   // device -> master
};

inline constexpr uint8_t kExpandedCommand = 31;       // real 16-bit number in the first two data bytes
inline constexpr uint8_t kCommErrorFlag = 0x80;       // first status byte: communication error summary
inline constexpr uint8_t kCommErrorCheckByte = 0x88;  // comm error: longitudinal parity (check byte)
inline constexpr size_t kMinPreambles = 2;
inline constexpr size_t kMaxPreambles = 20;
inline constexpr size_t kMaxDataLength = 255;  // requests; replies hold 2 status bytes less
inline constexpr size_t kMaxReplyDataLength = 253;
inline constexpr size_t kMinShortFrame = 5;  // delimiter, address, command, byte count, check byte
inline constexpr size_t kMinLongFrame = 9;
// Delimiter + 5-byte address + 3 expansion bytes + command + byte count + 255 bytes + check byte.
inline constexpr size_t kMaxPduSize = 1 + 5 + 3 + 1 + 1 + kMaxDataLength + 1;
inline constexpr size_t kMaxWireFrame = kMaxPreambles + kMaxPduSize;

// A polling (1 byte) or unique (5 byte) address with the master and burst bits.
class Address {
public:
    static constexpr uint8_t kMasterBit = 0x80;
    static constexpr uint8_t kBurstBit = 0x40;

    static Address polling(uint8_t pollingAddress, bool primaryMaster = true);
    // The 38-bit unique address: expanded device type (its top 2 bits replaced) and device id.
    static Address unique(uint16_t expandedDeviceType, uint32_t deviceId, bool primaryMaster = true);
    static Address broadcast(bool primaryMaster = true) { return unique(0, 0, primaryMaster); }
    static Address fromBytes(std::span<const uint8_t> bytes);  // 1 or 5 bytes

    bool isLong() const { return size_ == 5; }
    size_t size() const { return size_; }
    std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
    bool primaryMaster() const { return (bytes_[0] & kMasterBit) != 0; }
    bool burst() const { return (bytes_[0] & kBurstBit) != 0; }
    uint8_t pollingAddress() const { return bytes_[0] & 0x3F; }  // short form only
    uint32_t deviceId() const;                                   // long form only
    bool isBroadcast() const;
    Address withMaster(bool primary) const;
    Address withBurst(bool burst) const;
    // The same device: equal ignoring the master and burst bits.
    bool sameDevice(const Address& other) const;
    bool operator==(const Address& other) const;

private:
    std::array<uint8_t, 5> bytes_{};
    uint8_t size_ = 1;
};

struct Frame {
    FrameType type = FrameType::Stx;
    uint8_t physicalLayer = 0;  // delimiter bits 4-3: 0 asynchronous (FSK), 1 synchronous (PSK)
    Address address;
    uint8_t expansionCount = 0;  // delimiter bits 6-5
    std::array<uint8_t, 3> expansion{};
    uint8_t command = 0;
    uint8_t responseCode = 0;  // ACK and BACK only
    uint8_t deviceStatus = 0;  // ACK and BACK only
    uint16_t dataLength = 0;
    std::array<uint8_t, kMaxDataLength> data{};

    static Frame request(const Address& address, uint8_t command, std::span<const uint8_t> data = {});
    // Command 31 with the real number in the first two data bytes.
    static Frame expandedRequest(const Address& address, uint16_t command, std::span<const uint8_t> data = {});
    // An ACK echoing the request's address and command (and the expanded number of command 31).
    static Frame reply(const Frame& request, uint8_t responseCode, uint8_t deviceStatus,
                       std::span<const uint8_t> data = {});

    bool isReply() const { return type != FrameType::Stx; }
    bool isCommError() const { return isReply() && (responseCode & kCommErrorFlag) != 0; }
    std::span<const uint8_t> payload() const { return {data.data(), dataLength}; }
    // The command number as the device sees it: the 16-bit number for command 31.
    std::optional<uint16_t> fullCommand() const;
    // The data after the expanded command number (all data for other commands).
    std::span<const uint8_t> commandData() const;
    void setData(std::span<const uint8_t> bytes);  // at most 255 bytes; more is cut
    uint8_t delimiter() const;
    size_t encodedSize(size_t preambles = 0) const;
    bool operator==(const Frame& other) const;
};

// Why a frame was refused: one row per reason, the text kept once.
#define KVX_FRAME_ERRORS(X)                                                             \
    X(Truncated, "truncated: fewer bytes than the delimiter and byte count announce")   \
    X(UnknownFrameType, "unknown frame type in the delimiter (not STX, ACK or BACK)")   \
    X(BadByteCount, "byte count too small for a reply (must count the 2 status bytes)") \
    X(BadCheckByte, "check byte is not the XOR of the frame")                           \
    X(ShortFrameCommand, "short (polling) address with a command other than 0")         \
    X(DataTooLong, "data too long for the frame type")                                  \
    X(BufferTooSmall, "output buffer too small")                                        \
    X(BadPreambleCount, "preamble count outside 0 or 2-20")                             \
    X(TrailingBytes, "bytes after the check byte")

enum class FrameError : uint8_t {
#define KVX_FRAME_ERROR_ENUM(name, text) name,
    KVX_FRAME_ERRORS(KVX_FRAME_ERROR_ENUM)
#undef KVX_FRAME_ERROR_ENUM
};
std::string_view describe(FrameError error);

struct DecodeOptions {
    // HART 5 and later allow the polling address only with command 0 in requests; earlier
    // revisions allowed it with every command.
    bool shortFramesOnlyCommand0 = true;
};

struct DecodedFrame {
    Frame frame;
    size_t consumed = 0;  // bytes from the delimiter to the check byte inclusive
};

// Decodes one frame starting at the delimiter (no preambles). Bytes after the check byte are
// left alone and not counted in `consumed`.
Result<DecodedFrame, FrameError> decodeFrame(std::span<const uint8_t> bytes, DecodeOptions options = {});
// The address of a frame whose header arrived, even if the rest is broken (for comm-error replies).
std::optional<Address> peekAddress(std::span<const uint8_t> bytes);
// Writes preambles (0 or 2-20), then the frame; returns the bytes written.
Result<size_t, FrameError> encodeFrame(const Frame& frame, std::span<uint8_t> out, size_t preambles = 0);

// A frame encoded into a fixed buffer.
struct EncodedFrame {
    std::array<uint8_t, kMaxWireFrame> bytes{};
    size_t size = 0;
    std::span<const uint8_t> span() const { return {bytes.data(), size}; }
};
Result<EncodedFrame, FrameError> encodeFrame(const Frame& frame, size_t preambles = 0);

uint8_t checkByte(std::span<const uint8_t> bytes);
// Whether a byte is a delimiter this system accepts (frame type STX, ACK or BACK).
bool isDelimiter(uint8_t byte);
// Header size announced by a delimiter: delimiter, address, expansion bytes, command, byte count.
size_t headerSize(uint8_t delimiter);

// Finds messages in a serial byte stream: two or more 0xFF, then a valid delimiter, then the
// frame as its header announces. Call reset() when the line was idle longer than a character gap.
class SerialReceiver {
public:
    struct Event {
        enum class Kind : uint8_t { Frame, Error } kind;
        Frame frame;                     // Kind::Frame
        FrameError error{};              // Kind::Error
        std::optional<Address> address;  // Kind::Error: the address if it arrived
        uint8_t command = 0;             // Kind::Error: the command if it arrived
    };

    explicit SerialReceiver(DecodeOptions options = {}) : options_(options) {}
    // Feeds one byte; returns an event when a message ends.
    std::optional<Event> push(uint8_t byte);
    void reset();
    bool inMessage() const { return state_ == State::Body; }
    size_t preamblesSeen() const { return preambles_; }

private:
    enum class State : uint8_t { Hunting, Body };
    DecodeOptions options_;
    State state_ = State::Hunting;
    size_t preambles_ = 0;
    size_t need_ = 0;
    size_t size_ = 0;
    std::array<uint8_t, kMaxPduSize> buffer_{};
};

}  // namespace kvx::comm
