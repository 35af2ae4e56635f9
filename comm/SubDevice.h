// Devices behind an I/O system (a multiplexer or a HART-IP gateway): the one place that wraps a
// frame for a sub-device into command 77 and unwraps the sub-device's reply from it, and the data
// layouts of command 74 (I/O system capabilities), 75 (poll sub-device) and 84 (sub-device
// identity summary). Every reader is bounded by its input and refuses with a reason.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "comm/Encoding.h"
#include "comm/Frame.h"
#include "comm/Result.h"
#include "comm/Transport.h"

namespace kvx::comm {

inline constexpr uint8_t kCommandIoCapabilities = 74;
inline constexpr uint8_t kCommandPollSubDevice = 75;
inline constexpr uint8_t kCommandSendToSubDevice = 77;
inline constexpr uint8_t kCommandSubDeviceIdentity = 84;

// Command 0 flags: the device is a protocol bridge (an I/O system with sub-devices).
inline constexpr uint8_t kFlagProtocolBridge = 0x04;

// Command-specific response codes of commands 75, 77 and 84.
inline constexpr uint8_t kResponseNoSubDevice = 9;        // 75: nothing answered at that address
inline constexpr uint8_t kResponseBadSubDeviceIndex = 9;  // 84: no sub-device with that index
inline constexpr uint8_t kResponseBadCard = 21;           // 75, 77: no such I/O card
inline constexpr uint8_t kResponseBadChannel = 22;        // 75, 77: no such channel on the card
inline constexpr uint8_t kResponseSubDeviceSilent = 62;   // 77: the sub-device gave no answer

// Where a sub-device sits: its I/O card and channel (both counted from 0).
struct SubDevicePath {
    uint8_t card = 0;
    uint8_t channel = 0;
    bool operator==(const SubDevicePath&) const = default;
};

#define KVX_SUBDEVICE_ERRORS(X)                                                              \
    X(NotCommand77, "not a command 77 frame")                                                \
    X(TooShort, "fewer data bytes than the layout needs")                                    \
    X(EmbeddedTooLong, "the embedded frame does not fit into command 77's data")             \
    X(EmbeddedBroken, "the embedded frame is not a frame from delimiter to data")            \
    X(EmbeddedWrongType, "the embedded frame is not a request (or, in a reply, not an ACK)") \
    X(WrongPath, "the reply names another I/O card or channel than the request")

enum class SubDeviceError : uint8_t {
#define KVX_SUBDEVICE_ERROR_ENUM(name, text) name,
    KVX_SUBDEVICE_ERRORS(KVX_SUBDEVICE_ERROR_ENUM)
#undef KVX_SUBDEVICE_ERROR_ENUM
};
std::string_view describe(SubDeviceError error);

// ---- command 77: send a command to a sub-device ----
// Request data: I/O card, channel, transmit preamble count, then the embedded STX frame from its
// delimiter to its last data byte (no preambles, no check byte). Reply data: I/O card, channel,
// then the sub-device's ACK frame embedded the same way.
inline constexpr size_t kCommand77RequestHeader = 3;
inline constexpr size_t kCommand77ReplyHeader = 2;
inline constexpr uint8_t kDefaultSubDevicePreambles = 5;

// The command 77 request to the I/O system at `bridge` carrying `embedded` to the sub-device at `path`.
Result<Frame, SubDeviceError> wrapRequest(const Address& bridge, SubDevicePath path, const Frame& embedded,
                                          uint8_t preambles = kDefaultSubDevicePreambles);

struct WrappedRequest {
    SubDevicePath path;
    uint8_t preambles = 0;
    Frame embedded;  // an STX frame
};
// The I/O system's side: what a command 77 request asks for.
Result<WrappedRequest, SubDeviceError> unwrapRequest(const Frame& request);

// The I/O system's side: its command 77 reply (response code 0 and its own device status) carrying
// the sub-device's reply.
Result<Frame, SubDeviceError> wrapReply(const Frame& request, SubDevicePath path, uint8_t deviceStatus,
                                        const Frame& embeddedReply);

struct WrappedReply {
    SubDevicePath path;
    Frame embedded;  // the sub-device's ACK frame
};
// The host's side: the sub-device's reply inside the I/O system's command 77 reply, which must
// have response code 0 or a warning below 32 (callers look at the outer code first).
Result<WrappedReply, SubDeviceError> unwrapReply(const Frame& reply);

// ---- command 74: read I/O system capabilities ----
struct IoCapabilities {
    uint8_t cards = 0;                 // maximum number of I/O cards
    uint8_t channelsPerCard = 0;       // maximum number of channels per card
    uint8_t subDevicesPerChannel = 0;  // maximum number of sub-devices per channel
    uint16_t devices = 0;              // devices detected, the I/O system itself included
    uint8_t delayedResponses = 0;      // delayed responses the I/O system keeps at once
    uint8_t masterMode = 1;            // on the channels: 0 secondary, 1 primary master
    uint8_t retries = 0;               // retries of a command to a sub-device
    bool operator==(const IoCapabilities&) const = default;
};
inline constexpr size_t kIoCapabilitiesSize = 8;
size_t encodeIoCapabilities(const IoCapabilities& capabilities, std::span<uint8_t> out);
Result<IoCapabilities, SubDeviceError> decodeIoCapabilities(std::span<const uint8_t> data);

// ---- command 75: poll sub-device ----
// Request: I/O card, channel, polling address. Reply: I/O card, channel, then command 0's data.
inline constexpr size_t kPollSubDeviceRequestSize = 3;

// ---- command 84: read sub-device identity summary ----
// Request: the sub-device's index (u16, 1 ... devices - 1). Reply: index (2), I/O card (1),
// channel (1), manufacturer id (2), expanded device type (2), device id (3), universal revision
// (1), long tag (32, Latin-1, padded with NUL), device revision (1), device profile (1), private
// label distributor (2).
struct SubDeviceSummary {
    uint16_t index = 0;
    SubDevicePath path;
    uint16_t manufacturer = 0;
    uint16_t expandedDeviceType = 0;
    uint32_t deviceId = 0;
    uint8_t universalRevision = 0;
    std::string longTag;  // trailing NULs and spaces removed
    uint8_t deviceRevision = 0;
    uint8_t deviceProfile = 0;
    uint16_t privateLabel = 0;
    bool operator==(const SubDeviceSummary&) const = default;
    Address uniqueAddress(bool primaryMaster = true) const {
        return Address::unique(expandedDeviceType, deviceId, primaryMaster);
    }
};
inline constexpr size_t kLongTagSize = 32;
inline constexpr size_t kSubDeviceSummarySize = 48;
size_t encodeSubDeviceSummary(const SubDeviceSummary& summary, std::span<uint8_t> out);
Result<SubDeviceSummary, SubDeviceError> decodeSubDeviceSummary(std::span<const uint8_t> data);

// A sub-device of an I/O system as a transport of its own: every request goes to the I/O system
// at `bridge` inside command 77 through `inner`, and the sub-device's reply comes back unwrapped.
// The I/O system's delayed responses to command 77 are followed up by `inner`; the sub-device's own
// busy and delayed answers by this transport, with `policy`. An I/O system that answers command 77
// with an error is the transport's error (ServerError with its code; Timeout when the sub-device
// gave no answer).
class SubDeviceTransport final : public Transport {
public:
    SubDeviceTransport(std::shared_ptr<Transport> inner, const Address& bridge, SubDevicePath path,
                       FollowUpPolicy policy = {});
    using Transport::transact;
    Transaction transact(const Frame& request, unsigned moreRetries) override;
    std::string describe() const override;
    Transport& inner() { return *inner_; }

private:
    Transaction once(const Frame& request, unsigned moreRetries);
    std::shared_ptr<Transport> inner_;
    Address bridge_;
    SubDevicePath path_;
    FollowUpPolicy policy_;
};

}  // namespace kvx::comm
