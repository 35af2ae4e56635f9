// Our HART-IP client against our server (and against scripted peers) on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "TestDevice.h"
#include "WireSupport.h"
#include "comm/HartIpClient.h"
#include "comm/HartIpServer.h"

namespace kvx::comm::hartip {
namespace {

using test::Bytes;
using test::eventually;
using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so each test gets its own server; tests read the real
// port back through port(). The address filter comes from the same device that answers, so the
// server and the device share one view of the device's addresses.
ServerOptions serverOptions(test::TestDevice& device) {
    ServerOptions o;
    o.port = 0;
    o.ownsAddress = device.filter();
    return o;
}

// Short timeouts and 10 ms follow-up pauses keep the failing cases fast: with 500 ms and 3
// retries, a lost reply costs at most four waits of 500 ms.
ClientOptions clientOptions(Protocol protocol, uint16_t port) {
    ClientOptions o;
    o.protocol = protocol;
    o.port = port;
    o.replyTimeout = 500ms;
    o.retries = 3;
    o.followUps.busyPause = 10ms;
    o.followUps.delayedPause = 10ms;
    return o;
}

// Every test of this fixture runs twice, once over UDP and once over TCP, as set by
// INSTANTIATE_TEST_SUITE_P below. Tests that need other server options reset server_ and call
// startServer again.
class ClientServer : public ::testing::TestWithParam<Protocol> {
protected:
    void SetUp() override { startServer(serverOptions(device_)); }
    // ASSERT_TRUE can be used here because the helper returns void; a failure leaves only this
    // helper, not the whole test.
    void startServer(ServerOptions o) {
        auto s = ServerThread::start(std::move(o), device_.handler());
        ASSERT_TRUE(s.ok()) << s.error();
        server_ = std::move(s).value();
    }
    // Returns nullptr on failure and records a non-fatal failure, so callers check the result with
    // ASSERT_TRUE. error() is only touched when the result is not ok.
    std::unique_ptr<HartIpClient> connect(ClientOptions o) {
        auto c = HartIpClient::open(std::move(o));
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text());
        return c.ok() ? std::move(c).value() : nullptr;
    }
    // Uses the current test parameter and the port the running server actually bound.
    std::unique_ptr<HartIpClient> connect() { return connect(clientOptions(GetParam(), server_->port())); }

    // Members are destroyed in reverse order, so server_ goes first and its thread stops before
    // device_, whose handler it was given, is destroyed.
    test::TestDevice device_;
    std::unique_ptr<ServerThread> server_;
};

TEST_P(ClientServer, SessionTransactionKeepAliveAndClose) {
    auto client = connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->initiateStatus(), 0);
    EXPECT_EQ(client->inactivityMs(), 30000u);
    // The server registers the session on its own thread, so the count is polled rather than read
    // once.
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 1; }));

    auto reply = client->transact(Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    auto id = decodeIdentity(reply->payload());
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->deviceId, test::kDeviceId);

    auto tag = client->transact(Frame::request(id->uniqueAddress(), 13));
    ASSERT_TRUE(tag.ok()) << tag.error().text();
    // Six packed bytes hold eight characters (four per three bytes), so the tag comes back padded
    // with spaces.
    EXPECT_EQ(unpackAscii(tag->payload().first(6)).value(), "FT-101  ");

    // The command number 1000 does not fit in one byte, so it needs the expanded form. The device
    // answers it with response code 64 and the full 16-bit command, which is a normal reply and
    // not a transport error.
    auto unknown = client->transact(Frame::expandedRequest(id->uniqueAddress(), 1000));
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(unknown->responseCode, 64);
    EXPECT_EQ(unknown->fullCommand(), 1000);

    auto ka = client->keepAlive();
    ASSERT_TRUE(ka.ok());
    EXPECT_EQ(ka->status, 0);

    client->close();
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 0; }));
    // Once closed, transact fails locally with NotOpen instead of sending anything.
    EXPECT_EQ(client->transact(Frame::request(Address::polling(0), 0)).error().code, TransportErrorCode::NotOpen);
}

