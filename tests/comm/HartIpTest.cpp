// HART-IP headers, stream framing and the server's session rules, without sockets.
#include <gtest/gtest.h>

#include <vector>

#include "TestDevice.h"
#include "comm/HartIp.h"
#include "comm/HartIpServer.h"

namespace kvx::comm::hartip {
namespace {

using Bytes = std::vector<uint8_t>;
using Action = ServerCore::Outcome::Action;

// Whole HART-IP messages: an 8-byte header whose byte count includes itself, then the body;
// makePduMessage below shows kCmd0Request is the short-frame command 0 request wrapped as a PDU.
const Bytes kInitiate{0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0d, 0x01, 0x00, 0x00, 0x75, 0x30};
const Bytes kInitiateReply{0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0d, 0x01, 0x00, 0x00, 0x75, 0x30};
const Bytes kCmd0Request{0x01, 0x00, 0x03, 0x00, 0x00, 0x02, 0x00, 0x0d, 0x02, 0x80, 0x00, 0x00, 0x82};
const Bytes kKeepAlive{0x01, 0x00, 0x02, 0x00, 0x00, 0x11, 0x00, 0x08};
const Bytes kKeepAliveReply{0x01, 0x01, 0x02, 0x00, 0x00, 0x11, 0x00, 0x08};
const Bytes kClose{0x01, 0x00, 0x01, 0x00, 0x00, 0x13, 0x00, 0x08};
const Bytes kCloseReply{0x01, 0x01, 0x01, 0x00, 0x00, 0x13, 0x00, 0x08};

// Copies a message's bytes so they compare directly with the vector constants.
Bytes bytesOf(const Message& m) { return Bytes(m.span().begin(), m.span().end()); }

TEST(HartIpHeader, WorkedBytesDecodeAndEncode) {
    auto h = decodeHeader(kInitiate);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->type, MessageType::Request);
    EXPECT_EQ(h->id, MessageId::SessionInitiate);
    // byteCount 13 is the whole message: 8 header bytes and a 5-byte body.
    EXPECT_EQ(h->sequence, 1);
    EXPECT_EQ(h->byteCount, 13);
    // The body is everything after the 8 header bytes, and makeMessage must rebuild the original
    // from header and body.
    EXPECT_EQ(bytesOf(makeMessage(*h, std::span(kInitiate).subspan(8))), kInitiate);
    // Sequence 2 with the encoded command 0 request as body must give kCmd0Request exactly.
    auto pdu = makePduMessage(Header{1, MessageType::Request, MessageId::TokenPassingPdu, 0, 2, 0},
                              Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(pdu.ok());
    EXPECT_EQ(bytesOf(*pdu), kCmd0Request);
    // A message with no body round-trips as well, its byte count 8.
    EXPECT_EQ(bytesOf(makeMessage(*decodeHeader(kKeepAlive))), kKeepAlive);
}

TEST(HartIpHeader, RefusesMalformedHeadersWithTheirReason) {
    struct Case {
        const char* name;
        Bytes bytes;
        HeaderError error;
    };
    // Eight bytes with byte count 0xFFFF are both beyond the input and too large;
    // ByteCountTooLarge is what comes back, so that check is made first.
    const Case cases[] = {
        {"empty", {}, HeaderError::Truncated},
        {"seven bytes", {1, 0, 2, 0, 0, 1, 0}, HeaderError::Truncated},
        {"byte count 0", {1, 0, 2, 0, 0, 1, 0, 0}, HeaderError::ByteCountTooSmall},
        {"byte count 7", {1, 0, 2, 0, 0, 1, 0, 7}, HeaderError::ByteCountTooSmall},
        {"byte count beyond the datagram", {1, 0, 2, 0, 0, 1, 0, 9}, HeaderError::ByteCountBeyondInput},
        {"byte count beyond any message", {1, 0, 3, 0, 0, 1, 0xff, 0xff}, HeaderError::ByteCountTooLarge},
        {"version 0", {0, 0, 2, 0, 0, 1, 0, 8}, HeaderError::UnsupportedVersion},
        {"version 2", {2, 0, 2, 0, 0, 1, 0, 8}, HeaderError::UnsupportedVersion},
        {"reserved type bits", {1, 0x10, 2, 0, 0, 1, 0, 8}, HeaderError::ReservedTypeBits},
        {"message type 4", {1, 4, 2, 0, 0, 1, 0, 8}, HeaderError::UnknownMessageType},
        {"message type 14", {1, 14, 2, 0, 0, 1, 0, 8}, HeaderError::UnknownMessageType},
        {"message id 6", {1, 0, 6, 0, 0, 1, 0, 8}, HeaderError::UnknownMessageId},
        {"message id 127", {1, 0, 127, 0, 0, 1, 0, 8}, HeaderError::UnknownMessageId},
        {"message id 255", {1, 0, 255, 0, 0, 1, 0, 8}, HeaderError::UnknownMessageId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = decodeHeader(c.bytes);
        ASSERT_FALSE(h.ok());
        EXPECT_EQ(h.error(), c.error) << describe(h.error());
    }
    // Types 0 to 3 and 15 decode; 4, 14 and the reserved type bits are refused above.
    for (uint8_t type : {0, 1, 2, 3, 15}) EXPECT_TRUE(decodeHeader(Bytes{1, type, 2, 0, 0, 1, 0, 8}).ok());
    // Ids 0 to 5 and 128 decode, although the server later drops 4 and 128, as the malformed input
    // table shows.
    for (uint8_t id : {0, 1, 2, 3, 4, 5, 128}) EXPECT_TRUE(decodeHeader(Bytes{1, 0, id, 0, 0, 1, 0, 8}).ok());
}

TEST(StreamFramer, JoinedSplitAndFatalStreams) {
    StreamFramer f;
    Bytes two = kCmd0Request;
    two.insert(two.end(), kKeepAlive.begin(), kKeepAlive.end());
    // Five bytes cannot hold the 8-byte header, so nothing can be framed yet.
    f.feed(std::span(two).first(5));
    EXPECT_EQ(f.next().status, StreamFramer::Status::NeedMore);
    // Fifteen bytes are now buffered: the 13-byte kCmd0Request is complete, and only 2 bytes of
    // the keep-alive follow it.
    f.feed(std::span(two).subspan(5, 10));
    auto first = f.next();
    ASSERT_EQ(first.status, StreamFramer::Status::Message);
    EXPECT_EQ(Bytes(first.message.begin(), first.message.end()), kCmd0Request);
    EXPECT_EQ(f.next().status, StreamFramer::Status::NeedMore);
    // The last 6 bytes complete the keep-alive, after which nothing stays buffered.
    f.feed(std::span(two).subspan(15));
    auto second = f.next();
    ASSERT_EQ(second.status, StreamFramer::Status::Message);
    EXPECT_EQ(Bytes(second.message.begin(), second.message.end()), kKeepAlive);
    EXPECT_EQ(f.buffered(), 0u);

    // Many messages through a buffer smaller than their sum.
    size_t seen = 0;
    for (int i = 0; i < 500; ++i) {
        // Each pass feeds one 13-byte message and drains it, 6500 bytes in all.
        f.feed(kCmd0Request);
        while (f.next().status == StreamFramer::Status::Message) ++seen;
    }
    EXPECT_EQ(seen, 500u);

    StreamFramer bad;
    // Byte count 4 is below the header size; on a stream no later message boundary can be found
    // after that, so the framer reports it as fatal rather than skipping it.
    bad.feed(Bytes{1, 0, 2, 0, 0, 1, 0, 4});
    auto n = bad.next();
    EXPECT_EQ(n.status, StreamFramer::Status::Fatal);
    EXPECT_EQ(n.error, HeaderError::ByteCountTooSmall);
}

// ---- the session rules ----

class ServerCoreTest : public ::testing::Test {
protected:
    // ownsAddress takes the test device's filter, so frames addressed to other devices are dropped
    // instead of reaching the handler.
    ServerCore makeCore(ServerOptions o = {}) {
        o.ownsAddress = device_.filter();
        return ServerCore(o, device_.handler());
    }
    static PeerInfo udpPeer(uint16_t port) {
        PeerInfo p;
        p.protocol = Protocol::Udp;
        p.address = asio::ip::make_address("127.0.0.1");
        p.port = port;
        return p;
    }
    // TCP peers are told apart by connection number, UDP peers by port; forget() later uses the
    // connection number.
    static PeerInfo tcpPeer(uint64_t connection) {
        PeerInfo p;
        p.protocol = Protocol::Tcp;
        p.address = asio::ip::make_address("127.0.0.1");
        p.connection = connection;
        return p;
    }
    static Bytes initiate(uint8_t master, uint32_t timerMs, uint16_t seq = 1, size_t bodySize = 5,
                          uint8_t version = 1) {
        // The body is the master byte, then the timer most significant byte first: initiate(1,
        // 30000) gives 01 00 00 75 30, the body of kInitiate.
        Bytes body{master, uint8_t(timerMs >> 24), uint8_t(timerMs >> 16), uint8_t(timerMs >> 8), uint8_t(timerMs)};
        // resize cuts the body short or pads it with zeros, giving the wrong body sizes the tests
        // need.
        body.resize(bodySize);
        Bytes m = bytesOf(makeMessage(Header{1, MessageType::Request, MessageId::SessionInitiate, 0, seq, 0}, body));
        // The version byte is overwritten after building, so any version can head an otherwise
        // well-formed message.
        m[0] = version;
        return m;
    }
    test::TestDevice device_;
    // One fixed start time; ServerCore is given the time on each call, so timers are tested
    // without waiting.
    Clock::time_point t0 = Clock::now();
};

TEST_F(ServerCoreTest, WorkedSessionAnswersTheReferenceBytes) {
    ServerCore core = makeCore();
    const PeerInfo p = udpPeer(50123);
    auto o = core.onMessage(p, kInitiate, t0);
    EXPECT_TRUE(o.sessionOpened);
    EXPECT_EQ(bytesOf(o.reply), kInitiateReply);
    o = core.onMessage(p, kCmd0Request, t0);
    ASSERT_EQ(o.action, Action::Reply);
    // The reply's frame begins after the header; the test device answers command 0 with 12 data
    // bytes.
    auto frame = decodeFrame(o.reply.span().subspan(kHeaderSize));
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame->frame.command, 0);
    EXPECT_EQ(frame->frame.dataLength, 12);
    EXPECT_EQ(o.reply.bytes[5], 2);  // the request's sequence number
    EXPECT_EQ(bytesOf(core.onMessage(p, kKeepAlive, t0).reply), kKeepAliveReply);
    // Close is answered and removes the session, leaving none.
    EXPECT_EQ(bytesOf(core.onMessage(p, kClose, t0).reply), kCloseReply);
    EXPECT_EQ(core.sessionCount(), 0u);
    EXPECT_EQ(core.onMessage(p, kKeepAlive, t0).action, Action::Drop);  // no session any more
}

TEST_F(ServerCoreTest, SecureSessionInitiates) {
    struct Case {
        const char* name;
        bool keys;
        bool allowPlain;
        Protocol protocol;
        uint8_t version;
        uint8_t status;
        bool opened;       // a session kept now
        bool startSecure;  // TLS follows the answer
    };
    // Over TCP a version 2 initiate keeps the session and hands over to TLS; over UDP it keeps
    // nothing and answers 8; versions 1 and 3 to a secured device get 14 unless allowPlain is set.
    const Case cases[] = {
        {"version 2, device without keys", false, false, Protocol::Tcp, 2, 9, false, false},
        {"version 2 over UDP, device without keys", false, false, Protocol::Udp, 2, 9, false, false},
        {"version 2 over TCP: the session, then TLS", true, false, Protocol::Tcp, 2, 0, true, true},
        {"version 2 over UDP: nothing kept before DTLS, default timer", true, false, Protocol::Udp, 2, 8, false, false},
        {"version 1 to a secured device", true, false, Protocol::Tcp, 1, 14, false, false},
        {"version 1 over UDP to a secured device", true, false, Protocol::Udp, 1, 14, false, false},
        {"version 1 to a device allowing plain sessions", true, true, Protocol::Udp, 1, 0, true, false},
        {"version 3 to a secured device", true, false, Protocol::Udp, 3, 14, false, false},
    };
    uint16_t port = 41000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions o;
        // Keys make the device secured; without them a version 2 initiate gets status 9 over
        // either transport.
        if (c.keys) o.psk = tls::Psk("client-1", std::vector<uint8_t>(16, 7));
        o.allowPlain = c.allowPlain;
        ServerCore core(o, device_.handler());
        const PeerInfo p = c.protocol == Protocol::Udp ? udpPeer(++port) : tcpPeer(++port);
        auto out = core.onMessage(p, initiate(1, 30000, 1, 5, c.version), t0);
        ASSERT_EQ(out.action, Action::Reply);
        // Version 2 requests are answered in version 2 and all others in version 1, so the decoder
        // is told which version to accept.
        const uint8_t replyVersion = c.version == 2 ? 2 : 1;
        auto h = decodeHeader(out.reply.span(), replyVersion);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(h->status, c.status);
        EXPECT_EQ(core.hasSession(p), c.opened);
        EXPECT_EQ(out.startSecure, c.startSecure);
        // A plain message does not reach a secure session.
        if (c.startSecure) {
            // Once TLS is expected, a plain version 1 keep-alive from that peer is dropped.
            EXPECT_EQ(core.onMessage(p, kKeepAlive, t0).action, Action::Drop);
        }
    }
}

TEST_F(ServerCoreTest, SessionInitiateStatusCodes) {
    struct Case {
        const char* name;
        Protocol protocol;
        Bytes message;
        uint8_t status;
        bool opened;
        uint32_t grantedMs;  // 0: no body expected
    };
    // The master byte must be 1; a body other than 5 bytes gives status 5; a UDP timer of 999 or 0
    // becomes 90000 and TCP 0 becomes 300000, both with status 8; anything above 300000 is cut to
    // 300000, while 300000 itself is granted as asked.
    const Case cases[] = {
        {"primary master", Protocol::Udp, initiate(1, 30000), 0, true, 30000},
        {"secondary master", Protocol::Udp, initiate(0, 30000), 2, false, 0},
        {"master type 2", Protocol::Udp, initiate(2, 30000), 2, false, 0},
        {"four body bytes", Protocol::Udp, initiate(1, 30000, 1, 4), 5, false, 0},
        {"no body", Protocol::Udp, initiate(1, 30000, 1, 0), 5, false, 0},
        {"UDP timer too small", Protocol::Udp, initiate(1, 999), 8, true, 90000},
        {"UDP timer 0", Protocol::Udp, initiate(1, 0), 8, true, 90000},
        {"TCP timer 0: the longest time", Protocol::Tcp, initiate(1, 0), 8, true, 300000},
        {"UDP timer of 49.7 days: the longest time", Protocol::Udp, initiate(1, 0xFFFFFFFF), 8, true, 300000},
        {"TCP timer of 49.7 days: the longest time", Protocol::Tcp, initiate(1, 0xFFFFFFFF), 8, true, 300000},
        {"the longest time itself", Protocol::Udp, initiate(1, 300000), 0, true, 300000},
        {"version 3", Protocol::Udp, initiate(1, 30000, 1, 5, 3), 14, false, 0},
    };
    uint16_t port = 40000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new core per case, so sessions from earlier cases take no places.
        ServerCore core = makeCore();
        const PeerInfo p = c.protocol == Protocol::Udp ? udpPeer(++port) : tcpPeer(++port);
        auto o = core.onMessage(p, c.message, t0);
        ASSERT_EQ(o.action, Action::Reply);
        auto h = decodeHeader(o.reply.span());
        ASSERT_TRUE(h.ok());
        // Every answer here is version 1, including the refusal of version 3.
        EXPECT_EQ(h->version, 1);
        EXPECT_EQ(h->type, MessageType::Response);
        EXPECT_EQ(h->status, c.status);
        EXPECT_EQ(o.sessionOpened, c.opened);
        EXPECT_EQ(core.hasSession(p), c.opened);
        if (c.opened) {
            ASSERT_EQ(h->bodySize(), 5u);
            // The granted timer follows the master byte in the reply body, at bytes 9 to 12.
            EXPECT_EQ(readUnsigned(o.reply.span(), 9, 4), c.grantedMs);
            EXPECT_EQ(core.deadline(p).has_value(), c.grantedMs != 0);
        }
    }
}

