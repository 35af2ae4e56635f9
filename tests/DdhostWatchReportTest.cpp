// ddhost watch and ddhost report against ddsim, served over HART-IP as a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, separator);) fields.push_back(f);
    return fields;
}

// A number, the whole text of it.
bool IsNumber(const std::string& s) {
    size_t used = 0;
    try {
        std::stod(s, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == s.size();
}

// A UDP port on the loopback that nobody listens on: taken from the system, then given back.
uint16_t UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

class DdhostWatchReport : public test::DdhostLiveFixture {
protected:
    DdhostWatchReport() : DdhostLiveFixture("ddhost-watch") {}
    // ddhost started in the background, its output in files.
    test::ChildProcess Start(const std::vector<std::string>& args, const std::string& name) const {
        return test::ChildProcess(test::DdhostChild(WithComponent(args), File("registry"), test::Stream::Inherit(),
                                                    test::Stream::File(File(name + ".out")),
                                                    test::Stream::File(File(name + ".err"))));
    }
    // Waits (bounded) until the background ddhost has written `count` lines to `name`.out.
    bool AwaitLines(const std::string& name, size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Lines(test::FileContents(dir_ / (name + ".out"))).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The background ddhost's exit status once it ended (bounded; stopped and -1 when it does not).
    static int AwaitExit(test::ChildProcess& ddhost) { return ddhost.exitOrKill(std::chrono::seconds(30)); }
};

TEST_F(DdhostWatchReport, WatchWritesCsvOfMeasuredValuesThatMove) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    const auto r = Run({"watch", "MEASVARMASSFLOW", "MEASVARDENSITY", "--device", Udp(sim.port), "--csv", "--count",
                        "3", "--interval", "0.05"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "time,MEASVARMASSFLOW,MEASVARDENSITY,status");
    std::string previous;
    std::vector<std::string> flows;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto fields = Split(lines[i], ',');
        ASSERT_EQ(fields.size(), 4u) << lines[i];
        EXPECT_EQ(fields[3], "good");
        // 2026-12-13T04:16:33.123Z: ISO-8601 UTC with milliseconds, later each time.
        EXPECT_EQ(fields[0].size(), 24u) << fields[0];
        EXPECT_EQ(fields[0].substr(10, 1) + fields[0].substr(19, 1) + fields[0].substr(23), "T.Z") << fields[0];
        EXPECT_GT(fields[0], previous);
        previous = fields[0];
        EXPECT_TRUE(IsNumber(fields[1]) && IsNumber(fields[2])) << lines[i];
        flows.push_back(fields[1]);
    }
    // ddsim's process moves by itself.
    EXPECT_FALSE(flows[0] == flows[1] && flows[1] == flows[2]) << r.out;
}

// On a steady device the values watched are those that command 174 and upload read; a line per
// reading shows them with label and unit, a refused one by its response code's meaning.
TEST_F(DdhostWatchReport, WatchShowsWhatCommandAndUploadRead) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    const std::string device = Udp(sim.port);
    ASSERT_EQ(Run({"profile", "--out", File("profile.json")}).status, 0);
    const Json profile = Json::parse(test::FileContents(dir_ / "profile.json"));
    std::string index;
    for (const auto& [i, name] : profile["arrays"]["arrVarParams1SubIdx1"].items())
        if (name == "MEASVARMASSFLOW") index = i;
    ASSERT_FALSE(index.empty());
    auto r = Run({"command", "174", "varIdx11=" + index, "--device", device, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double flow = Json::parse(r.out)["fields"]["MEASVARMASSFLOW"].get<double>();
    ASSERT_EQ(Run({"upload", "--device", device, "--out", File("up.json")}).status, 0);
    const Json uploaded = Json::parse(test::FileContents(dir_ / "up.json"))["variables"];

    r = Run({"watch", "MEASVARMASSFLOW", "SYSUNITMASSFLOW", "CURROUTPASSIGN", "--device", device, "--csv", "--count",
             "2", "--interval", "0.01"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto fields = Split(lines[i], ',');
        ASSERT_EQ(fields.size(), 5u) << lines[i];
        EXPECT_EQ(static_cast<float>(std::stod(fields[1])), static_cast<float>(flow)) << lines[i];
        EXPECT_EQ(fields[2], uploaded["SYSUNITMASSFLOW"].dump());
        EXPECT_EQ(fields[3], uploaded["CURROUTPASSIGN"].dump());
    }

    // Not CSV, not a terminal: a line per reading with labels, display formats, units and entry
    // texts; a parameter not valid in the device's configuration is refused by the device.
    r = Run({"watch", "MEASVARMASSFLOW", "SYSUNITMASSFLOW", "HMIHUNDREDPERCENTMASSFLOW", "--device", device, "--count",
             "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_NE(
        r.out.find(
            "MASS FLOW: 1250.500000 kg/h;  UNIT MASS FLOW: kg/h;  100%-VALUE: (Invalid selection);  Health: Good\n"),
        std::string::npos)
        << r.out;
}

// The names are checked before the device is asked: an unknown one with the closest names, an
// access code refused.
TEST_F(DdhostWatchReport, WatchChecksTheNamesFirst) {
    const std::string nobody = Udp(UnusedPort());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"MEASVARMASFLOW"}, 2, "no variable named 'MEASVARMASFLOW'; did you mean MEASVARMASSFLOW"},
        {{"MEASVARMASSFLOW", "HMIACCESSCODE"}, 2, "HMIACCESSCODE is an access code"},
        {{"HMIPRIVATECODE"}, 2, "HMIPRIVATECODE is an access code"},
        {{"MEASVARMASSFLOW", "--interval", "0"}, 2, "--interval takes seconds above 0"},
        {{"MEASVARMASSFLOW", "--interval", "3601"}, 2, "--interval takes seconds above 0"},
        {{"MEASVARMASSFLOW", "--timeout", "50"}, 4, "cannot reach the device at " + nobody},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"watch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--device", nobody});
        const auto r = Run(args);
        EXPECT_EQ(r.status, c.status) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
}

// Ctrl-C ends the watch after the line under way (exit 0); a device lost on the way ends it with
// exit status 4 and a message naming it.
TEST_F(DdhostWatchReport, WatchEndsOnCtrlCAndOnALostDevice) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    test::ChildProcess ddhost =
        Start({"watch", "MEASVARMASSFLOW", "--device", Udp(sim.port), "--csv", "--interval", "0.02"}, "csv");
    ASSERT_TRUE(AwaitLines("csv", 3));
    ddhost.signal(SIGINT);
    EXPECT_EQ(AwaitExit(ddhost), 0) << test::FileContents(dir_ / "csv.err");
    const std::string out = test::FileContents(dir_ / "csv.out");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    for (const auto& line : Lines(out)) EXPECT_EQ(Split(line, ',').size(), 3u) << line;

    ddhost =
        Start({"watch", "MEASVARMASSFLOW", "--device", Udp(sim.port), "--interval", "0.02", "--timeout", "50"}, "lost");
    ASSERT_TRUE(AwaitLines("lost", 2));
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_EQ(AwaitExit(ddhost), 4);
    const std::string err = test::FileContents(dir_ / "lost.err");
    EXPECT_NE(err.find("ddhost watch: lost the device at " + Udp(sim.port)), std::string::npos) << err;
}

