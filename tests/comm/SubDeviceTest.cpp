// Command 77 wrapping checked against bytes typed by hand (an I/O system at 91 f0 00 00 01, the
// worked frames of device 91 50 00 01 02 embedded), every refusal with its reason, and the
// command 74 and 84 layouts.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "comm/SubDevice.h"

namespace kvx::comm {
namespace {

using Bytes = std::vector<uint8_t>;

// The I/O system that every wrapped frame below goes to or comes from.
const Address kBridge = Address::unique(0x11F0, 0x000001);

// On an encode failure this records a failure and returns no bytes, so the comparison that follows
// fails as well.
Bytes bytesOf(const Frame& f) {
    auto e = encodeFrame(f);
    EXPECT_TRUE(e.ok());
    return e ? Bytes(e->span().begin(), e->span().end()) : Bytes{};
}

// A frame that does not decode records a failure and gives a default Frame.
Frame frameOf(const Bytes& bytes) {
    auto d = decodeFrame(bytes);
    EXPECT_TRUE(d.ok()) << describe(d.error());
    return d ? d->frame : Frame{};
}

// Each row is checked in both directions: the embedded frame is wrapped and compared with
// `wrapped`, and `wrapped` is unwrapped and compared with `embedded`.
struct WrapCase {
    const char* name;
    SubDevicePath path;
    uint8_t preambles;    // requests
    uint8_t outerStatus;  // replies: the I/O system's device status
    Bytes embedded;       // the sub-device's frame as it goes on its own wire (with its check byte)
    Bytes wrapped;        // command 77 to or from the I/O system
};

TEST(SubDeviceWrap, RequestsAndRepliesMatchTheTypedBytesBothWays) {
    // In the first row the command-77 data byte count is 0x0b = 11: card 0, channel 1, preambles
    // 5, then the eight embedded bytes without their check byte 0x4d; the final 0xed is the outer
    // check byte. In the reply row, 0x23 = 35 is response code, status 0x40, card 0, channel 1,
    // then 31 embedded bytes without their check byte 0x42.
    const WrapCase cases[] = {
        {"cmd 13 request, long address, card 0 channel 1",
         {0, 1},
         5,
         0,
         {0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x00, 0x4d},
         {0x82, 0x91, 0xf0, 0x00, 0x00, 0x01, 0x4d, 0x0b, 0x00, 0x01,
          0x05, 0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x00, 0xed}},
        {"cmd 0 request, polling address 0, card 3 channel 7",
         {3, 7},
         5,
         0,
         {0x02, 0x80, 0x00, 0x00, 0x82},
         {0x82, 0x91, 0xf0, 0x00, 0x00, 0x01, 0x4d, 0x07, 0x03, 0x07, 0x05, 0x02, 0x80, 0x00, 0x00, 0x2b}},
        {"cmd 13 reply, the I/O system's configuration changed",
         {0, 1},
         0,
         0x40,
         {0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x17, 0x00, 0x00, 0x19, 0x4b, 0x71, 0xc3, 0x18, 0x20,
          0x4c, 0x93, 0x55, 0x30, 0x15, 0x05, 0x12, 0x01, 0x05, 0x58, 0x90, 0xc5, 0x0f, 0x06, 0x7c, 0x42},
         {0x86, 0x91, 0xf0, 0x00, 0x00, 0x01, 0x4d, 0x23, 0x00, 0x40, 0x00, 0x01, 0x86, 0x91, 0x50,
          0x00, 0x01, 0x02, 0x0d, 0x17, 0x00, 0x00, 0x19, 0x4b, 0x71, 0xc3, 0x18, 0x20, 0x4c, 0x93,
          0x55, 0x30, 0x15, 0x05, 0x12, 0x01, 0x05, 0x58, 0x90, 0xc5, 0x0f, 0x06, 0x7c, 0x8b}},
        {"the sub-device's error reply (rc 64) inside a successful command 77",
         {1, 2},
         0,
         0,
         {0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xc8, 0x02, 0x40, 0x20, 0xee},
         {0x86, 0x91, 0xf0, 0x00, 0x00, 0x01, 0x4d, 0x0e, 0x00, 0x00, 0x01, 0x02,
          0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xc8, 0x02, 0x40, 0x20, 0x48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame embedded = frameOf(c.embedded);
        const Frame wrapped = frameOf(c.wrapped);
        // Requests and replies use different wrap calls, so the direction is chosen from the
        // embedded frame's type.
        if (!embedded.isReply()) {
            auto built = wrapRequest(kBridge, c.path, embedded, c.preambles);
            ASSERT_TRUE(built.ok()) << describe(built.error());
            EXPECT_EQ(bytesOf(*built), c.wrapped);
            auto read = unwrapRequest(wrapped);
            ASSERT_TRUE(read.ok()) << describe(read.error());
            EXPECT_EQ(read->path, c.path);
            EXPECT_EQ(read->preambles, c.preambles);
            // Encoding the unwrapped frame adds its check byte again, so it must match the typed
            // bytes, check byte included.
            EXPECT_EQ(bytesOf(read->embedded), c.embedded);
        } else {
            // A reply is built against the command-77 request it answers; outerStatus becomes the
            // I/O system's status byte.
            Frame request = Frame::request(kBridge, kCommandSendToSubDevice);
            auto built = wrapReply(request, c.path, c.outerStatus, embedded);
            ASSERT_TRUE(built.ok()) << describe(built.error());
            EXPECT_EQ(bytesOf(*built), c.wrapped);
            auto read = unwrapReply(wrapped);
            ASSERT_TRUE(read.ok()) << describe(read.error());
            EXPECT_EQ(read->path, c.path);
            EXPECT_EQ(bytesOf(read->embedded), c.embedded);
        }
    }
}

TEST(SubDeviceWrap, RefusesWithTheReason) {
    const Frame stx = Frame::request(Address::unique(0x1150, 0x000102), 13);
    const Frame ack = Frame::reply(stx, 0, 0);
    const Frame request77 = Frame::request(kBridge, kCommandSendToSubDevice);
    struct Case {
        const char* name;
        std::optional<SubDeviceError> expected;  // none: accepted
        Result<int, SubDeviceError> got;
    };
    // Turns any Result into int-or-error, so results of different wrap and unwrap calls fit in one
    // array.
    auto status = [](const auto& r) -> Result<int, SubDeviceError> {
        if (r) return 0;
        return r.error();
    };
    Frame big = stx;
    big.dataLength = 245;  // 3 + 8 header bytes + 245 > 255
    Frame fits = stx;
    // 3 + 8 + 244 = 255, exactly the limit.
    fits.dataLength = 244;
    // This is the command-13 request itself, so unwrapping it as command 77 is refused.
    Frame otherCommand = stx;
    // Card 0, channel 1, preambles 5, then a header whose byte count of 4 is followed by only one
    // data byte.
    const uint8_t brokenCount[] = {0, 1, 5, 0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x04, 0x01};
    // The 0x86 delimiter makes the embedded frame a reply, which a request must not carry.
    const uint8_t ackInside[] = {0, 1, 5, 0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x02, 0x00, 0x00};
    const Case cases[] = {
        {"an ACK to wrap as a request", SubDeviceError::EmbeddedWrongType, status(wrapRequest(kBridge, {}, ack))},
        {"an STX to wrap as a reply", SubDeviceError::EmbeddedWrongType, status(wrapReply(request77, {}, 0, stx))},
        {"244 data bytes fit", std::nullopt, status(wrapRequest(kBridge, {}, fits))},
        {"245 data bytes do not", SubDeviceError::EmbeddedTooLong, status(wrapRequest(kBridge, {}, big))},
        {"another command", SubDeviceError::NotCommand77, status(unwrapRequest(otherCommand))},
        {"no embedded frame", SubDeviceError::TooShort,
         status(unwrapRequest(Frame::request(kBridge, kCommandSendToSubDevice, Bytes{0, 1, 5})))},
        {"byte count beyond the data", SubDeviceError::EmbeddedBroken,
         status(unwrapRequest(Frame::request(kBridge, kCommandSendToSubDevice, brokenCount)))},
        {"a reply inside a request", SubDeviceError::EmbeddedWrongType,
         status(unwrapRequest(Frame::request(kBridge, kCommandSendToSubDevice, ackInside)))},
        {"a reply without its embedded frame", SubDeviceError::TooShort,
         status(unwrapReply(Frame::reply(request77, 0, 0, Bytes{0, 1})))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.expected) {
            // gtest evaluates the streamed message only on failure, so error() is not called on a
            // result that is ok.
            EXPECT_TRUE(c.got.ok()) << describe(c.got.error());
            continue;
        }
        ASSERT_FALSE(c.got.ok());
        EXPECT_EQ(c.got.error(), *c.expected) << describe(c.got.error());
    }
}

TEST(SubDeviceLayouts, Command74And84MatchTheTypedBytes) {
    // The fourth field, 33, takes two bytes (0x00 0x21), so seven fields fill eight bytes; the
    // first seven bytes alone are refused.
    const Bytes caps{4, 8, 1, 0x00, 0x21, 2, 1, 3};
    const IoCapabilities c{4, 8, 1, 33, 2, 1, 3};
    Bytes out(kIoCapabilitiesSize);
    EXPECT_EQ(encodeIoCapabilities(c, out), kIoCapabilitiesSize);
    EXPECT_EQ(out, caps);
    EXPECT_EQ(*decodeIoCapabilities(caps), c);
    EXPECT_FALSE(decodeIoCapabilities(std::span(caps).first(7)).ok());

    // The 12-byte header holds index 5 in two bytes, card 1, channel 3, manufacturer 0x0011,
    // expanded type 0x1150, device id 00 01 02 and universal revision 5; the tag is then
    // zero-padded to kLongTagSize, and four trailing bytes carry the device revision and private
    // label.
    Bytes summary{0x00, 0x05, 0x01, 0x03, 0x00, 0x11, 0x11, 0x50, 0x00, 0x01, 0x02, 0x05};
    const std::string tag = "FT-105";
    summary.insert(summary.end(), tag.begin(), tag.end());
    summary.resize(12 + kLongTagSize, 0);
    summary.insert(summary.end(), {0x03, 0x00, 0x00, 0x11});
    ASSERT_EQ(summary.size(), kSubDeviceSummarySize);
    SubDeviceSummary s;
    s.index = 5;
    s.path = {1, 3};
    s.manufacturer = 0x11;
    s.expandedDeviceType = 0x1150;
    s.deviceId = 0x000102;
    s.universalRevision = 5;
    s.longTag = tag;
    s.deviceRevision = 3;
    s.privateLabel = 0x11;
    Bytes written(kSubDeviceSummarySize);
    EXPECT_EQ(encodeSubDeviceSummary(s, written), kSubDeviceSummarySize);
    EXPECT_EQ(written, summary);
    auto read = decodeSubDeviceSummary(summary);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, s);
    // The address's first byte, 0x91, is the same as the first address byte of the sub-device
    // frames in the wrap test.
    EXPECT_EQ(read->uniqueAddress().bytes()[0], 0x91);
    EXPECT_FALSE(decodeSubDeviceSummary(std::span(summary).first(47)).ok());
}

}  // namespace
}  // namespace kvx::comm
