// Secure HART-IP sessions: our client and server with each other, and each against OpenSSL's own
// command-line client and server (`openssl s_client` / `s_server`) as real processes on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "TestDevice.h"
#include "WireSupport.h"
#include "comm/HartIpClient.h"
#include "comm/HartIpServer.h"
#include "comm/Tls.h"

namespace kvx::comm::hartip {
namespace {

using test::Bytes;
using test::eventually;
using namespace std::chrono_literals;

constexpr const char* kKeyHex = "7a3f19c2e4b5a6d7081920aabbccddee";
constexpr const char* kIdentity = "ddhost-test";

// Reads the text two characters at a time with std::stoi in base 16, so "0a1b" gives {0x0a, 0x1b};
// the i + 1 < size bound drops a trailing odd digit, and a pair with no leading hex digit makes
// std::stoi throw.
std::vector<uint8_t> keyBytes(std::string_view hex) {
    std::vector<uint8_t> k;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        k.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return k;
}
// The identity and key our client and server use, the same ones the openssl children get as
// -psk_identity and -psk, so both sides of every mixed test agree.
tls::Psk testPsk() { return tls::Psk(kIdentity, keyBytes(kKeyHex)); }

// A child process with its standard input and output (and error) on pipes; killed at the end.
class Child {
public:
    // Forks, and in the child puts the read end of one pipe on standard input and the write end of
    // the other on standard output before exec; if exec fails the child leaves with status 127
    // rather than running on inside the test. If a pipe can't be made, pid_ and both descriptors
    // stay -1 and the destructor does nothing.
    explicit Child(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);  // s_client's notes on standard error would mix with the bytes
            ::close(in[1]);
            ::close(out[0]);
            // Built from data() of the strings in args, which stay alive in the child until execvp
            // replaces it; the list must end with a null pointer.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only the write end of the child's input and the read end of its output,
        // having closed the other two ends above.
        stdin_ = in[1];
        stdout_ = out[0];
    }
    // Closes the pipes, then kills and reaps the child, so an s_server still waiting or an
    // s_client that hasn't exited never outlives its test case and leaves no zombie.
    ~Child() {
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void write(std::span<const uint8_t> bytes) {
        // A short write fails the test; being a fatal assertion in a void member, it returns only
        // from this method.
        ASSERT_EQ(::write(stdin_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads the output until `done` holds of it, for at most `limit`.
    bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 10s) {
        // The predicate sees all output gathered so far, not just the newest bytes; each pass
        // polls for at most the time left until the deadline.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(output)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{stdout_, POLLIN, 0};
            // A poll timeout or interruption loops back, where the deadline is checked again.
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            // End of file (the child closed its output) or a read error ends the wait, with one
            // last check of what was gathered.
            if (n <= 0) return done(output);
            output.append(buffer, size_t(n));
        }
        return true;
    }
    // Never cleared, so callers search it from the start, and text read while waiting for one
    // thing is still there for the next.
    std::string output;

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
};

// The port `openssl s_server` listens on, from its "ACCEPT 127.0.0.1:PORT" line.
uint16_t acceptPort(Child& server) {
    // Waits for a complete "ACCEPT" line, with its newline, so the port digits can't be cut short
    // by a read that ends mid-line.
    const bool seen = server.readUntil([](const std::string& o) {
        const size_t at = o.find("ACCEPT ");
        return at != std::string::npos && o.find('\n', at) != std::string::npos;
    });
    if (!seen) return 0;
    const size_t at = server.output.find("ACCEPT ");
    const size_t colon = server.output.rfind(':', server.output.find('\n', at));
    return uint16_t(std::stoi(server.output.substr(colon + 1)));
}

int connectedSocket(Protocol protocol, uint16_t port) {
    // For UDP, connect only fixes the peer, so later reads and writes on the descriptor go to and
    // come from the server alone.
    const int fd = ::socket(AF_INET, protocol == Protocol::Udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // A 200 ms receive timeout keeps blocking reads on the socket from waiting forever.
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Returns the first chunk of application data only (up to 1024 bytes), so the expected answer must
// arrive in one read; any status other than WouldBlock, or the deadline, yields an empty string.
std::string readSome(tls::ClientChannel& channel, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::array<uint8_t, 1024> buffer{};
    while (std::chrono::steady_clock::now() < end) {
        auto r = channel.read(buffer);
        if (r.status == tls::ClientChannel::Read::Data) return std::string(buffer.begin(), buffer.begin() + r.size);
        if (r.status != tls::ClientChannel::Read::WouldBlock) return {};
    }
    return {};
}

// Our client's handshake and records against OpenSSL's server, which starts TLS at once.
TEST(SecureChannel, OurClientAgainstOpensslServer) {
    // serverCipher is both what s_server may use and the name our channel must report, so limiting
    // the server to one suite decides which of our client's offers is chosen.
    struct Case {
        const char* name;
        Protocol protocol;
        const char* serverCipher;  // what the server allows
        const char* expectedVersion;
    };
    const Case cases[] = {
        {"TLS, first suite", Protocol::Tcp, "PSK-AES128-GCM-SHA256", "TLSv1.2"},
        {"TLS, third suite", Protocol::Tcp, "PSK-AES128-CBC-SHA256", "TLSv1.2"},
        {"DTLS, second suite", Protocol::Udp, "PSK-AES128-CCM", "DTLSv1.2"},
        {"DTLS, first suite", Protocol::Udp, "PSK-AES128-GCM-SHA256", "DTLSv1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool udp = c.protocol == Protocol::Udp;
        // -nocert because only pre-shared keys are used; port 0 lets the system pick, read back by
        // acceptPort; -naccept 1 has the server exit after one connection.
        Child server({"openssl", "s_server", "-nocert", udp ? "-dtls1_2" : "-tls1_2", "-psk", kKeyHex, "-psk_identity",
                      kIdentity, "-cipher", c.serverCipher, "-accept", "127.0.0.1:0", "-naccept", "1"});
        const uint16_t port = acceptPort(server);
        ASSERT_NE(port, 0) << server.output;
        const int fd = connectedSocket(c.protocol, port);
        ASSERT_GE(fd, 0);
        // Default options; the third argument is the key both sides share.
        auto channel = tls::ClientChannel::handshake(fd, c.protocol, testPsk(), {});
        ASSERT_TRUE(channel.ok()) << channel.error() << "\n" << server.output;
        EXPECT_EQ((*channel)->cipher(), c.serverCipher);
        EXPECT_EQ((*channel)->version(), c.expectedVersion);
        const std::string hello = "from our client\n";
        EXPECT_EQ((*channel)->write({reinterpret_cast<const uint8_t*>(hello.data()), hello.size()}), "");
        // Application data s_server receives is printed on its standard output, so our client's
        // text shows up in server.output.
        EXPECT_TRUE(server.readUntil([&](const std::string& o) { return o.find(hello) != std::string::npos; }))
            << server.output;
        const std::string answer = "from openssl\n";
        // Text written to s_server's standard input goes to our client as application data.
        server.write({reinterpret_cast<const uint8_t*>(answer.data()), answer.size()});
        EXPECT_EQ(readSome(**channel), answer);
        (*channel)->shutdown();
        ::close(fd);
    }
}

TEST(SecureChannel, WrongKeyFailsTheHandshakeWithoutNamingIt) {
    // Same identity, different key: the handshake must fail, and its error text must be non-empty
    // and carry neither key's hex.
    const std::string otherKey = "00112233445566778899aabbccddeeff";
    struct Case {
        const char* name;
        Protocol protocol;
        tls::Psk psk;
    };
    const Case cases[] = {
        {"TLS, wrong key", Protocol::Tcp, tls::Psk(kIdentity, keyBytes(otherKey))},
        {"DTLS, wrong key", Protocol::Udp, tls::Psk(kIdentity, keyBytes(otherKey))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool udp = c.protocol == Protocol::Udp;
        Child server({"openssl", "s_server", "-nocert", udp ? "-dtls1_2" : "-tls1_2", "-psk", kKeyHex, "-psk_identity",
                      kIdentity, "-accept", "127.0.0.1:0", "-naccept", "1"});
        const uint16_t port = acceptPort(server);
        ASSERT_NE(port, 0) << server.output;
        const int fd = connectedSocket(c.protocol, port);
        tls::ClientChannel::Options options;
        // Caps the wait for the failing handshake at 3 seconds.
        options.handshakeTimeout = 3s;
        auto channel = tls::ClientChannel::handshake(fd, c.protocol, c.psk, options);
        ::close(fd);
        ASSERT_FALSE(channel.ok());
        EXPECT_EQ(channel.error().find(otherKey), std::string::npos);
        EXPECT_EQ(channel.error().find(kKeyHex), std::string::npos);
        EXPECT_FALSE(channel.error().empty());
    }
}

// Port 0 lets the system pick, read back through port(); setting psk makes the server secured.
// Callers then change allowPlain, secureAtOnce, psk and other fields per test.
ServerOptions secureServer(test::TestDevice& device) {
    ServerOptions o;
    o.port = 0;
    o.ownsAddress = device.filter();
    o.psk = testPsk();
    return o;
}

// OpenSSL's client against our server: TCP with TLS at once (the test entry), UDP with DTLS (our
// server needs no plain initiate before the cookie exchange). The HART-IP bytes go in raw.
TEST(SecureChannel, OpensslClientAgainstOurServer) {
    test::TestDevice device;
    ServerOptions o = secureServer(device);
    // TCP sessions start TLS immediately with no plain initiate, which s_client needs since it
    // starts with its handshake. One server serves all cases below.
    o.secureAtOnce = true;
    auto server = ServerThread::start(o, device.handler());
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string port = "127.0.0.1:" + std::to_string((*server)->port());
    struct Case {
        const char* name;
        bool udp;
        const char* clientCipher;
        Bytes request;
        uint8_t id;
    };
    const Bytes initiate = [] {
        // The version byte is overwritten with kSecureVersion because the message travels inside
        // the secure channel.
        Bytes m = test::message(MessageType::Request, MessageId::SessionInitiate, 5, {1, 0, 0, 0x75, 0x30});
        m[0] = kSecureVersion;
        return m;
    }();
    const Bytes keepAlive = [] {
        Bytes m = test::message(MessageType::Request, MessageId::KeepAlive, 6);
        m[0] = kSecureVersion;
        return m;
    }();
    // id is the message-id byte expected back at offset 2: the initiate's for the TCP cases, the
    // keep-alive's for the DTLS case, whose session the handshake alone opened.
    const Case cases[] = {
        {"TLS: session initiate", false, "PSK-AES128-GCM-SHA256:PSK-AES128-CCM:PSK-AES128-CBC-SHA256", initiate, 0},
        {"TLS, CBC only: session initiate", false, "PSK-AES128-CBC-SHA256", initiate, 0},
        {"DTLS: keep-alive of the session the handshake opened", true, "PSK-AES128-CCM", keepAlive, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child client({"openssl", "s_client", c.udp ? "-dtls1_2" : "-tls1_2", "-connect", port, "-psk", kKeyHex,
                      "-psk_identity", kIdentity, "-cipher", c.clientCipher, "-quiet"});
        // s_client says nothing when quiet: wait for the session on our side.
        if (c.udp)
            ASSERT_TRUE(eventually([&] { return (*server)->sessionCount() == 1; }, 10s));
        else
            std::this_thread::sleep_for(500ms);
        client.write(c.request);
        // Waits only for a full header; the reply bytes come raw from s_client's standard output.
        ASSERT_TRUE(client.readUntil([](const std::string& o) { return o.size() >= kHeaderSize; })) << client.output;
        const std::string& r = client.output;
        EXPECT_EQ(uint8_t(r[0]), kSecureVersion);
        EXPECT_EQ(uint8_t(r[1]), uint8_t(MessageType::Response));
        EXPECT_EQ(uint8_t(r[2]), c.id);
        EXPECT_EQ(uint8_t(r[3]), 0);  // status
        // Byte 5 of the reply must echo byte 5 of the request.
        EXPECT_EQ(uint8_t(r[5]), c.request[5]);
    }
}

// Our client and server: a secure session over TCP and UDP, refused ones with their reasons.
class SecureSession : public ::testing::TestWithParam<Protocol> {
protected:
    // Replaces server_, so in a looping test each case gets a fresh server and the previous one is
    // destroyed; device_ is shared by all of them.
    void start(ServerOptions o) {
        auto s = ServerThread::start(std::move(o), device_.handler());
        ASSERT_TRUE(s.ok()) << s.error();
        server_ = std::move(s).value();
    }
    // With psk empty the client opens a plain session; the short reply timeout keeps failing cases
    // quick.
    ClientOptions client(std::optional<tls::Psk> psk) {
        ClientOptions o;
        o.protocol = GetParam();
        o.port = server_->port();
        o.replyTimeout = 500ms;
        o.connectTimeout = 3000ms;
        o.psk = std::move(psk);
        return o;
    }
    test::TestDevice device_;
    std::unique_ptr<ServerThread> server_;
};

TEST_P(SecureSession, TransactsInsideTheSecureChannel) {
    start(secureServer(device_));
    auto c = HartIpClient::open(client(testPsk()));
    ASSERT_TRUE(c.ok()) << c.error().text();
    auto& session = **c;
    EXPECT_TRUE(session.secure());
    // With our client and our server on both ends, this suite is the one they settle on.
    EXPECT_EQ(session.cipher(), "PSK-AES128-GCM-SHA256");
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 1; }));
    for (int i = 0; i < 3; ++i) {
        // Three rounds of command 0 at polling address 0, each reply decoded as the device's
        // identity, show that repeated records pass through the channel.
        auto reply = session.transact(Frame::request(Address::polling(0), 0));
        ASSERT_TRUE(reply.ok()) << reply.error().text();
        auto id = decodeIdentity(reply->payload());
        ASSERT_TRUE(id.ok());
        EXPECT_EQ(id->deviceId, test::kDeviceId);
    }
    EXPECT_TRUE(session.keepAlive().ok());
    session.close();
    // Closing from the client side must remove the session on the server.
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 0; }));
}

TEST_P(SecureSession, RefusedSessionsSayWhyAndLeaveNothing) {
    struct Case {
        const char* name;
        bool serverSecured;
        bool allowPlain;
        std::optional<tls::Psk> clientPsk;
        std::optional<TransportErrorCode> error;  // nullopt: the session opens
        // Compared with the error's status field; the two handshake-failure cases expect 0.
        uint8_t status;
    };
    const Case cases[] = {
        {"plain client, secured device", true, false, std::nullopt, TransportErrorCode::SessionRefused, 14},
        {"plain client, device allowing plain sessions", true, true, std::nullopt, std::nullopt, 0},
        {"secure client, device without keys", false, false, testPsk(), TransportErrorCode::SessionRefused, 9},
        {"wrong key", true, false, tls::Psk(kIdentity, keyBytes("0123456789abcdef0123456789abcdef")),
         TransportErrorCode::HandshakeFailed, 0},
        {"wrong identity", true, false, tls::Psk("intruder", keyBytes(kKeyHex)), TransportErrorCode::HandshakeFailed,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions o = secureServer(device_);
        // A server without keys, which a secure client must be refused by.
        if (!c.serverSecured) o.psk.reset();
        o.allowPlain = c.allowPlain;
        // Keeps the server's wait for a session initiate short in each case.
        o.initiateTimeout = 500ms;
        start(o);
        auto opened = HartIpClient::open(client(c.clientPsk));
        if (!c.error) {
            ASSERT_TRUE(opened.ok()) << opened.error().text();
            // Allowed plain sessions stay plain: the client had no key.
            EXPECT_FALSE((*opened)->secure());
            continue;
        }
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().code, *c.error) << opened.error().text();
        EXPECT_EQ(opened.error().status, c.status);
        EXPECT_EQ(opened.error().text().find(kKeyHex), std::string::npos);
        EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 0; }));
        // Nothing of the client is left, not even a half-done DTLS handshake.
        EXPECT_TRUE(eventually([&] { return server_->secureChannelCount() == 0; }, 5s));
        // device_ is shared, so this also shows no earlier case reached the device.
        EXPECT_TRUE(device_.sequences().empty());
    }
}

