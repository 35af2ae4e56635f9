// `ddhost status` against ddsim as a real process made unhealthy through --condition: each condition
// read with its text, source and NE 107 category, in German where the description has the words,
// and the standard bits only for a device this description does not fit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class DdhostStatus : public test::DdhostLiveFixture {
protected:
    DdhostStatus() : DdhostLiveFixture("ddhost-status") {}

    // The condition of `source` and `mask` in a `status --json` reading (null when absent).
    static Json Condition(const Json& status, const std::string& source, int mask) {
        for (const Json& c : status["conditions"])
            if (c["source"] == source && c["mask"] == mask) return c;
        return nullptr;
    }
};

TEST_F(DdhostStatus, EachConditionWithItsTextSourceAndCategory) {
    struct Case {
        const char* condition;
        const char* source;
        int mask;
        const char* text;
        const char* category;  // the condition's, and the device's
    };
    // clang-format off
    const Case cases[] = {
        {"xmtr_specific_status_0=0x01",  "xmtr_specific_status_0",  0x01, "CRITICAL FAIL",   "failure"},
        {"xmtr_specific_status_1=16",    "xmtr_specific_status_1",  0x10, "TRANSM SW-DAT",   "failure"},
        {"xmtr_specific_status_19=0x04", "xmtr_specific_status_19", 0x04, "FLUID INHOM.",    "out_of_specification"},
        {"xmtr_specific_status_15=0x08", "xmtr_specific_status_15", 0x08, "SIM.FREQ.OUT 1",  "function_check"},
        {"xmtr_specific_status_20=0x20", "xmtr_specific_status_20", 0x20, "ZERO ADJ.NOT OK", "maintenance_required"},
        {"device_status=0x08",           "device_status",           0x08,
         "Analog output 1 and its digital representation are in fixed mode, and not responsive to input changes",
         "function_check"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        sim::test::Ddsim sim({"--condition", c.condition});
        ASSERT_TRUE(sim.started()) << sim.errors();
        const auto r = Run({"status", "--device", Udp(sim.port), "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Json status = Json::parse(r.out);
        EXPECT_EQ(status["category"], c.category) << r.out;
        const Json found = Condition(status, c.source, c.mask);
        ASSERT_FALSE(found.is_null()) << r.out;
        EXPECT_EQ(found["text"], c.text);
        EXPECT_EQ(found["category"], c.category);
        EXPECT_TRUE(found["classes"].is_array());
        // Each condition of command 48 is also "more status available" in the device status.
        if (std::string(c.source) != "device_status") {
            EXPECT_NE(status["device_status"]["value"].get<int>() & 0x10, 0);
        }
    }
}

TEST_F(DdhostStatus, GoodAndInWordsOnTheTerminal) {
    sim::test::Ddsim good({});
    ASSERT_TRUE(good.started()) << good.errors();
    auto r = Run({"status", "--device", Udp(good.port), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["category"], "good") << r.out;
    r = Run({"status", "--device", Udp(good.port)}, "-good");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Health: Good\n"), std::string::npos) << r.out;

    sim::test::Ddsim failing({"--condition", "xmtr_specific_status_0=0x01"});
    ASSERT_TRUE(failing.started()) << failing.errors();
    r = Run({"status", "--device", Udp(failing.port)}, "-en");
    ASSERT_EQ(r.status, 0) << r.err;  // the category is data, not an error
    EXPECT_EQ(r.out.rfind("Device at " + Udp(failing.port), 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nHealth: F Failure\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  F Failure: CRITICAL FAIL (xmtr_specific_status_0 0x01)\n"), std::string::npos) << r.out;

    // The device status bits in the description's German, its device-specific texts in English.
    r = Run({"status", "--device", Udp(failing.port), "--lang", "de"}, "-de");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nZustand: F Ausfall\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  F Ausfall: CRITICAL FAIL (xmtr_specific_status_0 0x01)\n"), std::string::npos) << r.out;
    r = Run({"status", "--device", Udp(failing.port), "--lang", "de", "--json"}, "-dejson");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json bits = Json::parse(r.out)["device_status"]["bits"];
    EXPECT_NE(std::find(bits.begin(), bits.end(), Json("Feldgerät hat mehr Statusinformationen")), bits.end()) << r.out;
}

TEST_F(DdhostStatus, AForeignDeviceGetsTheStandardBitsOnly) {
    Json profile = Json::parse(std::ifstream(fs::path(KVX_DDSIM).parent_path() / "ddsim-profile.json"));
    profile["variables"]["device_type"]["value"] = 99;
    profile["variables"]["universal_revision"]["value"] = 7;
    std::ofstream(dir_ / "foreign.json") << profile.dump();
    sim::test::Ddsim sim({"--profile", File("foreign.json"), "--condition", "extended_device_status=0x08",
                          "--condition", "xmtr_specific_status_0=0x01"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    const auto r = Run({"status", "--device", Udp(sim.port), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("not this device: the standard status bits only"), std::string::npos) << r.err;
    const Json status = Json::parse(r.out);
    EXPECT_EQ(status["category"], "failure");
    const Json failure = Condition(status, "extended_device_status", 0x08);
    ASSERT_FALSE(failure.is_null()) << r.out;
    EXPECT_EQ(failure["text"], "Failure");
    // No description texts: the device-specific byte is not read as this description's.
    for (const Json& c : status["conditions"]) {
        EXPECT_TRUE(c["source"] == "device_status" || c["source"] == "extended_device_status") << c;
        EXPECT_NE(c["text"], "CRITICAL FAIL");
    }
}

// identify reads command 48 only when the device says more status is available, and shows the
// device status and the health in words; command N shows the status bits and command 48's bytes
// by their set bits' texts.
TEST_F(DdhostStatus, IdentifyAndCommandShowTheStatusInWords) {
    struct Case {
        std::vector<std::string> conditions;
        size_t commands48;  // identify's
        const char* health;
    };
    const Case cases[] = {
        {{}, 0, "good"},
        {{"--condition", "device_status=0x08"}, 0, "function_check"},
        {{"--condition", "xmtr_specific_status_0=0x01"}, 1, "failure"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--log"};
        args.insert(args.end(), c.conditions.begin(), c.conditions.end());
        sim::test::Ddsim sim(args);
        ASSERT_TRUE(sim.started()) << sim.errors();
        const auto r = Run({"identify", "--device", Udp(sim.port), "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Json::parse(r.out)["health"], c.health) << r.out;
        ASSERT_EQ(sim.stop(), 0);
        const std::string log = sim.errors();
        size_t n = 0;
        for (size_t at = log.find("cmd 48 "); at != std::string::npos; at = log.find("cmd 48 ", at + 1)) ++n;
        EXPECT_EQ(n, c.commands48) << log;
    }

    sim::test::Ddsim sim({"--condition", "xmtr_specific_status_0=0x01"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto r = Run({"identify", "--device", Udp(sim.port)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string malfunction = "Field device has malfunctioned due to a hardware error or failure";
    EXPECT_NE(r.out.find("\nDevice status: 0x90 (" + malfunction + "; Field device has more status available)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nHealth: F Failure (" + malfunction + ")\n"), std::string::npos) << r.out;
    r = Run({"command", "48", "--device", Udp(sim.port)}, "-48");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nDevice status: 0x90 (" + malfunction), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" (CRITICAL FAIL)\n"), std::string::npos) << r.out;
}

// Upload and download name a device in failure below their summaries; the report has a section of
// the device's health with the time it was read.
TEST_F(DdhostStatus, UploadDownloadAndReportShowTheHealth) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        sim::test::Ddsim sim(failing ? std::vector<std::string>{"--condition", "xmtr_specific_status_0=0x01"}
                                     : std::vector<std::string>{});
        ASSERT_TRUE(sim.started()) << sim.errors();
        const std::string named = "\nHealth: F Failure (";
        auto r = Run({"upload", "--device", Udp(sim.port), "--out", File("up.json")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(named) != std::string::npos, failing) << r.out;
        for (const char* dry : {"--dry-run", ""}) {
            std::vector<std::string> args = {"download", File("up.json"), "--device", Udp(sim.port)};
            if (*dry != 0) args.push_back(dry);
            r = Run(args, dry);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find(named) != std::string::npos, failing) << r.out;
        }
        r = Run({"report", "--device", Udp(sim.port), "--out", File("report.html")}, "-report");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string html = test::FileContents(dir_ / "report.html");
        const size_t section = html.find("<h2>Device health</h2>\n<p class=\"source\">Read at 20");
        ASSERT_NE(section, std::string::npos) << html.substr(0, 3000);
        EXPECT_LT(section, html.find("<h2>Parameters</h2>"));
        const std::string category = failing ? "F Failure" : "Good";
        EXPECT_NE(html.find("<th scope=\"row\">Category</th><td class=\"value\">" + category + "</td>", section),
                  std::string::npos);
        EXPECT_EQ(html.find("<td class=\"value\">CRITICAL FAIL</td><td class=\"unit\">xmtr_specific_status_0 0x01</td>",
                            section) != std::string::npos,
                  failing);
    }
}

// The number of command 48 transactions in ddsim's --log lines.
size_t Commands48(const std::string& log) {
    size_t n = 0;
    for (size_t at = log.find(" cmd 48 "); at != std::string::npos; at = log.find(" cmd 48 ", at + 1)) ++n;
    return n;
}

// watch --csv shows a condition come and go in its status column; command 48 is read only in the
// readings whose replies say more status is available, once each at most, and never on a healthy
// device.
TEST_F(DdhostStatus, WatchShowsAConditionComeAndGo) {
    std::ofstream(dir_ / "script") << "2 xmtr_specific_status_0=0x01\n4 xmtr_specific_status_0=0\n";
    struct Case {
        std::vector<std::string> conditions;
        std::vector<std::string> seen;  // the status column, each run of equal values once
    };
    const Case cases[] = {
        {{"--condition-script", File("script")}, {"good", "failure", "good"}},
        {{}, {"good"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen.size());
        std::vector<std::string> args = {"--log"};
        args.insert(args.end(), c.conditions.begin(), c.conditions.end());
        sim::test::Ddsim sim(args);
        ASSERT_TRUE(sim.started()) << sim.errors();
        const auto r =
            Run({"watch", "MEASVARMASSFLOW", "--device", Udp(sim.port), "--csv", "--count", "60", "--interval", "0.1"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "time,MEASVARMASSFLOW,status");
        std::vector<std::string> seen;
        size_t readings = 0, failing = 0;
        while (std::getline(lines, line)) {
            ++readings;
            const std::string status = line.substr(line.rfind(',') + 1);
            failing += status == "failure";
            if (seen.empty() || seen.back() != status) seen.push_back(status);
        }
        EXPECT_EQ(readings, 60u);
        // A reading already in failure when the machine was slow to start the watch.
        if (c.seen.size() > 1 && !seen.empty() && seen.front() == "failure") seen.insert(seen.begin(), "good");
        EXPECT_EQ(seen, c.seen) << r.out;
        ASSERT_EQ(sim.stop(), 0);
        // One command 48 in each reading in failure (the condition changing between a reading's
        // value and its command 48 may add or take one at each of the two changes).
        const size_t commands48 = Commands48(sim.errors());
        if (failing == 0) {
            EXPECT_EQ(commands48, 0u);
        } else {
            EXPECT_GE(commands48 + 2, failing);
            EXPECT_LE(commands48, failing + 2);
        }
    }
}

TEST_F(DdhostStatus, ADeviceThatDoesNotAnswerIsUnreachable) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started()) << sim.errors();
    const std::string url = Udp(sim.port);
    ASSERT_EQ(sim.stop(), 0);
    const auto r = Run({"status", "--device", url, "--timeout", "300"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("ddhost status: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvx
