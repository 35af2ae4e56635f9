// ddhost scan and sub-devices behind an I/O system, against ddsim as a real process: a multidrop
// line and an I/O system found exactly, an upload, an edit and a method on a sub-device through
// command 77 (ddsim's log and tshark's reading of the capture), a sub-device that leaves while the
// others go on, a slow sub-device answered with delayed responses, a multiplexer on a serial
// line, and the I/O system's audit log read through a sub-device's URL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// First device id of the multidrop line; the scan expects its devices at kLineId, kLineId+1, … in
// poll-address order.
constexpr uint32_t kLineId = 0x000300;
// Device id of the I/O system itself; its sub-devices take kIoId+k for the k-th channel counted
// across cards.
constexpr uint32_t kIoId = 0x000400;

// tshark on the PATH, or "".
std::string Tshark() {
    // An unset PATH is treated as empty, so the loop never runs and the function returns "".
    const char* path = std::getenv("PATH");
    // Each pass takes the text up to the next colon as one directory; an empty entry yields the
    // relative path "tshark" in the working directory.
    for (std::string dirs = path != nullptr ? path : ""; !dirs.empty();) {
        const size_t colon = dirs.find(':');
        const fs::path candidate = fs::path(dirs.substr(0, colon)) / "tshark";
        // The first executable match wins, so an earlier PATH directory shadows later ones.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        // Without a colon the last entry has just been tried, and clearing the string ends the
        // loop.
        dirs = colon == std::string::npos ? "" : dirs.substr(colon + 1);
    }
    return "";
}