// On a terminal the table of label, value and unit is drawn once and then rewritten in place.
TEST_F(DdhostWatchReport, WatchRewritesItsTableOnATerminal) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    struct Language {
        const char* lang;
        const char* device;   // the header line's word
        const char* row;      // the mass flow's row
        const char* unit;     // the unit's row
        const char* reading;  // the time line's word
        const char* health;   // the health's line
    };
    const Language languages[] = {
        {"en", ", device ", "\x1b[2K  MASS FLOW       1250.500000  kg/h", "\x1b[2K  UNIT MASS FLOW  kg/h",
         "UTC, reading 2", "\x1b[2K  Health: Good"},
        {"de", ", Gerät ", "\x1b[2K  MASSEFLUSS        1250,500000  kg/h", "\x1b[2K  EINHT.MASSEFLUSS  kg/h",
         "UTC, Lesung 2", "\x1b[2K  Zustand: Gut"},
    };
    for (const Language& l : languages) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        // Held open here too, so that the terminal stays until everything written is read.
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        const auto args = WithComponent({"watch", "MEASVARMASSFLOW", "SYSUNITMASSFLOW", "--device", Udp(sim.port),
                                         "--count", "2", "--interval", "0.01", "--lang", l.lang});
        test::ChildProcess ddhost(test::DdhostChild(args, File("registry"), test::Stream::Inherit(),
                                                    test::Stream::Fd(terminal), test::Stream::Inherit()));
        std::string shown;
        std::optional<int> status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            char buf[4096];
            const bool more = ::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0;
            const ssize_t n = more ? ::read(master, buf, sizeof buf) : 0;
            if (n > 0) shown.append(buf, static_cast<size_t>(n));
            if (status && n <= 0) break;
            if (!status) status = ddhost.exitWithin(std::chrono::milliseconds(0));
        }
        ::close(terminal);
        ::close(master);
        ASSERT_EQ(status, 0) << shown;
        EXPECT_NE(shown.find(Udp(sim.port) + l.device), std::string::npos) << shown;
        // Two rows, the health and the time line, then back up four lines to draw them again.
        const std::string row = l.row;
        const size_t first = shown.find(row), up = shown.find("\x1b[4A"), second = shown.rfind(row);
        ASSERT_NE(first, std::string::npos) << shown;
        EXPECT_TRUE(up != std::string::npos && first < up && up < second) << shown;
        EXPECT_EQ(shown.find("\x1b[4A", up + 1), std::string::npos) << shown;
        EXPECT_NE(shown.find(l.health), std::string::npos) << shown;
        EXPECT_NE(shown.find(l.unit), std::string::npos) << shown;
        EXPECT_NE(shown.find(l.reading), std::string::npos) << shown;
    }
}

