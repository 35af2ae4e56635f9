// HART frames: worked bytes decoded and re-encoded, every refusal with its reason, and the
// serial receiver finding messages in a noisy stream.
#include <gtest/gtest.h>

#include <vector>

#include "comm/Encoding.h"
#include "comm/Frame.h"

namespace kvx::comm {
namespace {

using Bytes = std::vector<uint8_t>;

// Typed from the reference bytes of manufacturer 17, device type 80, device id 0x000102.
const Bytes kCmd0Request{0x02, 0x80, 0x00, 0x00, 0x82};
const Bytes kCmd0Reply{0x06, 0x80, 0x00, 0x0e, 0x00, 0x00, 0xfe, 0x11, 0x50, 0x05,
                       0x05, 0x03, 0x02, 0x08, 0x00, 0x00, 0x01, 0x02, 0x3d};
const Bytes kCmd13Request{0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x00, 0x4d};
const Bytes kCmd13Reply{0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x17, 0x00, 0x00, 0x19, 0x4b, 0x71, 0xc3, 0x18, 0x20,
                        0x4c, 0x93, 0x55, 0x30, 0x15, 0x05, 0x12, 0x01, 0x05, 0x58, 0x90, 0xc5, 0x0f, 0x06, 0x7c, 0x42};
const Bytes kErrorReply{0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xc8, 0x02, 0x40, 0x20, 0xee};

// One worked frame and the fields decoding must give; for a reply, dataLength excludes the two
// status bytes, so kCmd0Reply with byte count 14 gives 12.
struct Golden {
    const char* name;
    Bytes bytes;
    FrameType type;
    bool longAddress;
    uint8_t command;
    uint8_t responseCode;
    uint8_t deviceStatus;
    size_t dataLength;
};

TEST(FrameGolden, DecodesAndEncodesBackToTheSameBytes) {
    const Golden cases[] = {
        {"cmd 0 request", kCmd0Request, FrameType::Stx, false, 0, 0, 0, 0},
        {"cmd 0 reply", kCmd0Reply, FrameType::Ack, false, 0, 0, 0, 12},
        {"cmd 13 request", kCmd13Request, FrameType::Stx, true, 13, 0, 0, 0},
        {"cmd 13 reply", kCmd13Reply, FrameType::Ack, true, 13, 0, 0, 21},
        {"error reply", kErrorReply, FrameType::Ack, true, 200, 64, 0x20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decodeFrame(c.bytes);
        ASSERT_TRUE(d.ok()) << describe(d.error());
        const Frame& f = d->frame;
        // consumed equal to the whole input shows that nothing of a worked frame is left over or
        // read past.
        EXPECT_EQ(d->consumed, c.bytes.size());
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.address.isLong(), c.longAddress);
        // Each of the five worked frames has the primary-master bit in its address.
        EXPECT_TRUE(f.address.primaryMaster());
        EXPECT_EQ(f.command, c.command);
        EXPECT_EQ(f.responseCode, c.responseCode);
        EXPECT_EQ(f.deviceStatus, c.deviceStatus);
        EXPECT_EQ(f.dataLength, c.dataLength);
        // Encoding the decoded frame must reproduce the input byte for byte, so any field the
        // decoder drops or alters shows up here.
        auto e = encodeFrame(f);
        ASSERT_TRUE(e.ok());
        EXPECT_EQ(Bytes(e->span().begin(), e->span().end()), c.bytes);
    }
}

TEST(FrameGolden, BuiltFramesMatchTheWorkedBytes) {
    // Built from 0x1150 and device id 0x000102, the request must match the reference bytes,
    // including the primary-master bit that unique sets when not told otherwise.
    auto request = encodeFrame(Frame::request(Address::unique(0x1150, 0x000102), 13));
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(Bytes(request->span().begin(), request->span().end()), kCmd13Request);
    // Polling address 0 with command 0 gives the short-frame request.
    auto poll = encodeFrame(Frame::request(Address::polling(0), 0));
    EXPECT_EQ(Bytes(poll->span().begin(), poll->span().end()), kCmd0Request);

    // The unique address comes from the identity decoded out of the command 0 reply, so the device
    // id bytes 00 01 02 are read from that reply, not given here.
    auto id = decodeIdentity(decodeFrame(kCmd0Reply)->frame.payload());
    ASSERT_TRUE(id.ok());
    for (bool primary : {true, false}) {
        const Address address = id->uniqueAddress(primary);
        const std::span<const uint8_t> bytes = address.bytes();
        const Bytes got(bytes.begin(), bytes.end());
        // Only the first byte changes with the master flag: 0x91 against 0x11, a difference of the
        // 0x80 bit.
        EXPECT_EQ(got, (Bytes{uint8_t(primary ? 0x91 : 0x11), 0x50, 0x00, 0x01, 0x02}));
    }
}

TEST(FrameEncode, PreamblesExpansionBytesAndExpandedCommands) {
    // fullCommand and commandData below show that the expanded number 0x0400 is kept apart from
    // the single data byte 7.
    Frame f = Frame::expandedRequest(Address::unique(0x1150, 0x000102), 0x0400, Bytes{7});
    f.expansionCount = 1;
    f.expansion[0] = 0x55;
    f.physicalLayer = 1;
    // Five preambles are asked for and must appear as 0xFF bytes ahead of the delimiter.
    auto e = encodeFrame(f, 5);
    ASSERT_TRUE(e.ok());
    const auto s = e->span();
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 5), Bytes(5, 0xFF));
    // The long-address bit 0x80 and STX type 2, as in kCmd13Request's 0x82, plus one term each for
    // the expansion byte count and physical layer 1 set above: 0xAA in all.
    EXPECT_EQ(s[5], 0x80 | 1 << 5 | 1 << 3 | 2);
    // Decoding starts after the preambles, as decodeFrame expects the delimiter first; the
    // equality covers the expansion byte and physical layer too.
    auto d = decodeFrame(s.subspan(5));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->frame, f);
    EXPECT_EQ(d->frame.fullCommand(), 0x0400);
    EXPECT_EQ(d->frame.commandData().size(), 1u);
    Frame reply = Frame::reply(d->frame, 0, 0, Bytes{1, 2});
    EXPECT_EQ(reply.fullCommand(), 0x0400);  // the expanded number is echoed
    // Two bytes of echoed command number plus the two data bytes; the status bytes are not
    // counted.
    EXPECT_EQ(reply.dataLength, 4);

    // One preamble and 21 both fall outside the accepted count, which includes 5 and
    // kMaxPreambles.
    EXPECT_EQ(encodeFrame(f, 1).error(), FrameError::BadPreambleCount);
    EXPECT_EQ(encodeFrame(f, 21).error(), FrameError::BadPreambleCount);
    Frame big = Frame::reply(f, 0, 0);
    // 254 data bytes plus the two status bytes make 256, more than a one-byte byte count can hold.
    big.dataLength = 254;
    EXPECT_EQ(encodeFrame(big).error(), FrameError::DataTooLong);
    std::array<uint8_t, 4> small{};
    // The overload writing into caller storage refuses when four bytes cannot hold this
    // long-address frame.
    EXPECT_EQ(encodeFrame(f, small).error(), FrameError::BufferTooSmall);
}