class DdhostScan : public test::DdhostLiveFixture {
protected:
    DdhostScan() : DdhostLiveFixture("ddhost-scan") {}
    // Counts occurrences by restarting one character past each hit, so overlapping hits count:
    // "aa" in "aaa" gives 2.
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(DdhostScan, FindsExactlyTheDevicesOfALineAndOfAnIoSystem) {
    sim::test::Ddsim line({"--devices", "5", "--device-id", std::to_string(kLineId), "--steady"});
    // A 2x4 I/O system holding 6 transmitters fills card 0 channels 0-3 and card 1 channels 0-1,
    // leaving the last two channels empty.
    sim::test::Ddsim io({"--io-system", "2x4", "--devices", "6", "--device-id", std::to_string(kIoId), "--steady"});
    ASSERT_TRUE(line.started()) << line.errors();
    ASSERT_TRUE(io.started()) << io.errors();
    const std::string lineUrl = Udp(line.port), ioUrl = Udp(io.port);
    // Two URLs scanned with two jobs must still come back in the order given: every line device
    // first, then the I/O system and its sub-devices.
    const auto r = Run({"scan", lineUrl, ioUrl, "--json", "--timeout", "100", "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json found = Json::parse(r.out);
    // (url, poll, card, channel) -> device id, tag, matches
    struct Expected {
        std::string url;
        Json poll, card, channel;
        uint32_t deviceId;
        std::string tag;
        bool matches;
    };
    std::vector<Expected> expected;
    // Poll addresses 1-5 carry ids kLineId+0..4 and tags FT-101..FT-105; card and channel are null
    // for devices reached by polling.
    for (uint32_t k = 0; k < 5; ++k)
        expected.push_back({lineUrl, k + 1, nullptr, nullptr, kLineId + k, "FT-10" + std::to_string(k + 1), true});
    // The I/O system answers at poll address 0 with its own tag and is reported as not fitting the
    // description, so matches is false.
    expected.push_back({ioUrl, 0, nullptr, nullptr, kIoId, "IOS-1", false});
    for (uint32_t k = 0; k < 6; ++k)
        expected.push_back({ioUrl, nullptr, k / 4, k % 4, kIoId + k, "FT-10" + std::to_string(k + 1), true});
    // The count checks that empty channels and unused poll addresses add no entries: 5 + 1 + 6 =
    // 12.
    ASSERT_EQ(found.size(), expected.size()) << found.dump(1);
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const Json& j = found[i];
        SCOPED_TRACE(j.dump());
        // Every entry carries the same 13 keys, so a key added or dropped fails here even if the
        // checked ones are right.
        EXPECT_EQ(j.size(), 13u);
        EXPECT_EQ(j["url"], e.url);
        EXPECT_EQ(j["poll_address"], e.poll);
        EXPECT_EQ(j["card"], e.card);
        EXPECT_EQ(j["channel"], e.channel);
        EXPECT_EQ(j["device_id"], e.deviceId);
        EXPECT_EQ(j["tag"], e.tag);
        EXPECT_EQ(j["matches"], e.matches);
        EXPECT_EQ(j["manufacturer_id"], 17);
        // A null poll (sub-device) and poll 0 (the I/O system) both count as "good"; only the
        // nonzero multidrop addresses are "function_check".
        EXPECT_EQ(j["category"], e.poll.is_number() && e.poll != 0 ? "function_check"
                                                                   : "good");  // multidrop: the loop current is fixed
        // The long address is rendered as a 10-character string.
        EXPECT_EQ(j["long_address"].get<std::string>().size(), 10u);
    }
    // The line form: one line per device, the way to reach each first.
    const auto text = Run({"scan", ioUrl, "--timeout", "100", "--poll-range", "0-0"}, "text");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(Count(text.out, "\n"), 7u) << text.out;
    EXPECT_NE(text.out.find(ioUrl + " --poll 0: manufacturer 17"), std::string::npos) << text.out;
    // Sub-devices are named by the URL plus /card/channel, the form later accepted by --device.
    EXPECT_NE(text.out.find(ioUrl + "/1/1: manufacturer 17, device type 80, HART 5"), std::string::npos) << text.out;
    // FT-106 is the sixth transmitter, the one at /1/1.
    EXPECT_NE(text.out.find("tag FT-106, fits, Good"), std::string::npos) << text.out;
}

TEST_F(DdhostScan, AUrlThatCannotBeReachedIsExitStatus4AndTheOthersAreListedWithTheirHealth) {
    // Both transmitters report a hardware failure in command 48, which the scan reads for them.
    sim::test::Ddsim line(
        {"--devices", "2", "--device-id", std::to_string(kLineId), "--condition", "xmtr_specific_status_0=1"});
    ASSERT_TRUE(line.started()) << line.errors();
    // A ddsim is started and stopped only to obtain a port that no longer answers.
    sim::test::Ddsim gone({});
    ASSERT_TRUE(gone.started());
    const uint16_t closed = gone.port;
    ASSERT_EQ(gone.stop(), 0);
    // Poll range 0-3 covers the line's two devices at addresses 1 and 2 plus two empty addresses.
    const auto r = Run({"scan", Udp(line.port), Udp(closed), "--json", "--timeout", "100", "--poll-range", "0-3"});
    // Exit status 4 reports the unreachable URL, yet the reachable URL's devices are still printed
    // on standard output.
    EXPECT_EQ(r.status, 4) << r.err;
    const Json found = Json::parse(r.out);
    ASSERT_EQ(found.size(), 2u) << r.out;
    // The failure category comes from the command 48 condition set on both transmitters.
    for (const Json& j : found) EXPECT_EQ(j["category"], "failure") << j.dump();
    // The unreachable URL is named on standard error so it can be told apart from the listed ones.
    EXPECT_NE(r.err.find(Udp(closed)), std::string::npos) << r.err;
    // No device at all behind a reached URL is still a success.
    const auto none = Run({"scan", Udp(line.port), "--json", "--timeout", "100", "--poll-range", "6-7"}, "none");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "[]\n");
}

TEST_F(DdhostScan, UploadEditAndMethodOnASubDeviceGoThroughCommand77) {
    sim::test::Ddsim io(
        {"--io-system", "2x4", "--devices", "6", "--device-id", std::to_string(kIoId), "--steady", "--log"});
    ASSERT_TRUE(io.started()) << io.errors();
    // /1/1 is card 1 channel 1, the sixth transmitter: id kIoId+5, tag FT-106.
    const std::string sub = Udp(io.port) + "/1/1";
    const auto id = Run({"identify", "--device", sub, "--json"}, "id");
    ASSERT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(Json::parse(id.out)["device_id"], kIoId + 5);

    const auto edit =
        Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", sub, "--capture", File("edit.pcap")}, "edit");
    ASSERT_EQ(edit.status, 0) << edit.err;
    const auto up = Run({"upload", "--device", sub, "--out", File("sub.json")}, "up");
    ASSERT_EQ(up.status, 0) << up.err;
    const Json uploaded = Json::parse(test::FileContents(dir_ / "sub.json"));
    EXPECT_EQ(uploaded["variables"]["tag"], "FT-106");
    EXPECT_EQ(uploaded["variables"]["CURROUTPTIMECONST"], 2.5);
    // Uploading the transmitter at /0/0 shows the edit did not spread to a neighbouring channel.
    const auto other = Run({"upload", "--device", Udp(io.port) + "/0/0", "--out", File("other.json")}, "other");
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(Json::parse(test::FileContents(dir_ / "other.json"))["variables"]["CURROUTPTIMECONST"], 2.5);

    // The method gets an empty JSON script.
    std::ofstream(dir_ / "script.json") << "{}";
    const auto run = Run({"run", "reset_config_change_flag", "--script", File("script.json"), "--device", sub}, "run");
    ASSERT_EQ(run.status, 0) << run.err;

    // ddsim is stopped before its log is read so that the log is complete.
    ASSERT_EQ(io.stop(), 0);
    const std::string log = io.errors();
    EXPECT_NE(log.find("cmd 77 card 1 channel 1 rc 0"), std::string::npos);
    EXPECT_NE(log.find("ddsim: FT-106: UDP 127.0.0.1:"), std::string::npos);
    // The method's command 38 and the edit's write reached FT-106 and no other transmitter.
    size_t resets = 0;
    for (size_t at = log.find(" cmd 38 "); at != std::string::npos; at = log.find(" cmd 38 ", at + 1)) {
        // For a match on the first line, rfind returns npos and npos+1 wraps to 0, the start of
        // the log.
        const size_t lineStart = log.rfind('\n', at) + 1;
        // 14 is the length of "ddsim: FT-106:", the prefix of every log line written for that
        // transmitter.
        EXPECT_EQ(log.compare(lineStart, 14, "ddsim: FT-106:"), 0) << log.substr(lineStart, at - lineStart);
        ++resets;
    }
    EXPECT_GE(resets, 1u) << log;
    // FT-101 answered only the upload of /0/0; the others nothing.
    for (const char* other : {"FT-102", "FT-103", "FT-104", "FT-105"})
        EXPECT_EQ(log.find(std::string("ddsim: ") + other + ":"), std::string::npos) << other;
    // tshark reads every request of the edit as command 77 to card 1 channel 1 with its embedded command.
    const std::string tshark = Tshark();
    // The skip comes after the log checks, so those still run on machines without tshark.
    if (tshark.empty()) GTEST_SKIP() << "tshark is not installed";
    // -d makes tshark decode the simulator's port as HART-IP, and the fields come out one request
    // per row as card,channel,embedded command; tshark's own stderr is discarded.
    const std::string command = tshark + " -r " + File("edit.pcap") + " -d udp.port==" + std::to_string(io.port) +
                                ",hart_ip -Y 'hart_ip.message_type==0 && hart_ip.pt.command==77' -T fields -E "
                                "separator=, -e hart_ip.pt.rsp.io_card -e hart_ip.pt.rsp.channel -e "
                                "hart_ip.pt.rsp.embedded_command 2>/dev/null";
    // pclose is the deleter, so the pipe is closed when the test returns by any path, including a
    // failed ASSERT.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string fields;
    // fgets reads at most 255 characters at a time; a longer row simply arrives in pieces and is
    // joined by the concatenation.
    for (char buf[256]; std::fgets(buf, sizeof buf, pipe.get()) != nullptr;) fields += buf;
    std::set<std::string> embedded;
    size_t requests = 0;
    // Each pass cuts one row; a last row with no trailing newline is taken whole because end is
    // npos.
    for (size_t at = 0; at < fields.size();) {
        const size_t end = fields.find('\n', at);
        const std::string row = fields.substr(at, end - at);
        at = end == std::string::npos ? fields.size() : end + 1;
        // Every command 77 request must address card 1 channel 1, so each row starts with "1,1,".
        ASSERT_EQ(row.rfind("1,1,", 0), 0u) << row;
        // Whatever follows the first 4 characters is the embedded command number, collected
        // without duplicates.
        embedded.insert(row.substr(4));
        ++requests;
    }
    // With no rows at all the count is 0 and this fails, so an empty capture cannot pass.
    EXPECT_GE(requests, 3u) << fields;
    EXPECT_TRUE(embedded.contains("0")) << fields;  // the sub-device's command 0
}

// A multiplexer on a serial line: the same I/O system served on a pseudo-terminal reaches its
// sub-device through command 77 as it does over HART-IP, and the upload is the same file.
TEST_F(DdhostScan, ASubDeviceBehindAMultiplexerOnASerialLine) {
    // A 1x2 I/O system with 2 transmitters puts FT-101 at channel 0 and FT-102 at channel 1,
    // served on a pseudo-terminal as well as over UDP.
    sim::test::Ddsim io({"--io-system", "1x2", "--devices", "2", "--device-id", std::to_string(kIoId), "--steady",
                         "--serial", "pty", "--log"});
    ASSERT_TRUE(io.started()) << io.errors();
    ASSERT_FALSE(io.pty.empty()) << io.listenLine;
    // card=0&channel=1 is the second transmitter, so identify must report kIoId+1.
    const std::string serial = "serial:" + io.pty + "?card=0&channel=1";
    const auto id = Run({"identify", "--device", serial, "--json"}, "id");
    ASSERT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(Json::parse(id.out)["device_id"], kIoId + 1);
    const auto bySerial = Run({"upload", "--device", serial, "--out", File("serial.json")}, "serial");
    ASSERT_EQ(bySerial.status, 0) << bySerial.err;
    const auto byHartIp = Run({"upload", "--device", Udp(io.port) + "/0/1", "--out", File("hartip.json")}, "hartip");
    ASSERT_EQ(byHartIp.status, 0) << byHartIp.err;
    const std::string uploaded = test::FileContents(dir_ / "serial.json");
    EXPECT_EQ(Json::parse(uploaded)["variables"]["tag"], "FT-102");
    // The two uploads must match byte for byte, so nothing in the file depends on the transport.
    EXPECT_EQ(uploaded, test::FileContents(dir_ / "hartip.json"));

    struct Case {
        const char* query;
        const char* why;
    };
    // Each malformed query is a usage error (status 2), and the message quotes the query before
    // its reason.
    const Case cases[] = {
        {"?card=0", "card and channel go together"},
        {"?channel=1", "card and channel go together"},
        {"?card=x&channel=1", "the card is not a number 0-255"},
        {"?card=0&channel=256", "the channel is not a number 0-255"},
    };
    for (const Case& c : cases) {
        const auto r = Run({"identify", "--device", "serial:" + io.pty + c.query}, "bad");
        EXPECT_EQ(r.status, 2) << c.query << r.err;
        EXPECT_NE(r.err.find(std::string(c.query) + ": " + c.why), std::string::npos) << r.err;
    }

    ASSERT_EQ(io.stop(), 0);
    const std::string log = io.errors();
    EXPECT_NE(log.find("I/O system: serial 0.0.0.0:0 cmd 77 card 0 channel 1 rc 0"), std::string::npos) << log;
    EXPECT_NE(log.find("ddsim: FT-102: serial"), std::string::npos) << log;
    // FT-101 at channel 0 was never addressed, so it must have no log line.
    EXPECT_EQ(log.find("ddsim: FT-101:"), std::string::npos) << log;
}

// The audit log is the HART-IP server's: through a sub-device's URL, that of the I/O system, said
// on standard error, whether the channel holds a transmitter or not.
TEST_F(DdhostScan, AuditLogThroughASubDeviceIsTheIoSystems) {
    // A 1x3 I/O system with only 2 transmitters leaves channel 2 empty, which the loop below still
    // reaches.
    sim::test::Ddsim io(
        {"--io-system", "1x3", "--devices", "2", "--device-id", std::to_string(kIoId), "--steady", "--serial", "pty"});
    ASSERT_TRUE(io.started()) << io.errors();
    ASSERT_EQ(Run({"identify", "--device", Udp(io.port) + "/0/1"}, "id").status, 0);
    const std::string said = "ddhost audit-log: the audit log of the I/O system at " + Udp(io.port) + "\n";
    // Every ddhost run is one session, and each audit-log listing includes its own session, so
    // after the identify the counts are 2 and then 3.
    size_t sessions = 1;  // the identify's
    for (const std::string path : {"/0/1", "/0/2"}) {
        SCOPED_TRACE(path);
        const auto r = Run({"audit-log", "--device", Udp(io.port) + path, "--json"}, "log");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, said);
        ++sessions;
        // The empty channel /0/2 returns the same growing log, because the log is read from the
        // I/O system and not from the channel.
        EXPECT_EQ(Json::parse(r.out).size(), sessions) << r.out;
    }
    // Addressing the I/O system directly prints no notice on standard error.
    const auto own = Run({"audit-log", "--device", Udp(io.port)}, "own");
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(own.err, "");
    EXPECT_NE(own.out.find("Audit log of " + Udp(io.port) + ", device 11f0"), std::string::npos) << own.out;