// With a 1200 ms timer and a fraction of 0.1, the client sends a keep-alive after 120 ms of idle
// time. Waiting for two keep-alives shows that they repeat and are not one-off.
TEST_P(ClientServer, KeepAliveWhenIdleAndCloseOnDestruction) {
    auto o = clientOptions(GetParam(), server_->port());
    o.inactivityMs = 1200;
    o.keepAliveFraction = 0.1;  // after 120 ms idle
    auto client = connect(o);
    ASSERT_TRUE(client);
    EXPECT_TRUE(eventually([&] { return client->stats().keepAlivesSent >= 2; }));
    EXPECT_EQ(client->stats().staleDropped, 0u);  // keep-alive answers are expected, not stale
    // Destroying the client must end the session on the server, with no explicit close().
    client.reset();
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 0; }));
}

// The device answers busy busyAnswers times before the real answer. Two busy answers plus the
// answer make 3 calls; three delayed answers plus the answer add 4 more, for 7. device_.calls()
// counts across the whole test.
TEST_P(ClientServer, BusyIsRetriedAndDelayedResponsesFollowedUp) {
    auto client = connect();
    ASSERT_TRUE(client);
    device_.busyAnswers = 2;
    auto r = client->transact(Frame::request(test::testAddress(), 16));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->responseCode, 0);
    EXPECT_EQ(readUnsigned(r->payload(), 0, 3), test::kFinalAssembly);
    EXPECT_EQ(device_.calls(), 3);

    device_.delayedAnswers = 3;  // 33, then 34, 34, then the answer
    r = client->transact(Frame::request(test::testAddress(), 16));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->responseCode, 0);
    EXPECT_EQ(device_.calls(), 7);

    // A new client with busyRetries 2 gives 1 + 2 = 3 attempts before DeviceBusy. Passing 3 more
    // retries raises this to 6. Assigning to client destroys the previous client and its session.
    auto o = clientOptions(GetParam(), server_->port());
    o.followUps.busyRetries = 2;
    o.followUps.delayedFollowUps = 2;
    client = connect(o);
    device_.busyAnswers = 100;
    r = client->transact(Frame::request(test::testAddress(), 16));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, TransportErrorCode::DeviceBusy);
    EXPECT_EQ(r.error().attempts, 3u);
    r = client->transact(Frame::request(test::testAddress(), 16), 3);  // a read: asked 3 times more
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, TransportErrorCode::DeviceBusy);
    EXPECT_EQ(r.error().attempts, 6u);
    // With busy answers switched off and endless delayed answers, the follow-up limit of 2 ends
    // the transaction with DelayedResponseUnfinished instead of DeviceBusy.
    device_.busyAnswers = 0;
    device_.delayedAnswers = 100;
    r = client->transact(Frame::request(test::testAddress(), 16));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, TransportErrorCode::DelayedResponseUnfinished);
}

