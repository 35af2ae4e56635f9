// `ddhost status` against ddsim as a real process made unhealthy through --condition: each condition
// read with its text, source and NE 107 category, in German where the description has the words,
// and the standard bits only for a device this description does not fit.
#include <gtest/gtest.h>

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

TEST_F(DdhostStatus, UploadNamesADeviceInFailure) {
    for (const bool failing : {false, true}) {
        sim::test::Ddsim sim(failing ? std::vector<std::string>{"--condition", "xmtr_specific_status_0=0x01"}
                                     : std::vector<std::string>{});
        ASSERT_TRUE(sim.started()) << sim.errors();
        const auto r = Run({"upload", "--device", Udp(sim.port), "--out", File("up.json")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("\nHealth: F Failure (") != std::string::npos, failing) << r.out;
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
