// HART frames: every read bounded by the input span.
#include "comm/Frame.h"

#include <algorithm>
#include <cstring>

namespace kvx::comm {

namespace {

// In the delimiter, this bit marks a 5-byte address, and the low three bits hold the frame type.
constexpr uint8_t kLongAddressBit = 0x80;
constexpr uint8_t kFrameTypeMask = 0x07;

// Built from the same KVX_FRAME_ERRORS list as FrameError, so describe can index it by the
// enumerator's value.
constexpr std::string_view kFrameErrorTexts[] = {
#define KVX_FRAME_ERROR_TEXT(name, text) text,
    KVX_FRAME_ERRORS(KVX_FRAME_ERROR_TEXT)
#undef KVX_FRAME_ERROR_TEXT
};

// Only Back, Stx and Ack are frame types; any other value in the low three bits is rejected by
// isDelimiter and decodeFrame.
bool isFrameType(uint8_t value) {
    return value == uint8_t(FrameType::Back) || value == uint8_t(FrameType::Stx) || value == uint8_t(FrameType::Ack);
}

}  // namespace

std::string_view describe(FrameError error) { return kFrameErrorTexts[size_t(error)]; }

// Only 6 bits of the polling address are kept, so 65 becomes 1. The master bit shares byte 0.
Address Address::polling(uint8_t pollingAddress, bool primaryMaster) {
    Address a;
    a.size_ = 1;
    a.bytes_[0] = uint8_t((pollingAddress & 0x3F) | (primaryMaster ? kMasterBit : 0));
    return a;
}

// Byte 0 takes the low 6 bits of the expanded device type's high byte plus the master bit. For
// example, type 0xE1A2 and id 0x123456 give 0x21 (with the master bit), then 0xA2, 0x12, 0x34,
// 0x56.
Address Address::unique(uint16_t expandedDeviceType, uint32_t deviceId, bool primaryMaster) {
    Address a;
    a.size_ = 5;
    a.bytes_[0] = uint8_t(((expandedDeviceType >> 8) & 0x3F) | (primaryMaster ? kMasterBit : 0));
    a.bytes_[1] = uint8_t(expandedDeviceType);
    a.bytes_[2] = uint8_t(deviceId >> 16);
    a.bytes_[3] = uint8_t(deviceId >> 8);
    a.bytes_[4] = uint8_t(deviceId);
    return a;
}

// Five or more bytes make a long address from the first five. One to four bytes make a short
// address from the first byte alone. An empty span copies nothing.
Address Address::fromBytes(std::span<const uint8_t> bytes) {
    Address a;
    a.size_ = bytes.size() >= 5 ? 5 : 1;
    if (!bytes.empty()) std::copy_n(bytes.begin(), a.size_, a.bytes_.begin());
    return a;
}

uint32_t Address::deviceId() const {
    // A short address carries no device id, so 0 is returned.
    return isLong() ? (uint32_t(bytes_[2]) << 16 | uint32_t(bytes_[3]) << 8 | bytes_[4]) : 0;
}

bool Address::isBroadcast() const {
    // Broadcast means a long address whose address bits are all zero. The two high bits of byte 0
    // (master and burst) are ignored.
    return isLong() && (bytes_[0] & 0x3F) == 0 && bytes_[1] == 0 && bytes_[2] == 0 && bytes_[3] == 0 && bytes_[4] == 0;
}

// Returns a copy with only the master bit changed; every other bit of the address is kept.
Address Address::withMaster(bool primary) const {
    Address a = *this;
    a.bytes_[0] = uint8_t((a.bytes_[0] & ~kMasterBit) | (primary ? kMasterBit : 0));
    return a;
}

Address Address::withBurst(bool burst) const {
    Address a = *this;
    a.bytes_[0] = uint8_t((a.bytes_[0] & ~kBurstBit) | (burst ? kBurstBit : 0));
    return a;
}

// Ignores the master and burst bits of byte 0, so the same device polled by either master matches.
// A short and a long address never match.
bool Address::sameDevice(const Address& other) const {
    if (size_ != other.size_) return false;
    if ((bytes_[0] & 0x3F) != (other.bytes_[0] & 0x3F)) return false;
    return std::equal(bytes_.begin() + 1, bytes_.begin() + size_, other.bytes_.begin() + 1);
}

// Unlike sameDevice, this compares every byte, including the master and burst bits.
bool Address::operator==(const Address& other) const {
    return size_ == other.size_ && std::equal(bytes_.begin(), bytes_.begin() + size_, other.bytes_.begin());
}

Frame Frame::request(const Address& address, uint8_t command, std::span<const uint8_t> bytes) {
    Frame f;
    f.type = FrameType::Stx;
    f.address = address;
    f.command = command;
    // setData truncates to kMaxDataLength.
    f.setData(bytes);
    return f;
}

// The 16-bit command goes big-endian into the first two data bytes, and the payload is cut so that
// the two bytes plus the payload stay within kMaxDataLength.
Frame Frame::expandedRequest(const Address& address, uint16_t command, std::span<const uint8_t> bytes) {
    Frame f;
    f.type = FrameType::Stx;
    f.address = address;
    f.command = kExpandedCommand;
    f.data[0] = uint8_t(command >> 8);
    f.data[1] = uint8_t(command);
    size_t n = std::min(bytes.size(), kMaxDataLength - 2);
    std::copy_n(bytes.begin(), n, f.data.begin() + 2);
    f.dataLength = uint16_t(2 + n);
    return f;
}

// The reply takes the request's physical layer, address and command, but not its expansion bytes.
// For an expanded command, the two command bytes are echoed ahead of the payload, and the payload
// is capped so that the total stays within kMaxReplyDataLength.
Frame Frame::reply(const Frame& request, uint8_t responseCode, uint8_t deviceStatus, std::span<const uint8_t> bytes) {
    Frame f;
    f.type = FrameType::Ack;
    f.physicalLayer = request.physicalLayer;
    f.address = request.address;
    f.command = request.command;
    f.responseCode = responseCode;
    f.deviceStatus = deviceStatus;
    size_t at = 0;
    if (request.command == kExpandedCommand && request.dataLength >= 2) {
        f.data[0] = request.data[0];
        f.data[1] = request.data[1];
        at = 2;
    }
    size_t n = std::min(bytes.size(), kMaxReplyDataLength - at);
    std::copy_n(bytes.begin(), n, f.data.begin() + at);
    f.dataLength = uint16_t(at + n);
    return f;
}

std::optional<uint16_t> Frame::fullCommand() const {
    if (command != kExpandedCommand) return command;
    // An expanded frame without its two command bytes has no full command.
    if (dataLength < 2) return std::nullopt;
    return uint16_t(data[0] << 8 | data[1]);
}

std::span<const uint8_t> Frame::commandData() const {
    // For an expanded command, the two command bytes are stripped; otherwise all data is returned.
    if (command == kExpandedCommand && dataLength >= 2) return payload().subspan(2);
    return payload();
}

// Data beyond kMaxDataLength is silently dropped.
void Frame::setData(std::span<const uint8_t> bytes) {
    dataLength = uint16_t(std::min(bytes.size(), kMaxDataLength));
    std::copy_n(bytes.begin(), dataLength, data.begin());
}

uint8_t Frame::delimiter() const {
    // Bit 7 marks a long address, bits 5-6 hold the expansion count, bits 3-4 the physical layer,
    // and bits 0-2 the type. Out-of-range fields are masked rather than refused.
    return uint8_t((address.isLong() ? kLongAddressBit : 0) | (expansionCount & 3) << 5 | (physicalLayer & 3) << 3 |
                   uint8_t(type));
}

size_t Frame::encodedSize(size_t preambles) const {
    // Counts preambles, the header, 2 status bytes for replies, the data and the check byte. For
    // example, 5 preambles and a long-address request with 3 data bytes and no expansion give 5 +
    // 8 + 3 + 1 = 17.
    return preambles + headerSize(delimiter()) + (isReply() ? 2 : 0) + dataLength + 1;
}

// Only the first expansionCount expansion bytes and the first dataLength data bytes are compared,
// so stale bytes past them do not matter. Status bytes count only for replies.
bool Frame::operator==(const Frame& o) const {
    if (type != o.type || physicalLayer != o.physicalLayer || !(address == o.address) ||
        expansionCount != o.expansionCount || command != o.command || dataLength != o.dataLength)
        return false;
    if (!std::equal(expansion.begin(), expansion.begin() + expansionCount, o.expansion.begin())) return false;
    if (isReply() && (responseCode != o.responseCode || deviceStatus != o.deviceStatus)) return false;
    return std::equal(data.begin(), data.begin() + dataLength, o.data.begin());
}

// XOR of all bytes; over a whole frame, including its check byte, the result is 0.
uint8_t checkByte(std::span<const uint8_t> bytes) {
    uint8_t x = 0;
    for (uint8_t b : bytes) x ^= b;
    return x;
}

bool isDelimiter(uint8_t byte) { return isFrameType(byte & kFrameTypeMask); }

// Sums the delimiter, 1 or 5 address bytes, 0-3 expansion bytes, the command and the byte count. A
// long address with one expansion byte gives 1 + 5 + 1 + 2 = 9.
size_t headerSize(uint8_t delimiter) {
    return 1 + ((delimiter & kLongAddressBit) ? 5 : 1) + ((delimiter >> 5) & 3) + 2;
}

// Reads the address without checking the rest of the frame, so a frame that fails to decode can
// still be attributed to a device.
std::optional<Address> peekAddress(std::span<const uint8_t> bytes) {
    if (bytes.empty() || !isDelimiter(bytes[0])) return std::nullopt;
    size_t n = (bytes[0] & kLongAddressBit) ? 5 : 1;
    if (bytes.size() < 1 + n) return std::nullopt;
    return Address::fromBytes(bytes.subspan(1, n));
}

// Checks run in this order: type, header length, byte count, total length, check byte, then the
// short-frame rule. Bytes after the frame are ignored, and consumed tells the caller where the
// next frame starts. For example, a short request with byte count 0 spans 4 + 0 + 1 = 5 bytes.
Result<DecodedFrame, FrameError> decodeFrame(std::span<const uint8_t> bytes, DecodeOptions options) {
    if (bytes.empty()) return FrameError::Truncated;
    const uint8_t delimiter = bytes[0];
    const uint8_t type = delimiter & kFrameTypeMask;
    if (!isFrameType(type)) return FrameError::UnknownFrameType;
    const size_t header = headerSize(delimiter);
    if (bytes.size() < header) return FrameError::Truncated;
    const bool reply = type != uint8_t(FrameType::Stx);
    const uint8_t byteCount = bytes[header - 1];
    // In a reply, the byte count includes the response code and device status, so fewer than 2
    // cannot be valid.
    if (reply && byteCount < 2) return FrameError::BadByteCount;
    const size_t total = header + byteCount + 1;
    if (bytes.size() < total) return FrameError::Truncated;
    if (checkByte(bytes.first(total - 1)) != bytes[total - 1]) return FrameError::BadCheckByte;
    const bool isLong = (delimiter & kLongAddressBit) != 0;
    const uint8_t command = bytes[header - 2];
    // Applies only to short-address requests, and only when the option asks for it.
    if (!isLong && type == uint8_t(FrameType::Stx) && command != 0 && options.shortFramesOnlyCommand0)
        return FrameError::ShortFrameCommand;

    DecodedFrame out;
    Frame& f = out.frame;
    f.type = FrameType(type);
    f.physicalLayer = (delimiter >> 3) & 3;
    f.address = Address::fromBytes(bytes.subspan(1, isLong ? 5 : 1));
    f.expansionCount = (delimiter >> 5) & 3;
    std::copy_n(bytes.begin() + 1 + f.address.size(), f.expansionCount, f.expansion.begin());
    f.command = command;
    size_t at = header;
    if (reply) {
        f.responseCode = bytes[at];
        f.deviceStatus = bytes[at + 1];
        at += 2;
    }
    // The data is whatever lies between the header (plus status bytes, for a reply) and the check
    // byte; for a reply, this is the byte count minus 2.
    f.dataLength = uint16_t(total - 1 - at);
    std::copy_n(bytes.begin() + at, f.dataLength, f.data.begin());
    out.consumed = total;
    return out;
}

Result<size_t, FrameError> encodeFrame(const Frame& f, std::span<uint8_t> out, size_t preambles) {
    // Zero preambles are allowed, one is refused, and the maximum is kMaxPreambles.
    if (preambles == 1 || preambles > kMaxPreambles) return FrameError::BadPreambleCount;
    if (f.dataLength > (f.isReply() ? kMaxReplyDataLength : kMaxDataLength)) return FrameError::DataTooLong;
    const size_t size = f.encodedSize(preambles);
    if (out.size() < size) return FrameError::BufferTooSmall;
    std::fill_n(out.begin(), preambles, uint8_t(0xFF));
    size_t at = preambles;
    const size_t start = at;
    out[at++] = f.delimiter();
    for (uint8_t b : f.address.bytes()) out[at++] = b;
    for (size_t i = 0; i < (f.expansionCount & 3u); ++i) out[at++] = f.expansion[i];
    out[at++] = f.command;
    // For replies, the byte count covers the two status bytes as well as the data.
    out[at++] = uint8_t(f.dataLength + (f.isReply() ? 2 : 0));
    if (f.isReply()) {
        out[at++] = f.responseCode;
        out[at++] = f.deviceStatus;
    }
    std::copy_n(f.data.begin(), f.dataLength, out.begin() + at);
    at += f.dataLength;
    // The check byte covers the bytes from the delimiter through the last data byte, never the
    // preambles.
    out[at] = checkByte(out.subspan(start, at - start));
    return at + 1;
}

// Encodes into the EncodedFrame's own buffer and records how many bytes were used.
Result<EncodedFrame, FrameError> encodeFrame(const Frame& frame, size_t preambles) {
    EncodedFrame e;
    auto r = encodeFrame(frame, e.bytes, preambles);
    if (!r) return r.error();
    e.size = *r;
    return e;
}

// While hunting, 0xFF bytes are counted as preambles, and a delimiter is taken only after
// kMinPreambles of them; any other byte restarts the count. In the body, need_ is first the header
// size, then the full length once the byte count arrives. For example, a short frame with byte
// count 2 needs 4 + 2 + 1 = 7 bytes. When the frame is complete, it is decoded and one event is
// returned.
std::optional<SerialReceiver::Event> SerialReceiver::push(uint8_t byte) {
    if (state_ == State::Hunting) {
        if (byte == 0xFF) {
            ++preambles_;
        } else if (preambles_ >= kMinPreambles && isDelimiter(byte)) {
            state_ = State::Body;
            buffer_[0] = byte;
            size_ = 1;
            need_ = headerSize(byte);
        } else {
            preambles_ = 0;
        }
        return std::nullopt;
    }
    buffer_[size_++] = byte;
    if (size_ < need_) return std::nullopt;
    const size_t header = headerSize(buffer_[0]);
    if (size_ == header) {  // byte count arrived: the frame's length is known now
        need_ = header + buffer_[header - 1] + 1;
        return std::nullopt;
    }
    std::span<const uint8_t> message(buffer_.data(), size_);
    Event event{};
    auto decoded = decodeFrame(message, options_);
    if (decoded) {
        event.kind = Event::Kind::Frame;
        event.frame = decoded->frame;
    } else {
        // A failed decode still reports the peeked address and the command byte, so the caller can
        // tell which exchange broke.
        event.kind = Event::Kind::Error;
        event.error = decoded.error();
        event.address = peekAddress(message);
        event.command = buffer_[header - 2];
    }
    // The receiver resets after either outcome, so the next frame must again be preceded by enough
    // preambles.
    reset();
    return event;
}

// Returns to hunting with no preambles counted and an empty buffer.
void SerialReceiver::reset() {
    state_ = State::Hunting;
    preambles_ = 0;
    size_ = 0;
    need_ = 0;
}

}  // namespace kvx::comm