// With retries 2, a UDP request is sent 1 + 2 = 3 times; 3 more retries make 6. Over TCP the
// request goes out once, whatever the retry count.
TEST_P(ClientServer, SilentDeviceTimesOutWithWhatWasTried) {
    auto o = clientOptions(GetParam(), server_->port());
    o.replyTimeout = 100ms;
    o.retries = 2;
    auto client = connect(o);
    ASSERT_TRUE(client);
    struct Case {
        unsigned moreRetries;
        unsigned udpAttempts;  // TCP does not re-send: always 1
    };
    // Each case counts only the sequence numbers the device saw after `before`. Their number must
    // match the attempts reported, and they must all be equal, because a retry resends the same
    // message.
    for (const Case c : {Case{0, 3}, Case{3, 6}}) {
        device_.silentRequests = 1000;
        const size_t before = device_.sequences().size();
        auto r = client->transact(Frame::request(test::testAddress(), 13), c.moreRetries);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, TransportErrorCode::Timeout);
        const unsigned expected = GetParam() == Protocol::Udp ? c.udpAttempts : 1;
        EXPECT_EQ(r.error().attempts, expected) << c.moreRetries;
        // The timeout detail must name the command and contain the hex text checked on the next
        // line.
        EXPECT_NE(r.error().detail.find("command 13"), std::string::npos) << r.error().detail;
        EXPECT_NE(r.error().detail.find("9150000102"), std::string::npos) << r.error().detail;
        // The same message each time: one sequence number.
        const auto seqs = device_.sequences();
        ASSERT_EQ(seqs.size() - before, expected) << c.moreRetries;
        EXPECT_EQ(std::set<uint16_t>(seqs.begin() + std::ptrdiff_t(before), seqs.end()).size(), 1u) << c.moreRetries;
    }
    // The session goes on.
    device_.silentRequests = 0;
    // After two timeouts the same client still completes a transaction, so a timeout does not end
    // the session.
    EXPECT_TRUE(client->transact(Frame::request(test::testAddress(), 13)).ok());
}

// The slow request runs on its own thread. The delay is cleared only once the device has seen that
// first call, so only the slow request waits 300 ms. The fast client must then get its answer
// while the slow one is still pending.
TEST_P(ClientServer, DelayedReplyFromTheDeviceArrivesWithoutBlockingOthers) {
    auto slow = connect();
    auto fast = connect();
    ASSERT_TRUE(slow && fast);
    device_.replyDelayMs = 300;
    std::thread t([&] { EXPECT_TRUE(slow->transact(Frame::request(test::testAddress(), 0)).ok()); });
    EXPECT_TRUE(eventually([&] { return device_.calls() >= 1; }));
    device_.replyDelayMs = 0;
    EXPECT_TRUE(fast->transact(Frame::request(test::testAddress(), 0)).ok());
    t.join();
}

// The fixture's server is replaced by one limited to two sessions. The third open is refused with
// status 15, and the limit is enforced while the session is being set up.
TEST_P(ClientServer, SessionsAreBounded) {
    server_.reset();
    auto o = serverOptions(device_);
    o.maxSessions = 2;
    startServer(o);
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a && b);
    auto c = HartIpClient::open(clientOptions(GetParam(), server_->port()));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().code, TransportErrorCode::SessionRefused);
    EXPECT_EQ(c.error().status, 15);
    // Freeing one session must let a new client in, once the server has seen the close.
    a.reset();  // closes its session: room for another
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 1; }));
    EXPECT_TRUE(connect());
}

// The client asks for a 300 ms timer and never sends keep-alives, so the session lapses on the
// server. The server's UDP minimum is set to 100 ms for this test. Zero retries and a 200 ms
// timeout make the failing transact quick.
TEST_P(ClientServer, InactiveSessionsExpire) {
    server_.reset();
    auto so = serverOptions(device_);
    so.minUdpInactivityMs = 100;
    startServer(so);
    auto o = clientOptions(GetParam(), server_->port());
    o.inactivityMs = 300;
    o.keepAliveFraction = 0;  // no keep-alives: let it expire
    o.replyTimeout = 200ms;
    o.retries = 0;
    auto client = connect(o);
    ASSERT_TRUE(client);
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 0; }));
    auto r = client->transact(Frame::request(test::testAddress(), 0));
    ASSERT_FALSE(r.ok());
    // UDP: the server drops requests without a session; TCP: it closed the connection.
    EXPECT_EQ(r.error().code,
              GetParam() == Protocol::Udp ? TransportErrorCode::Timeout : TransportErrorCode::ConnectionLost);
}

// The name generator turns each protocol into a readable test-name suffix through describe().
INSTANTIATE_TEST_SUITE_P(Both, ClientServer, ::testing::Values(Protocol::Udp, Protocol::Tcp),
                         [](const auto& info) { return std::string(describe(info.param)); });

// ---- UDP specifics ----