TEST_F(ServerCoreTest, SessionsBoundedExistingAndRepeatedInitiates) {
    ServerOptions o;
    o.maxSessions = 2;
    ServerCore core = makeCore(o);
    // bytes[3] is the header's status byte.
    EXPECT_EQ(core.onMessage(udpPeer(1), initiate(1, 5000), t0).reply.bytes[3], 0);
    EXPECT_EQ(core.onMessage(tcpPeer(7), initiate(1, 5000), t0).reply.bytes[3], 0);
    // A third session would exceed maxSessions 2: status 15 and nothing added.
    EXPECT_EQ(core.onMessage(udpPeer(2), initiate(1, 5000), t0).reply.bytes[3], 15);
    EXPECT_EQ(core.sessionCount(), 2u);
    // The same initiate again (its answer was lost): the same answer; another one: status 16.
    EXPECT_EQ(core.onMessage(udpPeer(1), initiate(1, 5000, 1), t0).reply.bytes[3], 0);
    EXPECT_EQ(core.onMessage(udpPeer(1), initiate(1, 5000, 9), t0).reply.bytes[3], 16);
    EXPECT_EQ(core.sessionCount(), 2u);
    // A closed TCP connection frees its session.
    core.forget(tcpPeer(7));
    // The freed place lets the UDP peer on port 2 in with status 0.
    EXPECT_EQ(core.onMessage(udpPeer(2), initiate(1, 5000), t0).reply.bytes[3], 0);
}