TEST_P(SecureSession, AuditLogRecordsEachSessionNewestFirst) {
    ServerOptions o = secureServer(device_);
    o.allowPlain = true;
    uint16_t changes = 7;
    // Read by reference, so sessions starting after changes becomes 8 record 8: the plain session
    // starts at 7 and ends after the change.
    o.configChangeCounter = [&changes] { return changes; };
    // Records kept from before (a restart): the oldest of 128 + 1 goes.
    for (uint32_t i = 0; i < kAuditLogRecords; ++i) o.auditLog.push_back(SessionRecord{.connectTime = 1000 + i});
    std::vector<SessionRecord> kept;
    // Keeps the latest copy of the log the server hands out.
    o.onAuditLog = [&kept](const std::vector<SessionRecord>& log) { kept = log; };
    start(o);
    {
        auto plain = HartIpClient::open(client(std::nullopt));
        ASSERT_TRUE(plain.ok()) << plain.error().text();
        // Two transactions, so the plain session's record should show two sent frames and two
        // acknowledgements.
        ASSERT_TRUE((*plain)->transact(Frame::request(Address::polling(0), 0)).ok());
        ASSERT_TRUE((*plain)->transact(Frame::request(test::testAddress(), 13)).ok());
        changes = 8;
    }
    {
        // A secure session its client closes leaves its own record and no other.
        auto earlier = HartIpClient::open(client(testPsk()));
        ASSERT_TRUE(earlier.ok()) << earlier.error().text();
        ASSERT_TRUE((*earlier)->transact(Frame::request(Address::polling(0), 0)).ok());
    }
    // Waits until both earlier sessions and their secure channels are gone, so their records are
    // final before the log is read.
    EXPECT_TRUE(eventually([&] { return server_->sessionCount() == 0 && server_->secureChannelCount() == 0; }));
    auto secure = HartIpClient::open(client(testPsk()));
    ASSERT_TRUE(secure.ok()) << secure.error().text();
    auto log = (*secure)->readAuditLog();
    ASSERT_TRUE(log.ok()) << log.error().text();
    // Still exactly kAuditLogRecords: three sessions added records, so the three oldest kept ones
    // (connect times 1000, 1001, 1002) were dropped. Newest first, entries 0 to 2 are this
    // session, the earlier secure one and the plain one.
    ASSERT_EQ(log->size(), kAuditLogRecords);
    const SessionRecord& now = (*log)[0];
    EXPECT_EQ(now.disconnectTime, 0u);
    EXPECT_EQ(now.status, 0);  // secure, nothing written, still open
    EXPECT_EQ(now.clientPort, (*secure)->localPort());
    EXPECT_EQ(now.serverPort, server_->port());
    EXPECT_EQ(now.configChangesAtStart, 8);
    const SessionRecord& secured = (*log)[1];
    EXPECT_EQ(secured.status, 0);  // secure, nothing written, closed, not aborted
    EXPECT_NE(secured.disconnectTime, 0u);
    EXPECT_EQ(secured.stxCount, 1u);
    const SessionRecord& before = (*log)[2];
    EXPECT_EQ(before.status, kSessionInsecure);  // closed, not aborted
    EXPECT_GE(before.disconnectTime, before.connectTime);
    EXPECT_EQ(before.stxCount, 2u);
    EXPECT_EQ(before.ackCount, 2u);
    EXPECT_EQ(before.configChangesAtStart, 7);
    EXPECT_EQ(before.configChangesAtEnd, 8);
    EXPECT_EQ((*log)[3].connectTime, 1000u + kAuditLogRecords - 1);
    // Entry 3 is the newest kept old record, 1000 + N - 1; the last is 1003, for 125 old records
    // plus 3 new ones.
    EXPECT_EQ(log->back().connectTime, 1003u);  // 1000 to 1002 made room for the later sessions' records
    ASSERT_EQ(kept.size(), kAuditLogRecords);
    // The copy handed to onAuditLog holds as many records, with the closed secure session's record
    // last.
    EXPECT_EQ(kept.back(), secured);
}