TEST(ClientUdp, LostDatagramIsResentWithTheSameSequenceNumber) {
    // silentRequests = 1 makes the device ignore the first request. The client's retransmission
    // must carry the same sequence number, and exactly one retransmission is counted.
    test::TestDevice device;
    auto server = ServerThread::start(serverOptions(device), device.handler());
    ASSERT_TRUE(server.ok());
    auto o = clientOptions(Protocol::Udp, (*server)->port());
    o.replyTimeout = 200ms;
    auto client = HartIpClient::open(o);
    ASSERT_TRUE(client.ok());
    device.silentRequests = 1;  // as if the first datagram were lost
    auto r = (*client)->transact(Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto seqs = device.sequences();
    ASSERT_EQ(seqs.size(), 2u);
    EXPECT_EQ(seqs[0], seqs[1]);
    EXPECT_EQ((*client)->stats().retransmissions, 1u);
}

// The scripted peer answers each PDU with several messages, and only one of them is valid. Each
// valid answer carries one data byte equal to the command, so the check below can tell which reply
// was accepted.
TEST(ClientUdp, StaleDuplicateAndForeignRepliesAreNotTakenAsTheAnswer) {
    // Each PDU request is answered with: a duplicate of the previous answer, an answer for
    // another command, an answer from another device, then the right answer twice.
    std::optional<Bytes> previous;
    test::ScriptedUdpServer peer([&](const Bytes& req) -> std::vector<Bytes> {
        // Session-initiate and similar messages get a standard answer, so the script only has to
        // handle PDUs.
        if (auto a = test::ScriptedUdpServer::sessionAnswer(req)) return {*a};
        auto h = decodeHeader(req);
        // The HART frame starts after the 8-byte HART-IP header.
        auto f = decodeFrame(std::span(req).subspan(8));
        if (!h || !f) return {};
        const Frame& request = f->frame;
        Frame right = Frame::reply(request, 0, 0, Bytes{request.command});
        Frame otherCommand = Frame::reply(request, 0, 0);
        otherCommand.command = uint8_t(request.command + 1);
        Frame otherDevice = Frame::reply(request, 0, 0);
        otherDevice.address = Address::unique(test::kExpandedType, test::kDeviceId + 1);
        std::vector<Bytes> out;
        // The previous answer carries the earlier request's sequence number, so it reaches the
        // client as stale.
        if (previous) out.push_back(*previous);
        out.push_back(test::pduMessage(MessageType::Response, h->sequence, otherCommand));
        out.push_back(test::pduMessage(MessageType::Response, h->sequence, otherDevice));
        out.push_back(test::pduMessage(MessageType::Request, h->sequence, right));  // not a response
        out.push_back(test::pduMessage(MessageType::Response, h->sequence, right));
        // The right response is kept for the next request and also sent again now, so each request
        // produces a duplicate of its own answer.
        previous = out.back();
        out.push_back(*previous);
        return out;
    });
    auto client = HartIpClient::open(clientOptions(Protocol::Udp, peer.port()));
    ASSERT_TRUE(client.ok()) << client.error().text();
    for (uint8_t command : {1, 2, 3}) {
        auto r = (*client)->transact(Frame::request(test::testAddress(), command));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->command, command);
        ASSERT_EQ(r->dataLength, 1);
        EXPECT_EQ(r->data[0], command);
    }
    // Stale copies can still be in flight after the third transact returns, so the count is
    // polled. It is a floor, not an exact total. The six mismatched replies are the other-command
    // and other-device replies, two for each of the three requests.
    EXPECT_TRUE(eventually([&] { return (*client)->stats().staleDropped >= 3; }));
    EXPECT_GE((*client)->stats().mismatchedDropped, 6u);
}

