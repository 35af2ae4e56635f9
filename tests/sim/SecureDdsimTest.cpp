// A secured ddsim as a real process: sessions over TLS and DTLS with the key, and the sessions it
// refuses (plain clients, a wrong key or identity, a key file others may read), each with its
// reason; and ddsim's audit log read over a secure session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "comm/Encoding.h"
#include "comm/HartIpClient.h"
#include "comm/Tls.h"
#include "tests/sim/SimSupport.h"

namespace kvx::sim::test {
namespace {

namespace fs = std::filesystem;
using comm::Address;
using comm::Frame;
using comm::Protocol;
using comm::TransportErrorCode;
using comm::hartip::ClientOptions;
using comm::hartip::HartIpClient;

// The key file's key in hex, 48 digits or 24 bytes, inside the 16 to 64 bytes ddsim accepts; the
// tests also check that this text never shows up in a client's error or in ddsim's standard error.
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff0011223344556677";
constexpr const char* kIdentity = "commissioning-pc";

// Named by process id, so test processes running side by side never share key files;
// create_directories does nothing when the folder is already there, so each call returns the same
// folder.
fs::path Folder() {
    const fs::path dir = fs::temp_directory_path() / ("kvx-ddsim-secure-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Writes an identity line and a key line, then sets the file's mode; the mode matters because
// ddsim refuses a key file its group or others may read, as the start cases below check.
std::string KeyFile(const std::string& name, mode_t mode, const std::string& identity = kIdentity,
                    const std::string& key = kKeyHex) {
    const std::string path = (Folder() / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before chmod and before ddsim reads it.
    std::ofstream(path) << "identity=" << identity << "\nkey=" << key << "\n";
    ::chmod(path.c_str(), mode);
    return path;
}

// On a read failure this records a test failure but still returns an empty Psk, so the case tables
// below can be built either way.
comm::tls::Psk Key(const std::string& path) {
    auto psk = comm::tls::readPskFile(path);
    EXPECT_TRUE(psk.ok()) << psk.error();
    return psk.ok() ? psk.value() : comm::tls::Psk{};
}

// A psk of nullopt makes a plain client; the short reply timeout bounds how long each refused case
// can wait.
ClientOptions Client(Protocol protocol, uint16_t port, std::optional<comm::tls::Psk> psk) {
    ClientOptions o;
    o.protocol = protocol;
    o.port = port;
    o.replyTimeout = std::chrono::milliseconds(500);
    o.psk = std::move(psk);
    return o;
}

// Instantiated below with Tcp and Udp, so each test runs once over TLS and once over DTLS.
class SecureDdsim : public ::testing::TestWithParam<Protocol> {};

TEST_P(SecureDdsim, ServesTheKeyAndRefusesTheRest) {
    const std::string key = KeyFile("device.key", 0600);
    Ddsim sim({"--psk", key, "--steady"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    EXPECT_NE(sim.listenLine.find("secured"), std::string::npos) << sim.listenLine;

    // error is nullopt for a session that must open; status is the value expected on the refusal,
    // 14 for a plain client and 0 for failed handshakes.
    struct Case {
        const char* name;
        std::optional<comm::tls::Psk> psk;
        std::optional<TransportErrorCode> error;
        uint8_t status;
    };
    // The last case reopens with the right key, to show the refused sessions leave ddsim able to
    // serve.
    const Case cases[] = {
        {"the key", Key(key), std::nullopt, 0},
        {"plain client", std::nullopt, TransportErrorCode::SessionRefused, 14},
        {"wrong key", Key(KeyFile("wrong.key", 0600, kIdentity, std::string(32, 'a'))),
         TransportErrorCode::HandshakeFailed, 0},
        {"wrong identity", Key(KeyFile("who.key", 0600, "someone-else")), TransportErrorCode::HandshakeFailed, 0},
        {"the key again: nothing of the refused ones is in the way", Key(key), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = HartIpClient::open(Client(GetParam(), sim.port, c.psk));
        if (!c.error) {
            ASSERT_TRUE(client.ok()) << client.error().text();
            EXPECT_TRUE((*client)->secure());
            // A request to polling address 0 with command 0; a secure session must get response
            // code 0.
            auto reply = (*client)->transact(Frame::request(Address::polling(0), 0));
            ASSERT_TRUE(reply.ok()) << reply.error().text();
            EXPECT_EQ(reply->responseCode, 0);
            continue;
        }
        ASSERT_FALSE(client.ok());
        EXPECT_EQ(client.error().code, *c.error) << client.error().text();
        EXPECT_EQ(client.error().status, c.status);
        EXPECT_EQ(client.error().text().find(kKeyHex), std::string::npos);
    }
    // stop sends SIGTERM and returns the exit status, -1 if ddsim did not end in time; 0 means it
    // shut down normally.
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(sim.errors().find(kKeyHex), std::string::npos);
}

TEST_P(SecureDdsim, AllowPlainServesBothAndTheAuditLogTellsThemApart) {
    // Mode 0400, read by the owner only, is accepted just like 0600.
    const std::string key = KeyFile("commissioning.key", 0400);
    Ddsim sim({"--psk", key, "--allow-plain", "--steady"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    {
        // The block ends the plain client's lifetime before the secure client opens.
        auto plain = HartIpClient::open(Client(GetParam(), sim.port, std::nullopt));
        ASSERT_TRUE(plain.ok()) << plain.error().text();
        EXPECT_FALSE((*plain)->secure());
        ASSERT_TRUE((*plain)->transact(Frame::request(Address::polling(0), 0)).ok());
    }
    auto secure = HartIpClient::open(Client(GetParam(), sim.port, Key(key)));
    ASSERT_TRUE(secure.ok()) << secure.error().text();
    auto log = (*secure)->readAuditLog();
    ASSERT_TRUE(log.ok()) << log.error().text();
    ASSERT_GE(log->size(), 2u);
    // Entry 0 is the current secure session and entry 1 the earlier plain one, so only entry 1
    // carries the insecure bit; its stxCount of 1 is the single request above.
    EXPECT_EQ((*log)[0].status & comm::hartip::kSessionInsecure, 0);
    EXPECT_EQ((*log)[1].status & comm::hartip::kSessionInsecure, comm::hartip::kSessionInsecure);
    EXPECT_EQ((*log)[1].stxCount, 1u);
}

// A session that writes is recorded as one; the records survive a restart in the state file.
TEST(SecureDdsimAudit, RecordsAWritingSessionAndKeepsItAcrossARestart) {
    const std::string key = KeyFile("audit.key", 0600);
    const std::string state = (Folder() / "audit-state.json").string();
    // Removing the state file first makes the log start empty, which is why exactly two records
    // are expected after the restart.
    fs::remove(state);
    uint16_t clientPort = 0;
    {
        Ddsim sim({"--psk", key, "--state", state, "--steady"});
        ASSERT_TRUE(sim.started()) << sim.errors();
        auto client = HartIpClient::open(Client(Protocol::Tcp, sim.port, Key(key)));
        ASSERT_TRUE(client.ok()) << client.error().text();
        // Kept to match against the clientPort of this session's audit record.
        clientPort = (*client)->localPort();
        auto id = (*client)->transact(Frame::request(Address::polling(0), 0));
        ASSERT_TRUE(id.ok());
        // Built from bytes of the command 0 reply: bytes 1 and 2 give the first field (0x12, 0x34
        // give 0x1234), bytes 9 to 11 the 24-bit second field.
        const Address device = Address::unique(uint16_t(id->data[1] << 8 | id->data[2]),
                                               uint32_t(id->data[9] << 16 | id->data[10] << 8 | id->data[11]));
        // The 8-character text packs into the first 6 bytes and the 16-character text into the
        // next 12; bytes 18 to 20 are then set by hand.
        std::array<uint8_t, 21> tagDescriptorDate{};
        ASSERT_TRUE(comm::packAscii("AUDITED ", std::span<uint8_t>(tagDescriptorDate).first(6)).ok());
        ASSERT_TRUE(comm::packAscii("WRITTEN SECURELY", std::span<uint8_t>(tagDescriptorDate).subspan(6, 12)).ok());
        tagDescriptorDate[18] = 1;
        tagDescriptorDate[19] = 2;
        tagDescriptorDate[20] = 124;
        auto written = (*client)->transact(Frame::request(device, 18, tagDescriptorDate));
        ASSERT_TRUE(written.ok()) << written.error().text();
        EXPECT_EQ(written->responseCode, 0);
        (*client)->close();
        EXPECT_EQ(sim.stop(), 0);
    }
    // A second ddsim on the same state file must show the records the first one kept; this time
    // the session runs over UDP.
    Ddsim again({"--psk", key, "--state", state, "--steady"});
    ASSERT_TRUE(again.started()) << again.errors();
    auto client = HartIpClient::open(Client(Protocol::Udp, again.port, Key(key)));
    ASSERT_TRUE(client.ok()) << client.error().text();
    auto log = (*client)->readAuditLog();
    ASSERT_TRUE(log.ok()) << log.error().text();
    ASSERT_EQ(log->size(), 2u);
    const auto& before = (*log)[1];
    EXPECT_EQ(before.clientPort, clientPort);
    // Equal to kSessionWrote alone, so the insecure bit is clear for the TCP session.
    EXPECT_EQ(before.status, comm::hartip::kSessionWrote);  // secure, closed, wrote
    EXPECT_EQ(before.configChangesAtEnd, before.configChangesAtStart + 1);
    // Two requests went through that session: the command 0 read and the write.
    EXPECT_EQ(before.stxCount, 2u);
    EXPECT_NE(before.disconnectTime, 0u);
    // The current session starts at the change count the earlier one ended with.
    EXPECT_EQ((*log)[0].configChangesAtStart, before.configChangesAtEnd);
}

// OpenSSL's own client meets ddsim's DTLS (ddsim needs no plain initiate before the cookie
// exchange): a version-2 keep-alive inside DTLS is answered; with a wrong key nothing is.
TEST(SecureDdsimDtls, OpensslClientGetsItsKeepAliveAnsweredWithTheKeyOnly) {
    const std::string key = KeyFile("openssl.key", 0600);
    Ddsim sim({"--psk", key, "--steady"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    // Pipes 8 bytes into openssl s_client over DTLS 1.2 with the given key in hex; head keeps the
    // first 8 bytes of the reply and od prints each as a space and two hex digits. Any failure,
    // popen's included, gives an empty string.
    const auto run = [&](const std::string& hex) {
        // s_client sends what it reads once the handshake is done and waits on; `timeout` ends it.
        const std::string command =
            "printf '\\002\\000\\002\\000\\000\\006\\000\\010' | timeout 4 openssl "
            "s_client -dtls1_2 -connect 127.0.0.1:" +
            std::to_string(sim.port) + " -psk " + hex + " -psk_identity " + kIdentity +
            " -quiet 2>/dev/null | head -c 8 | od -An -tx1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[256];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    };
    EXPECT_EQ(run(kKeyHex), " 02 01 02 00 00 06 00 08\n");
    // A key of 48 'b' digits fails the handshake, so nothing comes back.
    EXPECT_EQ(run(std::string(48, 'b')), "");
}

// Each instance is named by its protocol's description.
INSTANTIATE_TEST_SUITE_P(Transports, SecureDdsim, ::testing::Values(Protocol::Tcp, Protocol::Udp),
                         [](const auto& info) { return std::string(comm::describe(info.param)); });

// Each case must keep ddsim from starting, make it exit with status 2 and put the given reason,
// never the key, on standard error.
TEST(SecureDdsimStart, RefusesKeyFilesItCannotTrustWithStatus2) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        {"group may read", {"--psk", KeyFile("group.key", 0640)}, "may be read by its group or others"},
        {"others may read", {"--psk", KeyFile("others.key", 0644)}, "may be read by its group or others"},
        {"short key", {"--psk", KeyFile("short.key", 0600, kIdentity, "0011")}, "16 to 64 bytes"},
        {"no such file", {"--psk", (Folder() / "none.key").string()}, "cannot read the key file"},
        {"--allow-plain alone", {"--allow-plain"}, "--allow-plain goes with --psk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor waits up to 20 seconds for a listen line; without one the port stays 0.
        Ddsim sim(c.args);
        EXPECT_FALSE(sim.started());
        EXPECT_EQ(sim.wait(), 2);
        const std::string errors = sim.errors();
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        EXPECT_EQ(errors.find(kKeyHex), std::string::npos);
    }
}

}  // namespace
}  // namespace kvx::sim::test