// Runs the tool through the shell with standard error dropped and returns all its standard output;
// if popen fails the result is empty. KVX_TSHARK, when defined, replaces the default path.
std::string tshark(const std::string& arguments) {
    std::string tool = "/usr/bin/tshark";
#ifdef KVX_TSHARK
    tool = KVX_TSHARK;
#endif
    std::string out;
    if (FILE* p = ::popen((tool + " " + arguments + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// What the wire shows of a secure session: after the plain initiate only TLS or DTLS records,
// no HART frame; with the session's key log tshark reads the HART-IP messages inside.
TEST_P(SecureSession, CaptureShowsRecordsOnlyAndTheKeyLogOpensThem) {
    if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "no tshark";
    start(secureServer(device_));
    // Named per process so concurrent runs don't share files; removed only if the test passes.
    const auto dir = std::filesystem::temp_directory_path() / ("kvx-secure-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string pcap = (dir / "secure.pcap").string(), keylog = (dir / "keys.log").string();
    {
        ClientOptions o = client(testPsk());
        auto capture = Capture::open(pcap);
        ASSERT_TRUE(capture.ok()) << capture.error();
        o.capture = *capture;
        o.keylogFile = keylog;
        // The client is destroyed when this scope ends, before tshark reads the capture and the
        // key log.
        auto c = HartIpClient::open(o);
        ASSERT_TRUE(c.ok()) << c.error().text();
        ASSERT_TRUE((*c)->transact(Frame::request(Address::polling(0), 0)).ok());
        ASSERT_TRUE((*c)->transact(Frame::request(test::testAddress(), 13)).ok());
    }
    const bool udp = GetParam() == Protocol::Udp;
    const std::string port = std::to_string(server_->port());
    const std::string records = udp ? "dtls" : "tls";
    // "-d" tells tshark to decode the server port as TLS or DTLS records; asHartIp decodes the
    // same port as HART-IP messages instead.
    const std::string asRecords = " -d " + std::string(udp ? "udp" : "tcp") + ".port==" + port + "," + records;
    const std::string asHartIp = " -d " + std::string(udp ? "udp" : "tcp") + ".port==" + port + ",hart_ip";
    // In clear: the initiate and its answer only.
    EXPECT_EQ(tshark("-r " + pcap + asHartIp + " -Y hart_ip.pt.command -T fields -e frame.number"), "");
    // Records: the handshake and the application data.
    const std::string types = tshark("-r " + pcap + asRecords + " -T fields -e " + records + ".record.content_type");
    // Record content types 22 (handshake) and 23 (application data) must both appear in the field
    // list tshark prints.
    EXPECT_NE(types.find("22"), std::string::npos) << types;
    EXPECT_NE(types.find("23"), std::string::npos) << types;
    std::ifstream keys(keylog);
    const std::string keyText((std::istreambuf_iterator<char>(keys)), std::istreambuf_iterator<char>());
    // The key log must hold session secrets in the NSS key log format but never the pre-shared key
    // itself.
    EXPECT_NE(keyText.find("CLIENT_RANDOM "), std::string::npos);
    EXPECT_EQ(keyText.find(kKeyHex), std::string::npos);
    // With the key log tshark decrypts the records: the HART-IP version-2 messages inside, the
    // requests and replies of commands 0 and 13.
    const std::string inside =
        tshark("-r " + pcap + asRecords + " -o tls.keylog_file:" + keylog + " -T fields -e data.data");
    std::set<std::pair<int, int>> seen;  // message type, command
    std::istringstream lines(inside);
    for (std::string line; std::getline(lines, line);) {
        Bytes bytes;
        // Each line is turned back into bytes the same way keyBytes does it.
        for (size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
        auto header = decodeHeader(bytes, kSecureVersion);
        // Only token-passing messages carry HART frames; the initiate and other messages are
        // skipped.
        if (!header || header->id != MessageId::TokenPassingPdu) continue;
        auto frame = decodeFrame(std::span<const uint8_t>(bytes).subspan(kHeaderSize));
        if (frame) seen.insert({int(header->type), frame->frame.command});
    }
    // A request and a response (message types 0 and 1) for each of commands 0 and 13, and nothing
    // else.
    const std::set<std::pair<int, int>> expected{{0, 0}, {1, 0}, {0, 13}, {1, 13}};
    EXPECT_EQ(seen, expected) << inside;
    // On failure the directory is kept so the capture and key log can be inspected.
    if (!HasFailure()) std::filesystem::remove_all(dir);
}

// Runs every SecureSession test over both TCP and UDP, named after the transport.
INSTANTIATE_TEST_SUITE_P(Transports, SecureSession, ::testing::Values(Protocol::Tcp, Protocol::Udp),
                         [](const auto& info) { return std::string(comm::describe(info.param)); });

TEST(DeviceUrl, SchemesNameTheTransportAndWhetherItIsSecure) {
    struct Case {
        const char* url;
        bool withKey;
        std::optional<Protocol> protocol;  // nullopt: refused
        const char* host;
        uint16_t port;
    };
    // The scheme fixes the transport and whether a key is required: a secure scheme without a key,
    // or a plain one with a key, is refused, as are ports 0 and 65536 and unknown schemes. A
    // bracketed IPv6 host comes back without brackets, a trailing slash is allowed, and an omitted
    // port becomes kDefaultPort.
    const Case cases[] = {
        {"hartip://10.0.0.5", false, Protocol::Udp, "10.0.0.5", kDefaultPort},
        {"hartip+tcp://10.0.0.5:20004", false, Protocol::Tcp, "10.0.0.5", 20004},
        {"hartip+tls://gw.plant:5094", true, Protocol::Tcp, "gw.plant", 5094},
        {"hartip+dtls://[::1]:6000/", true, Protocol::Udp, "::1", 6000},
        {"hartip+tls://gw.plant", false, std::nullopt, "", 0},  // no key
        {"hartip://10.0.0.5", true, std::nullopt, "", 0},       // a key for a plain session
        {"hartip+dtls://h:0", true, std::nullopt, "", 0},
        {"hartip+dtls://h:65536", true, std::nullopt, "", 0},
        {"hartips://h", true, std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto o = optionsForUrl(c.url, c.withKey ? std::optional(testPsk()) : std::nullopt);
        ASSERT_EQ(o.ok(), c.protocol.has_value());
        if (!o) continue;
        EXPECT_EQ(o->protocol, *c.protocol);
        EXPECT_EQ(o->host, c.host);
        EXPECT_EQ(o->port, c.port);
        EXPECT_EQ(o->psk.has_value(), c.withKey);
    }
}

TEST(KeyFile, ReadsIdentityAndKeyAndRefusesWhatIsWrong) {
    const auto dir = std::filesystem::temp_directory_path() / ("kvx-keyfile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = std::string("identity=") + kIdentity + "\nkey=" + kKeyHex + "\n";
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        const char* reason;  // empty: read
    };
    // Owner-only modes 0600 and 0400 are read; any group or other read bit is refused. Key
    // lengths: 30 hex digits make 15 bytes and 130 make 65, both outside the 16 to 64 allowed.
    const Case cases[] = {
        {"good", good, 0600, ""},
        {"CR LF lines", std::string("identity=") + kIdentity + "\r\nkey=" + kKeyHex + "\r\n", 0400, ""},
        {"group may read", good, 0640, "may be read by its group or others"},
        {"others may read", good, 0604, "may be read by its group or others"},
        {"key of 15 bytes", "identity=a\nkey=000102030405060708090a0b0c0d0e\n", 0600, "16 to 64 bytes"},
        {"key of 65 bytes", "identity=a\nkey=" + std::string(130, 'a') + "\n", 0600, "16 to 64 bytes"},
        {"not hex", "identity=a\nkey=zz0102030405060708090a0b0c0d0e0f\n", 0600, "not a hex digit"},
        {"no identity", std::string("key=") + kKeyHex + "\n", 0600, "no identity= line"},
        {"identity with a space", std::string("identity=a b\nkey=") + kKeyHex + "\n", 0600, "no spaces"},
        {"unknown line", good + "user=x\n", 0600, "expected identity=... or key=..."},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file in the directory, named k1, k2 and so on.
        const std::string path = (dir / ("k" + std::to_string(++n))).string();
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // chmod and the read.
        std::ofstream(path) << c.text;
        ::chmod(path.c_str(), c.mode);
        auto psk = tls::readPskFile(path);
        if (std::string_view(c.reason).empty()) {
            ASSERT_TRUE(psk.ok()) << psk.error();
            EXPECT_EQ(psk->identity, kIdentity);
            EXPECT_EQ(psk->key, keyBytes(kKeyHex));
        } else {
            ASSERT_FALSE(psk.ok());
            // The reason need only appear within the error text, and no error may echo the key's
            // hex.
            EXPECT_NE(psk.error().find(c.reason), std::string::npos) << psk.error();
            EXPECT_EQ(psk.error().find(kKeyHex), std::string::npos);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvx::comm::hartip