// Every reply comes from polling address 5 while the request went to address 0, so none is
// accepted. With retries 1 the client makes 2 attempts and then times out.
TEST(ClientUdp, OnlyForeignRepliesMeanATimeout) {
    test::ScriptedUdpServer peer([&](const Bytes& req) -> std::vector<Bytes> {
        if (auto a = test::ScriptedUdpServer::sessionAnswer(req)) return {*a};
        auto h = decodeHeader(req);
        auto f = decodeFrame(std::span(req).subspan(8));
        Frame wrong = Frame::reply(f->frame, 0, 0);
        wrong.address = Address::polling(5);
        return {test::pduMessage(MessageType::Response, h->sequence, wrong)};
    });
    auto o = clientOptions(Protocol::Udp, peer.port());
    o.replyTimeout = 100ms;
    o.retries = 1;
    auto client = HartIpClient::open(o);
    ASSERT_TRUE(client.ok());
    auto r = (*client)->transact(Frame::request(Address::polling(0), 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, TransportErrorCode::Timeout);
    EXPECT_EQ(r.error().attempts, 2u);
}

// Nothing answers on the raw socket, so the open fails during session initiate, after 2 attempts
// of 50 ms each.
TEST(ClientUdp, NoServerAndRefusedSessions) {
    test::RawUdp silent;  // a port where nobody answers
    auto o = clientOptions(Protocol::Udp, silent.port());
    o.replyTimeout = 50ms;
    o.retries = 1;
    auto c = HartIpClient::open(o);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().code, TransportErrorCode::Timeout);
    EXPECT_NE(c.error().detail.find("session initiate"), std::string::npos);

    // Each refusing peer answers session initiate with an empty body and the given status. The
    // client must report SessionRefused and pass that status through unchanged.
    for (uint8_t status : {2, 5, 14, 15, 16}) {
        test::ScriptedUdpServer refusing([&](const Bytes& req) -> std::vector<Bytes> {
            auto h = decodeHeader(req);
            return {test::message(MessageType::Response, h->id, h->sequence, {}, status)};
        });
        auto r = HartIpClient::open(clientOptions(Protocol::Udp, refusing.port()));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, TransportErrorCode::SessionRefused);
        EXPECT_EQ(r.error().status, status);
    }
}

// The peer grants a session timer of 1 ms: the last four bytes of the body are 0, 0, 0, 1. Status
// 8 does not stop the open. The client keeps the 1 ms, warns about it, and spaces its keep-alives
// to at most one per 100 ms.
TEST(ClientUdp, KeepAlivesHaveAFloorWhateverTimerTheServerGrants) {
    std::atomic<int> keepAlives{0};
    test::ScriptedUdpServer granting1ms([&](const Bytes& req) -> std::vector<Bytes> {
        auto h = decodeHeader(req);
        if (!h) return {};
        if (h->id == MessageId::KeepAlive) ++keepAlives;
        if (h->id == MessageId::SessionInitiate)
            return {test::message(MessageType::Response, h->id, h->sequence, {1, 0, 0, 0, 1}, 8)};
        return {test::message(MessageType::Response, h->id, h->sequence)};
    });
    auto c = HartIpClient::open(clientOptions(Protocol::Udp, granting1ms.port()));
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(c.value()->inactivityMs(), 1u);
    EXPECT_NE(c.value()->warning().find("granted a session timer of 1 ms"), std::string::npos) << c.value()->warning();
    std::this_thread::sleep_for(1s);
    // At most one keep-alive per 100 ms (not one per half millisecond).
    EXPECT_LE(keepAlives.load(), 12);
    // Over one second, a 100 ms floor allows about 10 keep-alives, and 12 leaves slack for timing.
    // At least 5 shows that keep-alives are still sent.
    EXPECT_GE(keepAlives.load(), 5);
}