// What every report holds: the tag escaped, labels and values of parameters from several menus
// with their units, no access code, nothing outside the page.
void ExpectPage(const std::string& html, const std::string& tag, const std::string& massFlow,
                const std::string& massFlowUnit) {
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 100);
    EXPECT_NE(html.find("<style>"), std::string::npos);
    for (const char* outside : {"<script", "http:", "https:", "<link", "<img", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    EXPECT_NE(html.find("<td class=\"value\">" + tag + "</td>"), std::string::npos) << tag;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<B>"), std::string::npos);
    // Menu headings and rows from several menus, values in their display formats with units and
    // entry texts.
    const std::string expected[] = {
        std::string("<h4>MEASURING VALUES</h4>"),
        "<h4>SYSTEM UNITS</h4>",
        "<h4>CURRENT OUTPUT 1</h4>",
        "<tr><th scope=\"row\">MASS FLOW</th><td class=\"value\">" + massFlow + "</td><td class=\"unit\">" +
            massFlowUnit + "</td></tr>",
        "<tr><th scope=\"row\">UNIT MASS FLOW</th><td class=\"value\">" + massFlowUnit + "</td>",
        "<tr><th scope=\"row\">ASSIGN CURRENT</th><td class=\"value\">MASS FLOW</td>",
        "<h4>TOTALIZER</h4>",
        "<tr><th scope=\"row\">UNIT TOTALIZER</th><td class=\"value\">kg</td>",
    };
    for (const std::string& piece : expected) EXPECT_NE(html.find(piece), std::string::npos) << piece;
    // The access codes are left out entirely: neither name, label nor a masked value.
    for (const char* secret : {"HMIACCESSCODE", "HMIPRIVATECODE", "ACCESS CODE", "PRIVATE CODE", "****"})
        EXPECT_EQ(html.find(secret), std::string::npos) << secret;
    // Items not valid in this configuration are left out (the 100% value of the display).
    EXPECT_EQ(html.find("100%-VALUE"), std::string::npos);
}

TEST_F(DdhostWatchReport, ReportFromAConfiguration) {
    std::ofstream(dir_ / "config.json") << R"({"variables": {"tag": "<b>&", "SYSUNITMASSFLOW": 7}})";
    auto r = Run({"report", "--config", File("config.json"), "--out", File("report.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(File("report.html")), std::string::npos) << r.out;
    ExpectPage(test::FileContents(dir_ / "report.html"), "&lt;b&gt;&amp;", "1250.500000", "kg/d");
    // Written whole, in place of the file that was there; nothing left beside it.
    std::ofstream(dir_ / "old.html") << "old";
    ASSERT_EQ(Run({"report", "--out", File("old.html")}).status, 0);
    ExpectPage(test::FileContents(dir_ / "old.html"), "FT-101", "1250.500000", "kg/h");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) files += entry.path().extension() == ".html" ? 1 : 0;
    EXPECT_EQ(files, 2u);

    // Bad usage: nothing written, exit status 2.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"report", "--out", dir_.string()}, "it is a folder"},
        {{"report", "--out", File("missing/report.html")}, "No such file or directory"},
        {{"report"}, "--out"},
        {{"report", "--out", File("x.html"), "--lang", "xx"}, "--lang takes"},
        {{"report", "--out", File("x.html"), "--device", "hartip://127.0.0.1:1", "--config", File("config.json")},
         "not both"},
    };
    for (const Case& c : cases) {
        r = Run(c.args);
        EXPECT_EQ(r.status, 2) << c.message << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.html"));
}

// From the device: the settings and texts it holds, its identity, measured values read once.
TEST_F(DdhostWatchReport, ReportFromTheDevice) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    const std::string device = Udp(sim.port);
    auto r = Run({"command", "18", "tag=<b>&", "descriptor=A<B>C", "date=2026-12-13", "--device", device});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(dir_ / "units.json") << R"({"variables": {"SYSUNITMASSFLOW": 7}})";
    ASSERT_EQ(Run({"download", File("units.json"), "--device", device}).status, 0);
    r = Run({"identify", "--device", device, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string address = Json::parse(r.out)["long_address"].get<std::string>();

    r = Run({"report", "--device", device, "--out", File("report.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = test::FileContents(dir_ / "report.html");
    // The tag as packed ASCII holds it (upper case), escaped; 1250.5 kg/h converted by the device.
    ExpectPage(html, "&lt;B&gt;&amp;", "30012.000000", "kg/d");
    EXPECT_NE(html.find("<td class=\"value\">A&lt;B&gt;C</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"value\">2026-12-13</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"value\">" + address + "</td>"), std::string::npos) << address;
    EXPECT_NE(html.find(device), std::string::npos);
}

}  // namespace
}  // namespace kvx
