// Command 77 wrapping and the I/O system layouts: every read bounded by its input.
#include "comm/SubDevice.h"

#include <algorithm>
#include <array>

namespace kvx::comm {

namespace {

// The texts follow the order of KVX_SUBDEVICE_ERRORS, the same list that builds the SubDeviceError
// enum, so an error's underlying value is the index of its text.
constexpr std::string_view kSubDeviceErrorTexts[] = {
#define KVX_SUBDEVICE_ERROR_TEXT(name, text) text,
    KVX_SUBDEVICE_ERRORS(KVX_SUBDEVICE_ERROR_TEXT)
#undef KVX_SUBDEVICE_ERROR_TEXT
};

// Writes `frame` from its delimiter to its last data byte at `out`; the size, or nothing when it
// does not fit in `room` bytes.
std::optional<size_t> embed(const Frame& frame, std::span<uint8_t> out, size_t room) {
    // encodeFrame yields the whole frame with its check byte; a frame it cannot encode is refused
    // here as too long by the caller.
    auto encoded = encodeFrame(frame);
    if (!encoded) return std::nullopt;
    // An encoded frame of 12 bytes is embedded as 11: delimiter through last data byte, because
    // command 77 carries no check byte.
    const size_t size = encoded->size - 1;  // without the check byte
    // Both limits must hold: `room` is what the command's data may still take, and out.size() is
    // what the span really has.
    if (size > room || size > out.size()) return std::nullopt;
    std::copy_n(encoded->bytes.begin(), size, out.begin());
    return size;
}

// Reads a frame embedded from its delimiter to its last data byte (all of `bytes`).
Result<Frame, SubDeviceError> unembed(std::span<const uint8_t> bytes) {
    // decodeFrame expects a check byte, so the embedded bytes are copied and the check byte is
    // computed and appended before decoding.
    std::array<uint8_t, kMaxPduSize> buffer{};
    // The size must stay below the buffer's size to leave one slot for the check byte; no bytes at
    // all is no frame.
    if (bytes.empty() || bytes.size() >= buffer.size()) return SubDeviceError::EmbeddedBroken;
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    buffer[bytes.size()] = checkByte(bytes);
    auto decoded = decodeFrame(std::span<const uint8_t>(buffer.data(), bytes.size() + 1));
    // The decoder must consume exactly the embedded bytes plus the appended check byte; a shorter
    // frame followed by leftover bytes is broken too.
    if (!decoded || decoded->consumed != bytes.size() + 1) return SubDeviceError::EmbeddedBroken;
    return decoded->frame;
}

}  // namespace

// The enum's value indexes the text table directly.
std::string_view describe(SubDeviceError error) { return kSubDeviceErrorTexts[size_t(error)]; }

Result<Frame, SubDeviceError> wrapRequest(const Address& bridge, SubDevicePath path, const Frame& embedded,
                                          uint8_t preambles) {
    // Only a request (STX) may be carried to a sub-device.
    if (embedded.type != FrameType::Stx) return SubDeviceError::EmbeddedWrongType;
    Frame f = Frame::request(bridge, kCommandSendToSubDevice);
    // Request header: I/O card, channel, then the preamble count the I/O system sends ahead of the
    // embedded frame.
    f.data[0] = path.card;
    f.data[1] = path.channel;
    f.data[2] = preambles;
    // The embedded frame may fill the data left after the 3-byte header.
    auto size = embed(embedded, std::span<uint8_t>(f.data).subspan(kCommand77RequestHeader),
                      kMaxDataLength - kCommand77RequestHeader);
    if (!size) return SubDeviceError::EmbeddedTooLong;
    // The data length counts the header and the embedded bytes, e.g. 3 + 11 = 14.
    f.dataLength = uint16_t(kCommand77RequestHeader + *size);
    return f;
}

Result<WrappedRequest, SubDeviceError> unwrapRequest(const Frame& request) {
    if (request.type != FrameType::Stx || request.command != kCommandSendToSubDevice)
        return SubDeviceError::NotCommand77;
    const auto data = request.payload();
    // `<=` because a header with no frame after it cannot hold an embedded frame.
    if (data.size() <= kCommand77RequestHeader) return SubDeviceError::TooShort;
    auto embedded = unembed(data.subspan(kCommand77RequestHeader));
    if (!embedded) return embedded.error();
    if (embedded->type != FrameType::Stx) return SubDeviceError::EmbeddedWrongType;
    // The embedded request's type is checked again after decoding because unembed accepts any
    // frame type.
    return WrappedRequest{{data[0], data[1]}, data[2], *embedded};
}

Result<Frame, SubDeviceError> wrapReply(const Frame& request, SubDevicePath path, uint8_t deviceStatus,
                                        const Frame& embeddedReply) {
    if (embeddedReply.type != FrameType::Ack) return SubDeviceError::EmbeddedWrongType;
    // The outer reply answers `request` with response code 0 and the I/O system's own device
    // status.
    Frame f = Frame::reply(request, 0, deviceStatus);
    f.data[0] = path.card;
    f.data[1] = path.channel;
    // The reply header is 2 bytes (no preamble count), and reply data has its own maximum.
    auto size = embed(embeddedReply, std::span<uint8_t>(f.data).subspan(kCommand77ReplyHeader),
                      kMaxReplyDataLength - kCommand77ReplyHeader);
    if (!size) return SubDeviceError::EmbeddedTooLong;
    f.dataLength = uint16_t(kCommand77ReplyHeader + *size);
    return f;
}

Result<WrappedReply, SubDeviceError> unwrapReply(const Frame& reply) {
    // Only an ACK to command 77 is unwrapped; the outer response code is not looked at here.
    if (reply.type != FrameType::Ack || reply.command != kCommandSendToSubDevice) return SubDeviceError::NotCommand77;
    const auto data = reply.payload();
    if (data.size() <= kCommand77ReplyHeader) return SubDeviceError::TooShort;
    auto embedded = unembed(data.subspan(kCommand77ReplyHeader));
    if (!embedded) return embedded.error();
    if (embedded->type != FrameType::Ack) return SubDeviceError::EmbeddedWrongType;
    return WrappedReply{{data[0], data[1]}, *embedded};
}

size_t encodeIoCapabilities(const IoCapabilities& c, std::span<uint8_t> out) {
    // A span too short gets nothing written and 0 back, so callers can tell failure from a size.
    if (out.size() < kIoCapabilitiesSize) return 0;
    out[0] = c.cards;
    out[1] = c.channelsPerCard;
    out[2] = c.subDevicesPerChannel;
    // The device count is written big-endian at offsets 3 and 4, matching how the decoder reads it
    // back.
    putUnsigned(out, 3, 2, c.devices);
    out[5] = c.delayedResponses;
    out[6] = c.masterMode;
    out[7] = c.retries;
    return kIoCapabilitiesSize;
}

Result<IoCapabilities, SubDeviceError> decodeIoCapabilities(std::span<const uint8_t> d) {
    if (d.size() < kIoCapabilitiesSize) return SubDeviceError::TooShort;
    // The size check above keeps every index up to 7 inside `d`.
    return IoCapabilities{d[0], d[1], d[2], uint16_t(d[3] << 8 | d[4]), d[5], d[6], d[7]};
}

size_t encodeSubDeviceSummary(const SubDeviceSummary& s, std::span<uint8_t> out) {
    if (out.size() < kSubDeviceSummarySize) return 0;
    putUnsigned(out, 0, 2, s.index);
    out[2] = s.path.card;
    out[3] = s.path.channel;
    putUnsigned(out, 4, 2, s.manufacturer);
    putUnsigned(out, 6, 2, s.expandedDeviceType);
    // The device id field is 3 bytes wide, so only the low 24 bits go out: 0x12345678 becomes
    // 0x345678.
    putUnsigned(out, 8, 3, s.deviceId & 0xFFFFFF);
    out[11] = s.universalRevision;
    // The tag field is zeroed first, then the tag is copied and truncated at 32 bytes; a
    // 6-character tag leaves 26 NULs.
    std::fill_n(out.begin() + 12, kLongTagSize, uint8_t(0));
    std::copy_n(s.longTag.begin(), std::min(s.longTag.size(), kLongTagSize), out.begin() + 12);
    out[44] = s.deviceRevision;
    out[45] = s.deviceProfile;
    putUnsigned(out, 46, 2, s.privateLabel);
    return kSubDeviceSummarySize;
}

Result<SubDeviceSummary, SubDeviceError> decodeSubDeviceSummary(std::span<const uint8_t> d) {
    if (d.size() < kSubDeviceSummarySize) return SubDeviceError::TooShort;
    SubDeviceSummary s;
    s.index = uint16_t(d[0] << 8 | d[1]);
    s.path = {d[2], d[3]};
    s.manufacturer = uint16_t(d[4] << 8 | d[5]);
    s.expandedDeviceType = uint16_t(d[6] << 8 | d[7]);
    // The size check above keeps offsets 8 to 10 inside `d`, so the read is taken as present.
    s.deviceId = *readUnsigned(d, 8, 3);
    s.universalRevision = d[11];
    // The tag is read as the full 32 bytes and then loses trailing NULs and spaces, so a tag that
    // really ended in spaces does not come back with them.
    s.longTag.assign(reinterpret_cast<const char*>(d.data() + 12), kLongTagSize);
    while (!s.longTag.empty() && (s.longTag.back() == '\0' || s.longTag.back() == ' ')) s.longTag.pop_back();
    s.deviceRevision = d[44];
    s.deviceProfile = d[45];
    s.privateLabel = uint16_t(d[46] << 8 | d[47]);
    return s;
}

SubDeviceTransport::SubDeviceTransport(std::shared_ptr<Transport> inner, const Address& bridge, SubDevicePath path,
                                       FollowUpPolicy policy)
    : inner_(std::move(inner)), bridge_(bridge), path_(path), policy_(std::move(policy)) {}

std::string SubDeviceTransport::describe() const {
    return inner_->describe() + ", card " + std::to_string(path_.card) + " channel " + std::to_string(path_.channel) +
           " through command 77";
}

// One exchange: wrap the request, send it through the inner transport, judge the outer response
// code, then unwrap and match the sub-device's reply.
Transaction SubDeviceTransport::once(const Frame& request, unsigned moreRetries) {
    auto wrapped = wrapRequest(bridge_, path_, request);
    if (!wrapped) return TransportError{TransportErrorCode::BadRequest, std::string(comm::describe(wrapped.error()))};
    Transaction outer = inner_->transact(*wrapped, moreRetries);
    // A transport failure or a communication error from the I/O system is passed up as it is.
    if (!outer || outer->isCommError()) return outer;
    const uint8_t rc = outer->responseCode;
    const std::string where = "card " + std::to_string(path_.card) + " channel " + std::to_string(path_.channel);
    // Code 62 means the I/O system asked and the sub-device stayed silent, so it is reported as
    // the sub-device's time-out.
    if (rc == kResponseSubDeviceSilent)
        return TransportError{TransportErrorCode::Timeout,
                              "the I/O system had no answer from the device at " + where + " (response code 62)", rc};
    // Codes 0, 8, 14 and 30 still carry the embedded reply; any other code is the I/O system's
    // refusal, e.g. 21 gives "no such I/O card (21)".
    if (rc != 0 && rc != 8 && rc != 14 && rc != 30) {
        std::string why = rc == kResponseBadCard      ? "no such I/O card"
                          : rc == kResponseBadChannel ? "no such channel"
                                                      : "response code " + std::to_string(rc);
        return TransportError{
            TransportErrorCode::ServerError,
            "the I/O system refused command 77 to " + where + ": " + why + " (" + std::to_string(rc) + ")", rc};
    }
    auto reply = unwrapReply(*outer);
    if (!reply)
        return TransportError{TransportErrorCode::ServerError,
                              "the I/O system's command 77 reply: " + std::string(comm::describe(reply.error()))};
    // A reply for another card or channel, or one that does not answer the embedded request, is
    // refused rather than handed to the caller.
    if (!(reply->path == path_) || !isAnswerTo(reply->embedded, request))
        return TransportError{TransportErrorCode::ServerError,
                              "the I/O system's command 77 reply holds another device's or command's answer"};
    return reply->embedded;
}

Transaction SubDeviceTransport::transact(const Frame& request, unsigned moreRetries) {
    // followUp repeats `once` for the sub-device's own busy and delayed answers under policy_; the
    // inner transport already followed up the I/O system's.
    return followUp(
        request, policy_, [&](const Frame& r) { return once(r, moreRetries); }, moreRetries);
}

}  // namespace kvx::comm
