// HART-IP headers and stream framing.
#include "comm/HartIp.h"

#include <algorithm>
#include <cstring>

namespace kvx::comm::hartip {

namespace {

// Texts in the order of the KVX_HEADER_ERRORS rows, which is also the order of the HeaderError
// values, so describe() can index this array by the enum's numeric value.
constexpr std::string_view kHeaderErrorTexts[] = {
#define KVX_HEADER_ERROR_TEXT(name, text) text,
    KVX_HEADER_ERRORS(KVX_HEADER_ERROR_TEXT)
#undef KVX_HEADER_ERROR_TEXT
};

// Accepts the five MessageType values only, so a type byte of 4 through 14 is refused as unknown.
bool knownType(uint8_t t) {
    return t == uint8_t(MessageType::Request) || t == uint8_t(MessageType::Response) ||
           t == uint8_t(MessageType::Publish) || t == uint8_t(MessageType::Error) || t == uint8_t(MessageType::Nak);
}

// Ids 0 through ReadAuditLog (5) and Discovery (128) pass; 6 through 127 and 129 through 255 are
// refused.
bool knownId(uint8_t id) { return id <= uint8_t(MessageId::ReadAuditLog) || id == uint8_t(MessageId::Discovery); }

}  // namespace

std::string_view describe(HeaderError error) { return kHeaderErrorTexts[size_t(error)]; }

// Any byte is cast to SessionStatus; a value with no case, such as 3, leaves the switch and gets
// the fallback text.
std::string_view describeStatus(uint8_t status) {
    switch (SessionStatus(status)) {
    case SessionStatus::Opened: return "session opened";
    case SessionStatus::InvalidMasterType: return "invalid master type";
    case SessionStatus::TooFewDataBytes: return "too few data bytes";
    case SessionStatus::TimerSetToDefault: return "inactivity timer too small, set to the default";
    case SessionStatus::SecurityNotInitialised: return "security not initialised";
    case SessionStatus::VersionNotSupported: return "version not supported";
    case SessionStatus::AllSessionsInUse: return "all sessions in use";
    case SessionStatus::SessionExists: return "session already exists for this client";
    }
    return "unknown status";
}

// Sequence and byte count are big-endian at bytes 4-5 and 6-7; for example bytes 0x01 0x2C give
// 300.
std::optional<RawHeader> peekHeader(std::span<const uint8_t> b) {
    if (b.size() < kHeaderSize) return std::nullopt;
    return RawHeader{b[0], b[1], b[2], b[3], uint16_t(b[4] << 8 | b[5]), uint16_t(b[6] << 8 | b[7])};
}

// The byte count is checked against its bounds and the input before version, type and id, so a
// short or oversized message reports its length even when its other fields are also wrong.
Result<Header, HeaderError> decodeHeader(std::span<const uint8_t> bytes, uint8_t version) {
    auto raw = peekHeader(bytes);
    if (!raw) return HeaderError::Truncated;
    if (raw->byteCount < kHeaderSize) return HeaderError::ByteCountTooSmall;
    if (raw->byteCount > kMaxMessageSize) return HeaderError::ByteCountTooLarge;
    if (raw->byteCount > bytes.size()) return HeaderError::ByteCountBeyondInput;
    if (raw->version != version) return HeaderError::UnsupportedVersion;
    if (raw->type & 0xF0) return HeaderError::ReservedTypeBits;
    if (!knownType(raw->type)) return HeaderError::UnknownMessageType;
    if (!knownId(raw->id)) return HeaderError::UnknownMessageId;
    return Header{raw->version, MessageType(raw->type), MessageId(raw->id), raw->status, raw->sequence, raw->byteCount};
}

// The byte count written is the computed header-plus-body size, never h.byteCount; a 5-byte body
// gives 13, written as 0x00 0x0D. Nothing is written when out is too short.
size_t encodeMessage(Header h, std::span<const uint8_t> body, std::span<uint8_t> out) {
    const size_t size = kHeaderSize + body.size();
    if (out.size() < size || size > 0xFFFF) return 0;
    out[0] = h.version;
    out[1] = uint8_t(h.type);
    out[2] = uint8_t(h.id);
    out[3] = h.status;
    out[4] = uint8_t(h.sequence >> 8);
    out[5] = uint8_t(h.sequence);
    out[6] = uint8_t(size >> 8);
    out[7] = uint8_t(size);
    std::copy(body.begin(), body.end(), out.begin() + kHeaderSize);
    return size;
}

Message makeMessage(const Header& header, std::span<const uint8_t> body) {
    Message m;
    // The body is cut to what fits after the header in Message::bytes, so encodeMessage never sees
    // an output too short and m.size is never 0.
    m.size = encodeMessage(header, body.first(std::min(body.size(), kMaxMessageSize - kHeaderSize)), m.bytes);
    return m;
}

// The frame is encoded straight after the header space first, since its length is known only
// afterwards; the header is then written with an empty body (byte count 8) and bytes 6-7 are
// patched to header plus frame length.
Result<Message, FrameError> makePduMessage(Header header, const Frame& frame) {
    Message m;
    header.id = MessageId::TokenPassingPdu;
    auto n = encodeFrame(frame, std::span<uint8_t>(m.bytes).subspan(kHeaderSize), 0);
    if (!n) return n.error();
    std::array<uint8_t, 0> none{};
    encodeMessage(header, none, m.bytes);  // header only, then the byte count for the frame
    m.size = kHeaderSize + *n;
    m.bytes[6] = uint8_t(m.size >> 8);
    m.bytes[7] = uint8_t(m.size);
    return m;
}

std::span<uint8_t> StreamFramer::writable() {
    // Compacts when bytes were consumed and either less than one largest message fits after end_
    // or nothing is buffered; moving the unread bytes to the front keeps room for a whole message
    // whenever fewer than three messages' worth are pending.
    if (begin_ > 0 && (buffer_.size() - end_ < kMaxMessageSize || begin_ == end_)) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    return std::span<uint8_t>(buffer_).subspan(end_);
}

// Clamped so a count larger than the space handed out cannot move end_ past the buffer.
void StreamFramer::commit(size_t n) { end_ = std::min(buffer_.size(), end_ + n); }

// Copies only what fits in the writable space; the caller must offer the remaining bytes again
// after taking messages.
size_t StreamFramer::feed(std::span<const uint8_t> bytes) {
    auto w = writable();
    size_t n = std::min(w.size(), bytes.size());
    std::copy_n(bytes.begin(), n, w.begin());
    commit(n);
    return n;
}

namespace {
// Writes the low N bytes of v big-endian at `at` and advances `at` by N.
template <size_t N>
void put(std::span<uint8_t, kSessionRecordSize> out, size_t& at, uint64_t v) {
    for (size_t i = 0; i < N; ++i) out[at + i] = uint8_t(v >> (8 * (N - 1 - i)));
    at += N;
}
// Reads N bytes big-endian from `at` into v and advances `at` by N.
template <size_t N, typename T>
void get(std::span<const uint8_t, kSessionRecordSize> in, size_t& at, T& v) {
    uint64_t x = 0;
    for (size_t i = 0; i < N; ++i) x = x << 8 | in[at + i];
    v = T(x);
    at += N;
}
}  // namespace

// Layout: 16 address bytes, then ports, times, status, change counters and frame counters in the
// order below, 30 bytes, for 46 in all.
void encodeSessionRecord(const SessionRecord& r, std::span<uint8_t, kSessionRecordSize> out) {
    std::copy(r.clientAddress.begin(), r.clientAddress.end(), out.begin());
    size_t at = 16;
    put<2>(out, at, r.clientPort);
    put<2>(out, at, r.serverPort);
    put<4>(out, at, r.connectTime);
    put<4>(out, at, r.disconnectTime);
    put<2>(out, at, r.status);
    put<2>(out, at, r.configChangesAtStart);
    put<2>(out, at, r.configChangesAtEnd);
    put<4>(out, at, r.stxCount);
    put<4>(out, at, r.ackCount);
    put<4>(out, at, r.backCount);
}

SessionRecord decodeSessionRecord(std::span<const uint8_t, kSessionRecordSize> in) {
    SessionRecord r;
    std::copy_n(in.begin(), 16, r.clientAddress.begin());
    size_t at = 16;
    get<2>(in, at, r.clientPort);
    get<2>(in, at, r.serverPort);
    get<4>(in, at, r.connectTime);
    get<4>(in, at, r.disconnectTime);
    get<2>(in, at, r.status);
    get<2>(in, at, r.configChangesAtStart);
    get<2>(in, at, r.configChangesAtEnd);
    get<4>(in, at, r.stxCount);
    get<4>(in, at, r.ackCount);
    get<4>(in, at, r.backCount);
    return r;
}

// Both indices go back to 0, so the framer is empty afterwards; the span still points into
// buffer_.
std::span<const uint8_t> StreamFramer::takeRest() {
    std::span<const uint8_t> rest(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_ = 0;
    return rest;  // valid until the next write
}

// A byte count outside 8 through kMaxMessageSize is Fatal because skipping it could not find the
// next header; otherwise the framer waits until the whole message is buffered.
StreamFramer::Next StreamFramer::next() {
    std::span<const uint8_t> avail(buffer_.data() + begin_, end_ - begin_);
    auto raw = peekHeader(avail);
    if (!raw) return {Status::NeedMore, {}};
    // A byte count below 8 or beyond any message leaves no way to find the next header.
    if (raw->byteCount < kHeaderSize) return {Status::Fatal, {}, HeaderError::ByteCountTooSmall};
    if (raw->byteCount > kMaxMessageSize) return {Status::Fatal, {}, HeaderError::ByteCountTooLarge};
    if (avail.size() < raw->byteCount) return {Status::NeedMore, {}};
    // Advancing begin_ consumes the message; its bytes stay in place until writable() compacts the
    // buffer.
    begin_ += raw->byteCount;
    return {Status::Message, avail.first(raw->byteCount)};
}

}  // namespace kvx::comm::hartip
