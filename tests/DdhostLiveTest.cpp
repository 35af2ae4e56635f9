// ddhost on a live device: ddsim served over HART-IP as a real process, and a small in-test
// HART-IP server answering command 0 the way HART 6 and 7 devices (and other manufacturers') do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "comm/Encoding.h"
#include "comm/HartIpServer.h"
#include "hostapp/session/MethodSession.h"
#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The string given to the base constructor is all this fixture adds; Run, Udp, File and dir_ used
// by the tests below come from DdhostLiveFixture.
class DdhostLive : public test::DdhostLiveFixture {
protected:
    DdhostLive() : DdhostLiveFixture("ddhost-live") {}
};

TEST_F(DdhostLive, IdentifiesTheSimulatedDeviceOverUdpAndTcp) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    // The same identify call has to succeed over the UDP and the TCP scheme, with identical JSON
    // either way.
    for (const std::string scheme : {"hartip://", "hartip+tcp://"}) {
        const auto r = Run({"identify", "--device", scheme + "127.0.0.1:" + std::to_string(sim.port), "--json"});
        ASSERT_EQ(r.status, 0) << scheme << r.err;
        const Json j = Json::parse(r.out);
        EXPECT_EQ(j["manufacturer_id"], 17);
        EXPECT_EQ(j["device_type"], 80);
        EXPECT_EQ(j["matches"], true);
        EXPECT_EQ(j["long_address"].get<std::string>().size(), 10u);
        EXPECT_EQ(j["health"], "good");
        // Thirteen keys in all; a key added to or dropped from the identify JSON fails this count.
        EXPECT_EQ(j.size(), 13u);  // with device_status and health
    }
    // Without --json each code has the name beside it that command 0 gives it.
    const auto identify = Run({"identify", "--device", Udp(sim.port)});
    const auto command = Run({"command", "0", "--device", Udp(sim.port)});
    ASSERT_EQ(identify.status, 0) << identify.err;
    ASSERT_EQ(command.status, 0) << command.err;
    // The regex captures the "number (name)" text that command 0 prints after a field's label,
    // such as "17 (…)"; identify must print exactly that text after a two-space indent and the
    // plain field name.
    for (const std::string name : {"manufacturer_id", "device_type"}) {
        std::smatch named;
        ASSERT_TRUE(std::regex_search(command.out, named, std::regex(name + R"( \(.*\): (\d+ \(.+\))\n)")))
            << command.out;
        EXPECT_NE(identify.out.find("  " + name + ": " + named[1].str() + "\n"), std::string::npos) << named[1] << "\n"
                                                                                                    << identify.out;
    }
}

// A port nobody listens on is named at once (the port unreachable report), and a port that gives
// no answer at all gets the same words once the time is up.
TEST_F(DdhostLive, AWrongUdpPortIsNamedAsSuch) {
    // Bound to an ephemeral loopback port and never read, so datagrams sent there are taken in but
    // never answered.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t length = sizeof at;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const uint16_t silentPort = ntohs(at.sin_port);
    // A port that was free a moment ago: bound, its number taken, closed.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in free{};
    free.sin_family = AF_INET;
    free.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&free), sizeof free), 0);
    length = sizeof free;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&free), &length), 0);
    const uint16_t closedPort = ntohs(free.sin_port);
    ::close(probe);

    // Four attempts of 20 s each would take 80 s: the closed port must not wait for them.
    const auto start = std::chrono::steady_clock::now();
    // The timeout is in milliseconds: 20000 per attempt, so only the unreachable report can end
    // this run in under 20 s.
    auto r = Run({"identify", "--device", Udp(closedPort), "--timeout", "20000"});
    const auto took = std::chrono::steady_clock::now() - start;
    // Exit status 4 is what both the closed and the silent port must give.
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(
        r.err.find("no HART-IP server answered at 127.0.0.1:" + std::to_string(closedPort) + " (is the port right?)"),
        std::string::npos)
        << r.err;
    EXPECT_LT(took, std::chrono::seconds(20)) << r.err;

    // The silent socket is still open here; closing it before this run would turn this case into
    // the closed-port case.
    r = Run({"identify", "--device", Udp(silentPort), "--timeout", "50"});
    ::close(silent);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(
        r.err.find("no HART-IP server answered at 127.0.0.1:" + std::to_string(silentPort) + " (is the port right?)"),
        std::string::npos)
        << r.err;
}