TEST(FrameEncode, LargestFramesRoundTrip) {
    // Each frame type at its largest: STX with kMaxDataLength, ACK and BACK with
    // kMaxReplyDataLength, plus three expansion bytes and the most preambles.
    for (FrameType type : {FrameType::Stx, FrameType::Ack, FrameType::Back}) {
        Frame f = Frame::request(Address::unique(0x3FFF, 0xFFFFFF), 255);
        f.type = type;
        f.dataLength = type == FrameType::Stx ? kMaxDataLength : kMaxReplyDataLength;
        // Each data byte equals its index, so a shifted or dropped byte shows in the comparison.
        for (size_t i = 0; i < f.dataLength; ++i) f.data[i] = uint8_t(i);
        f.expansionCount = 3;
        auto e = encodeFrame(f, kMaxPreambles);
        ASSERT_TRUE(e.ok());
        auto d = decodeFrame(e->span().subspan(kMaxPreambles));
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d->frame, f);
    }
}

struct Malformed {
    const char* name;
    Bytes bytes;
    FrameError error;
};

TEST(FrameDecode, RefusesMalformedInputWithItsReason) {
    // Truncated covers every cut, including a byte count larger than what follows; a reply byte
    // count of 0 or 1 cannot hold the two status bytes; delimiter 0xFF has type bits 7, the
    // preamble value, not a frame type.
    const Malformed cases[] = {
        {"empty", {}, FrameError::Truncated},
        {"delimiter only", {0x02}, FrameError::Truncated},
        {"short header cut", {0x02, 0x80, 0x00}, FrameError::Truncated},
        {"long header cut", {0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d}, FrameError::Truncated},
        {"check byte missing", {0x02, 0x80, 0x00, 0x00}, FrameError::Truncated},
        {"byte count beyond the data", {0x02, 0x80, 0x00, 0x05, 0x01, 0x86}, FrameError::Truncated},
        {"byte count 255, nothing after", {0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0xff}, FrameError::Truncated},
        {"reply byte count 0", {0x06, 0x80, 0x00, 0x00, 0x86}, FrameError::BadByteCount},
        {"reply byte count 1", {0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x01, 0x00, 0x4d}, FrameError::BadByteCount},
        {"bad check byte", {0x02, 0x80, 0x00, 0x00, 0x83}, FrameError::BadCheckByte},
        {"bad check byte long",
         {0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xc8, 0x02, 0x40, 0x20, 0xef},
         FrameError::BadCheckByte},
        {"frame type 0", {0x00, 0x80, 0x00, 0x00, 0x80}, FrameError::UnknownFrameType},
        {"frame type 3", {0x03, 0x80, 0x00, 0x00, 0x83}, FrameError::UnknownFrameType},
        {"frame type 7 (a preamble)", {0xFF, 0x80, 0x00, 0x00, 0x7F}, FrameError::UnknownFrameType},
        {"short STX with command 1", {0x02, 0x80, 0x01, 0x00, 0x83}, FrameError::ShortFrameCommand},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decodeFrame(c.bytes);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error(), c.error) << describe(d.error());
        EXPECT_FALSE(describe(d.error()).empty());
    }
}