TEST_F(ServerCoreTest, WhenAllSessionsAreTakenTheSessionIdleLongestGivesWay) {
    ServerOptions o;
    o.maxSessions = 2;
    ServerCore core = makeCore(o);
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };
    // Both timers are cut to the longest time with status 8, so neither session expires here and
    // only idleness decides who gives way.
    EXPECT_EQ(core.onMessage(udpPeer(1), initiate(1, 0xFFFFFFFF), t0).reply.bytes[3], 8);
    EXPECT_EQ(core.onMessage(tcpPeer(7), initiate(1, 0), t0 + ms(500)).reply.bytes[3], 8);
    // Both busy a moment ago: the newcomer is refused.
    EXPECT_EQ(core.onMessage(udpPeer(2), initiate(1, 5000), t0 + ms(1900)).reply.bytes[3], 15);
    // Idle for 2 s: the one idle longest gives way, and the reply says whose place it took.
    auto given = core.onMessage(udpPeer(2), initiate(1, 5000), t0 + ms(2000));
    // At 2000 ms the UDP session has been idle since t0, 2000 ms, and the TCP one 1500 ms, so the
    // UDP session is replaced.
    EXPECT_EQ(given.reply.bytes[3], 0);
    ASSERT_TRUE(given.replaced.has_value());
    EXPECT_EQ(*given.replaced, SessionKey::of(udpPeer(1)));
    EXPECT_FALSE(core.hasSession(udpPeer(1)));
    EXPECT_TRUE(core.hasSession(tcpPeer(7)));
    // The TCP session, still idle since its start, is next.
    EXPECT_EQ(core.onMessage(udpPeer(3), initiate(1, 5000), t0 + ms(2100)).reply.bytes[3], 15);
    // The keep-alive keeps the newest session recently active, so only the TCP session, idle since
    // 500 ms, can reach 2 s at 2500 ms.
    core.onMessage(udpPeer(2), kKeepAlive, t0 + ms(2400));
    auto next = core.onMessage(udpPeer(3), initiate(1, 5000), t0 + ms(2500));
    EXPECT_EQ(next.reply.bytes[3], 0);
    ASSERT_TRUE(next.replaced.has_value());
    EXPECT_EQ(*next.replaced, SessionKey::of(tcpPeer(7)));
}