// Command 0 as HART 6 and HART 7 devices answer it, and a device of another manufacturer.
TEST_F(DdhostLive, IdentityOfHart6And7RepliesAndOtherDevices) {
    // length picks the identity layout, manufacturerShown is the expected manufacturer_id in the
    // JSON (null for HART 6), and status is the expected exit code: 0 when the identity fits the
    // description, 5 when it does not.
    struct Case {
        size_t length;
        uint16_t expandedType;
        uint16_t manufacturer;
        Json manufacturerShown;
        int status;
    };
    const Case cases[] = {
        {comm::kIdentityHart6, 0x1150, 17, nullptr, 0},
        {comm::kIdentityHart7, 0x1150, 17, 17, 0},
        {comm::kIdentityHart7, 0x2201, 0x6001, 0x6001, 5},
        {comm::kIdentityHart5, 0x2201, 0x22, 0x22, 5},
    };
    for (const Case& c : cases) {
        comm::Identity id;
        id.expandedDeviceType = c.expandedType;
        // The universal revision follows the layout: the HART 5 length gives 5, the HART 6 length
        // gives 6, anything else 7.
        id.universalRevision = c.length == comm::kIdentityHart5 ? 5 : c.length == comm::kIdentityHart6 ? 6 : 7;
        id.deviceRevision = 5;
        id.deviceId = 0x0A0B0C;
        // The HART 6 and HART 7 fields are filled only for layouts long enough to carry them, so
        // the shorter replies leave them at their defaults.
        if (c.length >= comm::kIdentityHart6) {
            id.responsePreambles = 5;
            id.maxDeviceVariables = 4;
            id.configChangeCounter = 1;
            id.extendedStatus = 0;
        }
        if (c.length >= comm::kIdentityHart7) {
            // Only the HART 7 layout carries a manufacturer code; the HART 6 case still has 17 in
            // its Case, but nothing sets it here.
            id.manufacturerCode = c.manufacturer;
            id.privateLabel = c.manufacturer;
            id.deviceProfile = 1;
        }
        comm::hartip::ServerOptions options;
        // Port 0 lets the system choose a free port, which port() reports after start.
        options.port = 0;
        // The handler captures id by reference, so each case's server answers with that case's
        // identity. Command 0 gets response code 0 and the encoded identity; any other command
        // gets code 64 and no data.
        auto server = comm::hartip::ServerThread::start(options, [&](const comm::Frame& f, const comm::PeerInfo&) {
            std::array<uint8_t, 32> data{};
            // encodeIdentity returns the number of bytes written into the 32-byte buffer, and only
            // those n bytes are sent.
            const size_t n = encodeIdentity(id, data);
            return comm::Answer(comm::Frame::reply(f, f.command == 0 ? 0 : 64, 0,
                                                   std::span<const uint8_t>(data.data(), f.command == 0 ? n : 0)));
        });
        ASSERT_TRUE(server.ok());
        const auto r = Run({"identify", "--device", Udp(server.value()->port()), "--json"});
        EXPECT_EQ(r.status, c.status) << c.length << r.err;
        const Json j = Json::parse(r.out);
        EXPECT_EQ(j["manufacturer_id"], c.manufacturerShown) << c.length;
        // For HART 5 only the low byte of the expanded type is shown: 0x2201 & 0xFF gives 0x01.
        // The other layouts show the whole value.
        EXPECT_EQ(j["device_type"], c.length == comm::kIdentityHart5 ? c.expandedType & 0xFF : c.expandedType);
        EXPECT_EQ(j["device_id"], 0x0A0B0C);
        // matches is true exactly in the cases that exit 0.
        EXPECT_EQ(j["matches"], c.status == 0);
        if (c.status != 0) {
            EXPECT_NE(r.err.find("not this device"), std::string::npos) << r.err;
        }
    }
}

TEST_F(DdhostLive, ADeviceThatDoesNotAnswerIsReportedWithItsOwnStatus) {
    comm::hartip::ServerOptions options;
    options.port = 0;
    auto silent = comm::hartip::ServerThread::start(
        options, [](const comm::Frame&, const comm::PeerInfo&) { return comm::Answer(std::nullopt); });
    ASSERT_TRUE(silent.ok());
    // Poll address 3 and a 50 ms timeout keep the run short, and the error must name both the URL
    // and the polling address.
    const auto r = Run({"identify", "--device", Udp(silent.value()->port()), "--poll", "3", "--timeout", "50"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find(Udp(silent.value()->port())), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("polling address 3"), std::string::npos) << r.err;
    // An unknown scheme is refused with status 2 before any network traffic.
    EXPECT_EQ(Run({"identify", "--device", "telnet://x"}).status, 2);
}

TEST_F(DdhostLive, CommandRepliesDecodedByTheDescription) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    auto r = Run({"command", "13", "--device", Udp(sim.port), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = Json::parse(r.out);
    EXPECT_EQ(j["command"], 13);
    EXPECT_EQ(j["response_code"], 0);
    EXPECT_TRUE(j["fields"]["tag"].is_string());
    // The date field is checked only for its ten-character length.
    EXPECT_EQ(j["fields"]["date"].get<std::string>().size(), 10u);
    // The name=value word is passed into the command 174 request, and the reply must decode to a
    // field named SYSUNITMASSFLOW.
    r = Run({"command", "174", "varIdx11=868", "--device", Udp(sim.port), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    j = Json::parse(r.out);
    EXPECT_TRUE(j["fields"].contains("SYSUNITMASSFLOW")) << r.out;
    r = Run({"command", "174", "varIdx11=868", "--device", Udp(sim.port)});
    EXPECT_NE(r.out.find("SYSUNITMASSFLOW"), std::string::npos) << r.out;
}

TEST_F(DdhostLive, UploadGivesAConfigurationEvenThroughLostReplies) {
    sim::test::Ddsim clean({});
    // This simulator drops a tenth of its replies; the 100 ms timeout below keeps the resulting
    // retries quick.
    sim::test::Ddsim lossy({"--drop", "0.1"});
    ASSERT_TRUE(clean.started() && lossy.started());
    auto r = Run({"upload", "--device", Udp(clean.port), "--out", File("clean.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    // One count: the parameters the progress counted are those the last line names, and with the
    // identity values beside them they are what the file holds.
    std::smatch last, uploaded;
    // Each match is one progress report; the loop keeps the last one, whose done count must equal
    // its total.
    const std::regex progress(R"((\d+)/(\d+) parameters, )");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), progress); it != std::sregex_iterator(); ++it)
        last = *it;
    ASSERT_FALSE(last.empty()) << r.err;
    ASSERT_TRUE(
        std::regex_search(r.out, uploaded, std::regex(R"(Uploaded (\d+) parameters and (\d+) identity values)")))
        << r.out;
    EXPECT_EQ(last[1].str(), last[2].str()) << r.err;
    EXPECT_EQ(uploaded[1].str(), last[2].str()) << r.out << r.err;
    // The uploaded parameters plus the identity values must add up to exactly the entries under
    // "variables" in the written file.
    EXPECT_EQ(std::stoul(uploaded[1].str()) + std::stoul(uploaded[2].str()),
              Json::parse(test::FileContents(dir_ / "clean.json"))["variables"].size())
        << r.out;
    EXPECT_EQ(Run({"dump", "--config", File("clean.json"), "--out", File("dump.json")}).status, 0);
    r = Run({"upload", "--device", Udp(lossy.port), "--out", File("lossy.json"), "--timeout", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Lost replies must not change the result: the lossy upload's file is byte for byte the clean
    // one's.
    EXPECT_EQ(test::FileContents(dir_ / "clean.json"), test::FileContents(dir_ / "lossy.json"));
    // This parameter must never appear in an uploaded configuration.
    EXPECT_EQ(test::FileContents(dir_ / "clean.json").find("HMIACCESSCODE"), std::string::npos);
    // Compare: equal files, then one value changed.
    EXPECT_EQ(Run({"compare", File("clean.json"), File("lossy.json")}).status, 0);
    Json changed = Json::parse(test::FileContents(dir_ / "clean.json"));
    // A single changed value is enough for compare to exit with 1 and name the parameter.
    changed["variables"]["SYSUNITMASSFLOW"] = 7;
    std::ofstream(dir_ / "changed.json") << changed.dump();
    r = Run({"compare", File("clean.json"), File("changed.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("SYSUNITMASSFLOW"), std::string::npos) << r.out;
    // The differences come in menu order, whatever the files' order.
    std::ofstream(dir_ / "a.json") << R"({"variables": {"tag": "A", "CURROUTPTIMECONST": 1.0, "SYSUNITMASSFLOW": 6}})";
    std::ofstream(dir_ / "b.json") << R"({"variables": {"tag": "B", "CURROUTPTIMECONST": 2.0, "SYSUNITMASSFLOW": 7}})";
    r = Run({"compare", File("a.json"), File("b.json")});
    EXPECT_EQ(r.status, 1);
    const size_t unit = r.out.find("UNIT MASS FLOW"), constant = r.out.find("TIME CONSTANT"), tag = r.out.find("TAG");
    // tag != npos together with the ordered comparisons proves all three labels were found,
    // because npos is larger than any real position.
    EXPECT_TRUE(unit < constant && constant < tag && tag != std::string::npos) << r.out;
}

TEST_F(DdhostLive, DownloadWritesWhatDiffersAndRefusesABadFileWhole) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started());
    const std::string device = Udp(sim.port);
    std::ofstream(dir_ / "units.json") << R"({"variables": {"SYSUNITMASSFLOW": 7}})";
    auto r = Run({"download", File("units.json"), "--device", device, "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The dry run counts one parameter to write and writes nothing.
    EXPECT_NE(r.out.find("1 parameter(s) would be written"), std::string::npos) << r.out;
    r = Run({"download", File("units.json"), "--device", device});
    ASSERT_EQ(r.status, 0) << r.err;
    // Written as an edit stores it: its post-edit method ran.
    EXPECT_NE(r.out.find("SYSUNITMASSFLOW (UNIT MASS FLOW) = 7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("post-edit: give_update_notice"), std::string::npos) << r.out;
    r = Run({"compare", File("units.json"), "--device", device});
    EXPECT_EQ(r.status, 1) << r.err;  // the device holds far more than the file
    // SYSUNITMASSFLOW is missing from the differences because the device now holds the 7 just
    // written.
    EXPECT_EQ(r.out.find("SYSUNITMASSFLOW"), std::string::npos) << r.out;
    // A value the description does not allow is found before the first write: nothing is written.
    std::ofstream(dir_ / "refused.json") << R"({"variables": {"SYSUNITMASSFLOW": 6, "SYSUNITMASS": 250}})";
    // SYSUNITMASSFLOW 6 would be a valid write, but the invalid SYSUNITMASS value rejects the
    // whole file first with status 2.
    r = Run({"download", File("refused.json"), "--device", device});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("SYSUNITMASS (UNIT MASS): has no entry 250"), std::string::npos) << r.err;
    r = Run({"compare", File("units.json"), "--device", device});
    // The device still holds 7, so compare against units.json again lists no SYSUNITMASSFLOW
    // difference.
    EXPECT_EQ(r.out.find("SYSUNITMASSFLOW"), std::string::npos) << r.out;
}

// The session that holds a device for a front end that stays, and one that follows it: nothing to
// follow before it connects or after a loss; connected again, the follower reads anew what it read.
TEST_F(DdhostLive, ASessionFollowsTheDeviceAnotherHoldsAcrossALoss) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    const hostapp::SessionRequest request{.component = KVX_COMPONENT_FILE};
    hostapp::DeviceTarget target;
    target.url = Udp(sim.port);
    // Opening::Later builds the session without connecting; until Connect, Describe returns the
    // URL and Identity is null.
    hostapp::MethodSession holder(request, target, hostapp::LiveSession::Opening::Later);
    hostapp::LiveSession& held = *holder.live();
    EXPECT_FALSE(held.Connected());
    EXPECT_EQ(held.Describe(), target.url);
    EXPECT_TRUE(held.Identity().is_null());
    // The follower gets the holder's shared state through this callback instead of opening the
    // device itself.
    hostapp::MethodSession follower(request, [&held] { return held.Shared(); });
    hostapp::LiveSession& live = *follower.live();
    EXPECT_THROW(live.ReadBack("CURROUTPTIMECONST"), hostapp::DeviceUnreachable);

    held.Connect();
    ASSERT_TRUE(held.Connected());
    EXPECT_EQ(held.Identity()["device_type"], 80) << held.Identity().dump();
    const size_t before = live.transactions();
    // Both fetches return nullopt, but the transaction count rises by one only, so the second
    // fetch is served from what the first read.
    EXPECT_EQ(live.Fetch("CURROUTPTIMECONST"), std::nullopt);
    EXPECT_EQ(live.Fetch("CURROUTPTIMECONST"), std::nullopt);
    EXPECT_EQ(live.transactions(), before + 1);  // read once

    // Lost clears the shared device, so the follower's reads throw DeviceUnreachable again.
    held.Lost();
    EXPECT_EQ(held.Shared().device, nullptr);
    EXPECT_THROW(live.ReadBack("CURROUTPTIMECONST"), hostapp::DeviceUnreachable);
    held.Connect();
    // The opening counter goes to 2 on the second Connect. A changed counter makes the follower
    // read again instead of reusing the earlier value, which is the extra transaction counted
    // below.
    EXPECT_EQ(held.Shared().opening, 2u);
    EXPECT_EQ(live.Fetch("CURROUTPTIMECONST"), std::nullopt);
    EXPECT_EQ(live.transactions(), before + 2);  // opened anew: read again
}

}  // namespace
}  // namespace kvx
