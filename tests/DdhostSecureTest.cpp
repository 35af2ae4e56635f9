// ddhost over secure HART-IP sessions (hartip+tls://, hartip+dtls:// with --psk) against a secured
// ddsim as a real process: the device commands work through them; the sessions that cannot be had
// end with their reason and exit status, nothing written and the key never shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Key written into every key file; the tests require that this text never appears in ddhost's or
// ddsim's output.
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff0011223344556677";
// Identity paired with the key; a key file with another identity must fail the handshake.
constexpr const char* kIdentity = "commissioning-pc";

// Each test runs once per scheme parameter, "tls" and "dtls".
class DdhostSecure : public test::DdhostLiveFixture, public ::testing::WithParamInterface<std::string> {
protected:
    DdhostSecure() : DdhostLiveFixture("ddhost-secure") {}
    // Writes identity and key as two lines, then sets the file mode; mode 0644 is what triggers
    // the group-or-others refusal.
    std::string KeyFile(const std::string& name, mode_t mode, const std::string& identity = kIdentity,
                        const std::string& key = kKeyHex) const {
        const std::string path = File(name);
        std::ofstream(path) << "identity=" << identity << "\nkey=" << key << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // The secure URL of the parameter's scheme ("tls" or "dtls").
    static std::string Secure(uint16_t port) { return "hartip+" + GetParam() + "://127.0.0.1:" + std::to_string(port); }
    // The plain URL over the same protocol.
    static std::string Plain(uint16_t port) {
        return (GetParam() == "tls" ? "hartip+tcp://127.0.0.1:" : "hartip://127.0.0.1:") + std::to_string(port);
    }
};

TEST_P(DdhostSecure, IdentifyUploadEditAndAMethodGoThroughTheSecureSession) {
    const std::string key = KeyFile("device.key", 0600);
    sim::test::Ddsim sim({"--psk", key, "--steady"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    // Every command below goes to this URL with the same key file.
    const std::string device = Secure(sim.port);

    auto r = Run({"identify", "--device", device, "--psk", key, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Json::parse(r.out).empty()) << r.out;

    r = Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", device, "--psk", key});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Written to the device: CURROUTPTIMECONST"), std::string::npos) << r.out;

    r = Run({"upload", "--device", device, "--psk", key, "--out", File("now.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_DOUBLE_EQ(Json::parse(test::FileContents(dir_ / "now.json"))["variables"]["CURROUTPTIMECONST"].get<double>(),
                     2.5);

    // Reads device status through command 13 on each call; bit 0x40 is the one the method below
    // must clear after the edit has set it.
    const auto changed = [&] {
        const auto s = Run({"command", "13", "--device", device, "--psk", key, "--json"});
        EXPECT_EQ(s.status, 0) << s.err;
        return (Json::parse(s.out)["device_status"].get<int>() & 0x40) != 0;
    };
    // The edit above left the flag set, so the method has something to reset.
    EXPECT_TRUE(changed());
    std::ofstream(dir_ / "script.json") << "{}";
    r = Run({"run", "reset_config_change_flag", "--script", File("script.json"), "--device", device, "--psk", key});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(changed());

    EXPECT_EQ(sim.stop(), 0);
    // The simulator's own output must not contain the key either.
    EXPECT_EQ(sim.errors().find(kKeyHex), std::string::npos);
}

TEST_P(DdhostSecure, SessionsThatCannotBeHadSayWhyAndWriteNothing) {
    const std::string key = KeyFile("device.key", 0600);
    sim::test::Ddsim secured({"--psk", key, "--steady"});
    ASSERT_TRUE(secured.started()) << secured.errors();
    sim::test::Ddsim plain({"--steady"});
    ASSERT_TRUE(plain.started()) << plain.errors();
    // 32 'a' characters form a well-formed key that does not match; the loop checks this text is
    // never echoed.
    const std::string wrongKey = KeyFile("wrong.key", 0600, kIdentity, std::string(32, 'a'));
    const std::string wrongIdentity = KeyFile("who.key", 0600, "someone-else");
    // Same identity and key, but readable by group and others, so ddhost refuses it before
    // connecting.
    const std::string shared = KeyFile("shared.key", 0644);

    struct Case {
        const char* name;
        std::vector<std::string> device;
        int status;
        const char* says;
    };
    // Status 4 marks sessions that fail at the device; status 2 marks refusals decided from the
    // arguments alone.
    const Case cases[] = {
        {"wrong key", {Secure(secured.port), "--psk", wrongKey}, 4, "the secure handshake failed"},
        {"wrong identity", {Secure(secured.port), "--psk", wrongIdentity}, 4, "the secure handshake failed"},
        {"key file others may read", {Secure(secured.port), "--psk", shared}, 2, "may be read by its group or others"},
        {"plain client, secured device", {Plain(secured.port)}, 4, "the device wants a secure session"},
        {"secure client, plain device", {Secure(plain.port), "--psk", key}, 4, "serves plain sessions only"},
        {"secure URL without a key", {Secure(secured.port)}, 2, "needs --psk FILE"},
        {"key with a plain URL", {Plain(secured.port), "--psk", key}, 2, "--psk is for hartip+tls://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares one output path, so a file left by any case would also fail every
        // later case.
        const fs::path out = dir_ / "out.json";
        std::vector<std::string> args{"upload", "--out", out.string(), "--device"};
        args.insert(args.end(), c.device.begin(), c.device.end());
        const auto r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(kKeyHex), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(std::string(32, 'a')), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(secured.stop(), 0);
    EXPECT_EQ(plain.stop(), 0);
}

TEST_P(DdhostSecure, KeylogWritesTheSessionSecretsAndWarns) {
    const std::string key = KeyFile("device.key", 0600);
    sim::test::Ddsim sim({"--psk", key, "--steady"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    const auto r = Run({"identify", "--device", Secure(sim.port), "--psk", key, "--keylog", File("keys.log")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --keylog"), std::string::npos) << r.err;
    const std::string keylog = test::FileContents(dir_ / "keys.log");
    // NSS key log lines: a label, the client random (64 hex digits), a secret.
    EXPECT_TRUE(keylog.starts_with("CLIENT_RANDOM ") || keylog.find("CLIENT_HANDSHAKE_TRAFFIC_SECRET ") == 0) << keylog;
    // The key log holds session secrets, never the pre-shared key.
    EXPECT_EQ(keylog.find(kKeyHex), std::string::npos);
    // Without --keylog no warning.
    const auto quiet = Run({"identify", "--device", Secure(sim.port), "--psk", key});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("--keylog"), std::string::npos) << quiet.err;
}

TEST_P(DdhostSecure, AuditLogListsTheSessionsNewestFirst) {
    const std::string key = KeyFile("device.key", 0600);
    // --allow-plain lets the same simulator take the plain identify as well as secure sessions.
    sim::test::Ddsim sim({"--psk", key, "--allow-plain", "--steady"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    ASSERT_EQ(Run({"identify", "--device", Plain(sim.port)}).status, 0);
    const auto edit = Run({"edit", "CURROUTPTIMECONST", "3", "--device", Secure(sim.port), "--psk", key});
    ASSERT_EQ(edit.status, 0) << edit.err;

    auto r = Run({"audit-log", "--device", Secure(sim.port), "--psk", key, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json log = Json::parse(r.out);
    // One record per session, each ended one closed by its client: this session, still open; the
    // edit's, secure and writing; the plain identify's.
    ASSERT_EQ(log.size(), 3u) << r.out;
    EXPECT_TRUE(log[0]["disconnected"].is_null()) << r.out;
    EXPECT_TRUE(log[0]["secure"].get<bool>()) << r.out;
    EXPECT_TRUE(log[1]["secure"].get<bool>()) << r.out;
    EXPECT_TRUE(log[1]["wrote"].get<bool>()) << r.out;
    // The edit's session must span at least one configuration change between its start and end.
    EXPECT_LT(log[1]["config_changes_at_start"].get<int>(), log[1]["config_changes_at_end"].get<int>()) << r.out;
    EXPECT_GT(log[1]["requests"].get<int>(), 1) << r.out;
    EXPECT_FALSE(log[2]["secure"].get<bool>()) << r.out;
    EXPECT_FALSE(log[2]["wrote"].get<bool>()) << r.out;
    for (const auto& record : log) {
        EXPECT_EQ(record["client_address"], "127.0.0.1");
        EXPECT_TRUE(record["connected"].get<std::string>().ends_with("Z"));
        EXPECT_FALSE(record["aborted"].get<bool>()) << r.out;
        EXPECT_GT(record["requests"].get<int>(), 0) << r.out;
    }

    // The plain listing adds its own session to the three before it, hence 4 sessions, with its
    // own still open.
    r = Run({"audit-log", "--device", Plain(sim.port)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4 sessions, newest first\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" - open  127.0.0.1 port "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("secure, wrote"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("aborted"), std::string::npos) << r.out;
}

// The name generator turns the parameter into the test-name suffix, so runs appear as …/tls and
// …/dtls.
INSTANTIATE_TEST_SUITE_P(Schemes, DdhostSecure, ::testing::Values("tls", "dtls"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kvx