TEST_F(ServerCoreTest, InactivityExpiryRestartedByAcceptedMessages) {
    ServerCore core = makeCore();
    const PeerInfo p = udpPeer(3);
    core.onMessage(p, initiate(1, 2000), t0);
    // A 2000 ms timer puts the deadline at t0 + 2000, so at 1500 ms nothing has expired.
    EXPECT_EQ(core.deadline(p), t0 + std::chrono::milliseconds(2000));
    EXPECT_FALSE(core.expire(p, t0 + std::chrono::milliseconds(1500)));
    // The keep-alive at 1500 ms moves the deadline to 3500 ms, so 2500 ms no longer expires the
    // session.
    core.onMessage(p, kKeepAlive, t0 + std::chrono::milliseconds(1500));
    EXPECT_FALSE(core.expire(p, t0 + std::chrono::milliseconds(2500)));
    // A dropped message does not count as activity.
    core.onMessage(p, Bytes{1, 0, 2, 0, 0, 1, 0, 9, 0}, t0 + std::chrono::milliseconds(3000));
    EXPECT_TRUE(core.expire(p, t0 + std::chrono::milliseconds(3500)));
    EXPECT_FALSE(core.hasSession(p));
}

// Every malformed or unexpected message from a client with a session, and what happens.
TEST_F(ServerCoreTest, MalformedInputTable) {
    // Wraps a frame as a token-passing PDU with sequence 5, which the reply cases check is echoed
    // back.
    auto pdu = [](Bytes frame, uint16_t seq = 5) {
        return bytesOf(makeMessage(Header{1, MessageType::Request, MessageId::TokenPassingPdu, 0, seq, 0}, frame));
    };
    struct Case {
        const char* name;
        Bytes message;
        Protocol protocol;
        Action action;
        uint8_t responseCode;  // Reply: expected first status byte of the answering frame
    };
    const Bytes cmd0{0x02, 0x80, 0x00, 0x00, 0x82};
    // Almost every fault is a drop with a reason; a byte count below 8 closes a TCP connection; a
    // bad check byte is answered only when the frame is for this device, and preambles before the
    // delimiter inside a PDU are skipped and the frame answered.
    const Case cases[] = {
        {"fewer than 8 bytes", {1, 0, 2, 0, 0}, Protocol::Udp, Action::Drop, 0},
        {"byte count below 8 (UDP)", {1, 0, 2, 0, 0, 1, 0, 4}, Protocol::Udp, Action::Drop, 0},
        {"byte count below 8 (TCP)", {1, 0, 2, 0, 0, 1, 0, 4}, Protocol::Tcp, Action::Close, 0},
        {"byte count beyond the datagram", {1, 0, 2, 0, 0, 1, 0, 20}, Protocol::Udp, Action::Drop, 0},
        {"bytes after the message", {1, 0, 2, 0, 0, 1, 0, 8, 0}, Protocol::Udp, Action::Drop, 0},
        {"version 2 keep-alive", {2, 0, 2, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"version 0 keep-alive", {0, 0, 2, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"response type", {1, 1, 2, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"publish type", {1, 2, 2, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"NAK type", {1, 15, 2, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"message type 5", {1, 5, 2, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"reserved type bits", {1, 0x80, 2, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"unknown message id 9", {1, 0, 9, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"direct PDU", {1, 0, 4, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"discovery", {1, 0, 128, 0, 0, 1, 0, 8}, Protocol::Udp, Action::Drop, 0},
        {"keep-alive with a body", {1, 0, 2, 0, 0, 1, 0, 9, 0}, Protocol::Udp, Action::Drop, 0},
        {"close with a body", {1, 0, 1, 0, 0, 1, 0, 9, 0}, Protocol::Udp, Action::Drop, 0},
        {"initiate body of 6 bytes", {1, 0, 0, 0, 0, 1, 0, 14, 1, 0, 0, 0x75, 0x30, 0}, Protocol::Udp, Action::Drop, 0},
        {"empty PDU", pdu({}), Protocol::Udp, Action::Drop, 0},
        {"PDU shorter than a frame", pdu({0x02, 0x80, 0x00}), Protocol::Udp, Action::Drop, 0},
        {"HART byte count beyond the PDU", pdu({0x02, 0x80, 0x00, 0x05, 0x87}), Protocol::Udp, Action::Drop, 0},
        {"short STX with command 1", pdu({0x02, 0x80, 0x01, 0x00, 0x83}), Protocol::Udp, Action::Drop, 0},
        {"ACK frame in a request", pdu({0x06, 0x80, 0x00, 0x02, 0x00, 0x00, 0x84}), Protocol::Udp, Action::Drop, 0},
        {"unknown frame type", pdu({0x05, 0x80, 0x00, 0x00, 0x85}), Protocol::Udp, Action::Drop, 0},
        {"bytes after the frame", pdu({0x02, 0x80, 0x00, 0x00, 0x82, 0x00}), Protocol::Udp, Action::Drop, 0},
        {"bad check byte to another device", pdu({0x02, 0x81, 0x00, 0x00, 0x00}), Protocol::Udp, Action::Drop, 0},
        {"bad check byte to this device", pdu({0x02, 0x80, 0x00, 0x00, 0x00}), Protocol::Udp, Action::Reply, 0x88},
        {"request to another device", pdu({0x02, 0x81, 0x00, 0x00, 0x83}), Protocol::Udp, Action::Drop, 0},
        {"preambles inside the PDU", pdu({0xFF, 0xFF, 0x02, 0x80, 0x00, 0x00, 0x82}), Protocol::Udp, Action::Reply, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerCore core = makeCore();
        const PeerInfo p = c.protocol == Protocol::Udp ? udpPeer(5) : tcpPeer(5);
        // Each case starts from an open session with a 60 s timer, so every outcome is measured
        // against a live session.
        ASSERT_TRUE(core.onMessage(p, initiate(1, 60000), t0).sessionOpened);
        auto o = core.onMessage(p, c.message, t0);
        EXPECT_EQ(o.action, c.action) << o.reason;
        if (c.action == Action::Reply) {
            auto f = decodeFrame(o.reply.span().subspan(kHeaderSize));
            ASSERT_TRUE(f.ok());
            EXPECT_EQ(f->frame.responseCode, c.responseCode);
            // Header bytes 4 and 5 hold the request's sequence number, 5.
            EXPECT_EQ(o.reply.bytes[4] << 8 | o.reply.bytes[5], 5);
        } else {
            EXPECT_FALSE(o.reason.empty());
        }
        // The session survives and still answers.
        if (c.action != Action::Close) {
            EXPECT_EQ(core.onMessage(p, kKeepAlive, t0).action, Action::Reply);
        }
    }
}

TEST_F(ServerCoreTest, MessagesWithoutASessionAreDropped) {
    ServerCore core = makeCore();
    // Without an initiate first, even a well-formed PDU, keep-alive or close is dropped.
    for (const Bytes& m : {kCmd0Request, kKeepAlive, kClose}) {
        auto o = core.onMessage(udpPeer(9), m, t0);
        EXPECT_EQ(o.action, Action::Drop);
    }
    // The test device's handler was never called, so no PDU without a session reached the device.
    EXPECT_EQ(device_.calls(), 0);
}

}  // namespace
}  // namespace kvx::comm::hartip