TEST(FrameDecode, OptionsAndTrailingBytes) {
    const Bytes shortCmd1{0x02, 0x80, 0x01, 0x00, 0x83};
    // With the option off, the short-frame command check is skipped and command 1 in a short STX
    // decodes.
    auto lenient = decodeFrame(shortCmd1, DecodeOptions{false});
    ASSERT_TRUE(lenient.ok());
    EXPECT_EQ(lenient->frame.command, 1);
    // A short ACK with another command is what a device echoes to such a master: accepted.
    EXPECT_TRUE(decodeFrame(Bytes{0x06, 0x80, 0x01, 0x02, 0x00, 0x00, 0x85}).ok());

    // Bytes after a frame are left to the caller: consumed stops at the frame's end.
    Bytes withTail = kCmd0Request;
    withTail.insert(withTail.end(), {0xAA, 0xBB});
    auto d = decodeFrame(withTail);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->consumed, kCmd0Request.size());
}

TEST(Address, FormsAndComparisons) {
    const Address a = Address::unique(0x1150, 0x000102, true);
    EXPECT_TRUE(a.isLong());
    EXPECT_EQ(a.deviceId(), 0x000102u);
    // sameDevice ignores the master and burst bits, while == compares them.
    EXPECT_TRUE(a.sameDevice(a.withMaster(false).withBurst(true)));
    EXPECT_FALSE(a == a.withMaster(false));
    EXPECT_FALSE(a.sameDevice(Address::unique(0x1150, 0x000103)));
    // A polling address never matches a unique one.
    EXPECT_FALSE(a.sameDevice(Address::polling(0)));
    EXPECT_TRUE(Address::broadcast().isBroadcast());
    EXPECT_FALSE(a.isBroadcast());
    const Address p = Address::polling(63, false);
    EXPECT_EQ(p.pollingAddress(), 63);
    EXPECT_FALSE(p.primaryMaster());
    EXPECT_EQ(Address::polling(64).pollingAddress(), 0);  // only 6 bits
}