    // A lone device with no I/O system behind polling address 0.
    sim::test::Ddsim single({"--device-id", std::to_string(kLineId)});
    ASSERT_TRUE(single.started()) << single.errors();
    struct Case {
        std::string url;
        int status;
        std::string why;
    };
    const Case cases[] = {
        {"serial:" + io.pty + "?card=0&channel=1", 2, "?card=0&channel=1: the audit log is kept by HART-IP devices"},
        {Udp(single.port) + "/0/1", 4, "polling address 0 of " + Udp(single.port) + " is not an I/O system"},
    };
    for (const Case& c : cases) {
        const auto r = Run({"audit-log", "--device", c.url}, "refused");
        EXPECT_EQ(r.status, c.status) << c.url << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
}

TEST_F(DdhostScan, ASubDeviceThatLeavesIsLostWhileTheOthersGoOn) {
    const fs::path state = dir_ / "state";
    // --state keeps each transmitter in a file under this directory, so deleting a file makes that
    // transmitter leave while ddsim runs.
    sim::test::Ddsim io(
        {"--io-system", "1x3", "--devices", "3", "--device-id", std::to_string(kIoId), "--state", state.string()});
    ASSERT_TRUE(io.started()) << io.errors();
    // FT-102 is the transmitter at card 0 channel 1.
    fs::remove(state / "FT-102.json");
    // The short timeout keeps the wait for the missing transmitter brief; the error must name the
    // card and channel.
    const auto lost = Run({"identify", "--device", Udp(io.port) + "/0/1", "--timeout", "200"}, "lost");
    EXPECT_EQ(lost.status, 4) << lost.err;
    EXPECT_NE(lost.err.find("card 0 channel 1"), std::string::npos) << lost.err;
    for (const std::string channel : {"0", "2"}) {
        const auto r = Run({"identify", "--device", Udp(io.port) + "/0/" + channel, "--json"}, channel);
        EXPECT_EQ(r.status, 0) << channel << r.err;
    }
    // The scan is not disturbed by the missing transmitter: it reports the I/O system and the two
    // that remain.
    const auto scan = Run({"scan", Udp(io.port), "--json", "--timeout", "100", "--poll-range", "0-0"}, "scan");
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(Json::parse(scan.out).size(), 3u) << scan.out;  // the I/O system and two transmitters
}

TEST_F(DdhostScan, ASlowSubDeviceIsAnsweredWithDelayedResponses) {
    sim::test::Ddsim io(
        {"--io-system", "1x2", "--devices", "2", "--device-id", std::to_string(kIoId), "--delay", "2=300", "--log"});
    ASSERT_TRUE(io.started()) << io.errors();
    const auto r = Run({"command", "13", "--device", Udp(io.port) + "/0/1", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // ddhost reports the wait on standard error, and the command still succeeds with status 0.
    EXPECT_NE(r.err.find("waiting for the device at"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("delayed response"), std::string::npos) << r.err;
    ASSERT_EQ(io.stop(), 0);
    const std::string log = io.errors();
    // The log must hold command 77 for card 0 channel 1 with response codes 33, 34 and 0; their
    // order is not checked.
    EXPECT_NE(log.find("cmd 77 card 0 channel 1 rc 33"), std::string::npos) << log;
    EXPECT_NE(log.find("cmd 77 card 0 channel 1 rc 34"), std::string::npos) << log;
    EXPECT_NE(log.find("cmd 77 card 0 channel 1 rc 0"), std::string::npos) << log;
}

}  // namespace
}  // namespace kvx