// The scripted TCP peer writes all replies to one request in a single write, so the client has to
// split the stream into messages and sort them. sessionAnswer from the UDP helper builds the
// session replies for this TCP peer too.
TEST(ClientTcp, StaleAndForeignRepliesInOneSegmentAreNotTakenAsTheAnswer) {
    // Each PDU request is answered, in one write, by: the previous answer again, an answer for
    // another command, then the right answer twice (the second copy is stale at the next request).
    std::optional<Bytes> previous;
    test::ScriptedTcpServer peer([&](const Bytes& req) -> std::vector<Bytes> {
        if (auto a = test::ScriptedUdpServer::sessionAnswer(req)) return {*a};
        auto h = decodeHeader(req);
        auto f = decodeFrame(std::span(req).subspan(8));
        if (!h || !f) return {};
        Frame right = Frame::reply(f->frame, 0, 0, Bytes{f->frame.command});
        Frame otherCommand = Frame::reply(f->frame, 0, 0);
        otherCommand.command = uint8_t(f->frame.command + 1);
        std::vector<Bytes> out;
        if (previous) out.push_back(*previous);
        out.push_back(test::pduMessage(MessageType::Response, h->sequence, otherCommand));
        out.push_back(test::pduMessage(MessageType::Response, h->sequence, right));
        previous = out.back();
        out.push_back(*previous);
        return out;
    });
    auto client = HartIpClient::open(clientOptions(Protocol::Tcp, peer.port()));
    ASSERT_TRUE(client.ok()) << client.error().text();
    for (uint8_t command : {1, 2, 3}) {
        auto r = (*client)->transact(Frame::request(test::testAddress(), command));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->command, command);
        ASSERT_EQ(r->dataLength, 1);
        EXPECT_EQ(r->data[0], command);
    }
    // Before the second and third answers the client reads two stale messages each: the trailing
    // copy left over from the previous request and the resent previous answer. The third request's
    // trailing copy is never read, so the count is exactly 4. Each of the three requests brings
    // one other-command reply.
    EXPECT_EQ((*client)->stats().staleDropped, 4u);  // two before each of the second and third answers
    EXPECT_EQ((*client)->stats().mismatchedDropped, 3u);
}

// The acceptor binds an ephemeral port and closes at the end of the block, so the port was free a
// moment ago and nobody is listening on it now.
TEST(ClientTcp, NobodyListening) {
    uint16_t port;
    {
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = a.local_endpoint().port();
    }
    auto c = HartIpClient::open(clientOptions(Protocol::Tcp, port));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().code, TransportErrorCode::ConnectFailed);
}

// ---- the server against raw sockets ----

class RawServer : public ::testing::Test {
protected:
    // Here the server is driven through hand-built packets. In the header, byte 1 is the message
    // type, byte 2 the id, byte 3 the status, bytes 4–5 the sequence number and bytes 6–7 the byte
    // count.
    void SetUp() override {
        auto s = ServerThread::start(serverOptions(device_), device_.handler());
        ASSERT_TRUE(s.ok()) << s.error();
        server_ = std::move(s).value();
    }
    test::TestDevice device_;
    std::unique_ptr<ServerThread> server_;
};