// ---- serial receiver ----

std::vector<SerialReceiver::Event> feed(SerialReceiver& r, const Bytes& bytes) {
    // Bytes go in one at a time, as from a serial line, and each finished frame or error comes
    // back as one event.
    std::vector<SerialReceiver::Event> events;
    for (uint8_t b : bytes)
        if (auto e = r.push(b)) events.push_back(*e);
    return events;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SerialReceiver, FindsMessagesInAStream) {
    struct Case {
        const char* name;
        Bytes stream;
        size_t frames;
        size_t errors;
    };
    // A delimiter is looked for only after at least two preambles; twenty are still accepted.
    const Bytes pre2(2, 0xFF), pre5(5, 0xFF), pre20(20, 0xFF);
    // Noise, including 0x86 and a lone 0xFF, yields nothing; an invalid delimiter ends the attempt
    // without an error event and the next preambles start a new one; a bad check byte is one error
    // event, after which a good frame is still found.
    const Case cases[] = {
        {"two preambles", concat({pre2, kCmd0Reply}), 1, 0},
        {"twenty preambles", concat({pre20, kCmd13Reply}), 1, 0},
        {"one preamble is not enough", concat({Bytes{0xFF}, kCmd0Reply}), 0, 0},
        {"noise first", concat({Bytes{0x00, 0x12, 0x86, 0xFF, 0x34}, pre5, kCmd0Reply}), 1, 0},
        {"back to back", concat({pre5, kCmd13Request, pre5, kCmd13Reply}), 2, 0},
        {"invalid delimiter after preambles", concat({pre5, Bytes{0x05}, pre5, kCmd0Request}), 1, 0},
        {"bad check byte", concat({pre5, Bytes{0x02, 0x80, 0x00, 0x00, 0x83}}), 0, 1},
        {"bad check byte then good", concat({pre5, Bytes{0x02, 0x80, 0x00, 0x00, 0x83}, pre5, kCmd0Request}), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialReceiver r;
        auto events = feed(r, c.stream);
        size_t frames = 0, errors = 0;
        for (const auto& e : events) (e.kind == SerialReceiver::Event::Kind::Frame ? frames : errors)++;
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(SerialReceiver, ReportsTheAddressOfABrokenFrameAndResets) {
    SerialReceiver r;
    Bytes broken = kCmd13Request;
    // Flipping the low bit of the check byte leaves the header intact, so the error event can
    // still name the frame's address and command.
    broken.back() ^= 1;
    auto events = feed(r, concat({Bytes(5, 0xFF), broken}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].error, FrameError::BadCheckByte);
    ASSERT_TRUE(events[0].address.has_value());
    EXPECT_TRUE(events[0].address->sameDevice(Address::unique(0x1150, 0x000102)));
    EXPECT_EQ(events[0].command, 13);

    // A reset in the middle (a character gap) drops the partial message.
    feed(r, concat({Bytes(5, 0xFF), Bytes(kCmd0Reply.begin(), kCmd0Reply.begin() + 6)}));
    // Six bytes of the reply have been taken, so the receiver is inside a message.
    EXPECT_TRUE(r.inMessage());
    r.reset();
    // After reset the rest of the reply has no preambles in front, so it counts as noise and gives
    // neither frame nor error.
    EXPECT_TRUE(feed(r, Bytes(kCmd0Reply.begin() + 6, kCmd0Reply.end())).empty());
    EXPECT_FALSE(r.inMessage());
}

}  // namespace
}  // namespace kvx::comm