TEST_F(RawServer, TcpMessagesJoinedAndSplit) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    // The byte count in bytes 6–7 is big-endian and includes the 8-byte header. For example, a
    // count of 13 leaves 5 more bytes to read after the header.
    auto readMessage = [&]() {
        Bytes header(8);
        asio::read(s, asio::buffer(header));
        Bytes rest((header[6] << 8 | header[7]) - 8);
        asio::read(s, asio::buffer(rest));
        header.insert(header.end(), rest.begin(), rest.end());
        return header;
    };
    // The body's last four bytes, 0x00007530, ask for a 30000 ms session timer. Byte 3 of the
    // reply must be status 0.
    asio::write(
        s, asio::buffer(test::message(MessageType::Request, MessageId::SessionInitiate, 1, {1, 0, 0, 0x75, 0x30})));
    EXPECT_EQ(readMessage()[3], 0);

    // Two requests sent in one write must be split and answered in order. The order is checked
    // through the low byte of each reply's sequence number.
    Bytes two = test::pduMessage(MessageType::Request, 2, Frame::request(Address::polling(0), 0));
    Bytes second = test::pduMessage(MessageType::Request, 3, Frame::request(test::testAddress(), 16));
    two.insert(two.end(), second.begin(), second.end());
    asio::write(s, asio::buffer(two));
    Bytes r1 = readMessage(), r2 = readMessage();
    EXPECT_EQ(r1[5], 2);
    EXPECT_EQ(r2[5], 3);
    EXPECT_EQ(decodeFrame(std::span(r2).subspan(8))->frame.command, 16);

    // The message is sent in three pieces with pauses. The first piece, 5 bytes, cuts through the
    // header, so the server must buffer across both cuts.
    Bytes split = test::pduMessage(MessageType::Request, 4, Frame::request(test::testAddress(), 13));
    asio::write(s, asio::buffer(split.data(), 5));
    std::this_thread::sleep_for(50ms);
    asio::write(s, asio::buffer(split.data() + 5, 9));
    std::this_thread::sleep_for(50ms);
    asio::write(s, asio::buffer(split.data() + 14, split.size() - 14));
    Bytes r3 = readMessage();
    EXPECT_EQ(r3[5], 4);
    EXPECT_EQ(decodeFrame(std::span(r3).subspan(8))->frame.command, 13);

    // A byte count below 8 cannot be framed: the server closes the connection.
    asio::write(s, asio::buffer(Bytes{1, 0, 2, 0, 0, 5, 0, 4}));
    // A byte count of 4 is below the header size, so the server closes the connection. The next
    // read ends with eof and the session is removed.
    Bytes one(1);
    std::error_code ec;
    asio::read(s, asio::buffer(one), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 0; }));
}

// Datagrams that arrive together, more than the server takes in one receive, are each answered
// once (with two receivers at work, not necessarily in order).
TEST_F(RawServer, ABurstOfDatagramsIsAnsweredWhole) {
    // Twenty requests with sequence numbers 10 to 29 are sent back to back. Every reply must be a
    // command 0 answer, and the set of sequence numbers must hold each of them exactly once: 20
    // entries from 10 to 29.
    test::RawUdp raw;
    raw.sendTo(test::message(MessageType::Request, MessageId::SessionInitiate, 1, {1, 0, 0, 0x75, 0x30}),
               server_->port());
    ASSERT_TRUE(raw.receive().has_value());
    constexpr uint16_t kBurst = 20;
    for (uint16_t i = 0; i < kBurst; ++i)
        raw.sendTo(test::pduMessage(MessageType::Request, uint16_t(10 + i), Frame::request(test::testAddress(), 0)),
                   server_->port());
    std::set<int> answered;
    for (uint16_t i = 0; i < kBurst; ++i) {
        auto r = raw.receive();
        ASSERT_TRUE(r.has_value()) << "reply " << i;
        answered.insert((*r)[4] << 8 | (*r)[5]);
        auto f = decodeFrame(std::span(*r).subspan(8));
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(f->frame.command, 0);
    }
    EXPECT_EQ(answered.size(), size_t(kBurst));
    EXPECT_EQ(*answered.begin(), 10);
    EXPECT_EQ(*answered.rbegin(), 10 + kBurst - 1);
}

// Each malformed datagram is dropped (or answered where that is the sound choice) while a
// well-behaved client of the same server goes on undisturbed.
TEST_F(RawServer, MalformedDatagramsDoNotDisturbAnotherClient) {
    // A normal client shares the server with a raw socket that has its own session. After each
    // malformed datagram, that client must still complete a transaction.
    auto good = HartIpClient::open(clientOptions(Protocol::Udp, server_->port()));
    ASSERT_TRUE(good.ok());
    test::RawUdp raw;
    raw.sendTo(test::message(MessageType::Request, MessageId::SessionInitiate, 1, {1, 0, 0, 0x75, 0x30}),
               server_->port());
    ASSERT_TRUE(raw.receive().has_value());
    // Wraps a raw frame in a PDU request with sequence number 7.
    auto pdu = [](Bytes frame) {
        Bytes m = test::message(MessageType::Request, MessageId::TokenPassingPdu, 7, frame);
        return m;
    };
    struct Case {
        const char* name;
        Bytes datagram;
        std::optional<uint8_t> answerCode;  // a PDU answer with this first status byte
    };
    const Case cases[] = {
        {"3 bytes", {1, 0, 2}, {}},
        {"byte count 4", {1, 0, 2, 0, 0, 7, 0, 4}, {}},
        {"byte count beyond", {1, 0, 2, 0, 0, 7, 0, 40}, {}},
        {"version 3", {3, 0, 2, 0, 0, 7, 0, 8}, {}},
        {"response type", {1, 1, 2, 0, 0, 7, 0, 8}, {}},
        {"unknown id", {1, 0, 77, 0, 0, 7, 0, 8}, {}},
        {"keep-alive with body", {1, 0, 2, 0, 0, 7, 0, 9, 1}, {}},
        {"short frame", pdu({0x02, 0x80}), {}},
        {"HART byte count beyond", pdu({0x02, 0x80, 0x00, 0x09, 0x8b}), {}},
        {"short STX command 3", pdu({0x02, 0x80, 0x03, 0x00, 0x81}), {}},
        {"bad check byte, other device", pdu({0x02, 0x82, 0x00, 0x00, 0x00}), {}},
        {"bad check byte, this device", pdu({0x02, 0x80, 0x00, 0x00, 0x00}), 0x88},
        {"4 KiB of zeros", Bytes(4096, 0), {}},
    };
    // Each case is followed by a keep-alive probe with a fresh sequence number (101, 102, …). It
    // is compared by its low byte, which holds the whole value because the numbers stay below 256.
    uint16_t probe = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw.sendTo(c.datagram, server_->port());
        // A probe after it: datagrams on loopback keep their order, so the probe's answer comes
        // first unless the malformed one was answered.
        raw.sendTo(test::message(MessageType::Request, MessageId::KeepAlive, ++probe), server_->port());
        auto first = raw.receive();
        ASSERT_TRUE(first.has_value());
        // Only the bad check byte addressed to this device is answered, with response code 0x88.
        // Its answer comes before the probe's, so one extra reply is read first.
        if (c.answerCode) {
            auto f = decodeFrame(std::span(*first).subspan(8));
            ASSERT_TRUE(f.ok());
            EXPECT_EQ(f->frame.responseCode, *c.answerCode);
            first = raw.receive();
            ASSERT_TRUE(first.has_value());
        }
        EXPECT_EQ((*first)[2], uint8_t(MessageId::KeepAlive));
        EXPECT_EQ((*first)[5], uint8_t(probe));
        auto r = (*good)->transact(Frame::request(test::testAddress(), 0));
        EXPECT_TRUE(r.ok());
    }
    // A client without a session is ignored.
    test::RawUdp stranger;
    stranger.sendTo(pdu({0x02, 0x80, 0x00, 0x00, 0x82}), server_->port());
    stranger.sendTo(test::message(MessageType::Request, MessageId::SessionInitiate, 1, {1, 0, 0, 0x75, 0x30}),
                    server_->port());
    auto answer = stranger.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)[2], uint8_t(MessageId::SessionInitiate));
}

// The first server keeps its port bound, so a second server on that port must fail with a "cannot
// bind" message. An address that cannot be parsed fails as well.
TEST(ServerStart, ReportsBindFailures) {
    test::TestDevice device;
    auto first = ServerThread::start(serverOptions(device), device.handler());
    ASSERT_TRUE(first.ok());
    ServerOptions o = serverOptions(device);
    o.port = (*first)->port();
    auto second = ServerThread::start(o, device.handler());
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("cannot bind"), std::string::npos) << second.error();
    o.address = "not-an-address";
    EXPECT_FALSE(ServerThread::start(o, device.handler()).ok());
}

}  // namespace
}  // namespace kvx::comm::hartip
