// A technician's job on a live device, step by step through ddhost against ddsim as a real process:
// the universal values written by their own commands, a download that writes only what the device
// takes and says what it leaves, a file from another kind of device refused, values shown under the
// device's own settings, and the whole job from the first upload back to it.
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
using Json = nlohmann::ordered_json;

class DdhostJob : public test::DdhostLiveFixture {
protected:
    DdhostJob() : DdhostLiveFixture("ddhost-job") {}

    void SetUp() override {
        DdhostLiveFixture::SetUp();
        sim_ = std::make_unique<sim::test::Ddsim>(std::vector<std::string>{"--steady"});
        ASSERT_TRUE(sim_->started());
        device_ = Udp(sim_->port);
    }
    // ddhost with `args` and --device.
    test::DdhostOutcome OnDevice(std::vector<std::string> args, const std::string& tag = "") const {
        args.push_back("--device");
        args.push_back(device_);
        return Run(args, tag);
    }
    Json Load(const std::string& name) const { return Json::parse(test::FileContents(dir_ / name)); }
    void Save(const std::string& name, const Json& j) const { std::ofstream(dir_ / name) << j.dump(2); }

    std::unique_ptr<sim::test::Ddsim> sim_;
    std::string device_;
};

// Each universal value is written by the command that writes it and read back by the one that
// reads it; nothing waits for an answer that never comes.
TEST_F(DdhostJob, UniversalValuesAreWrittenByTheirOwnCommands) {
    struct Case {
        const char* variable;
        const char* value;
        const char* readCommand;
        const char* shown;
    };
    const Case cases[] = {
        {"tag", "FT-4711", "13", "\"FT-4711\""},
        {"descriptor", "LINE 4 OUTLET", "13", "\"LINE 4 OUTLET\""},
        {"message", "CHECKED AFTER REPAIR", "12", "\"CHECKED AFTER REPAIR\""},
        {"final_assembly_number", "4242", "16", "4242"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        auto r = OnDevice({"edit", c.variable, c.value, "--timeout", "300"}, c.variable);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("Written to the device: ") + c.variable), std::string::npos) << r.out;
        r = OnDevice({"command", c.readCommand}, c.variable);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string(c.variable) + " ("), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
}

// Restoring an upload writes what the device takes and lists the rest with the reason; the texts
// of the identity commands go through theirs and read back.
TEST_F(DdhostJob, DownloadWritesWhatTheDeviceTakesAndSaysWhatItLeaves) {
    ASSERT_EQ(OnDevice({"upload", "--out", File("first.json")}).status, 0);
    Json changed = Load("first.json");
    auto& v = changed["variables"];
    ASSERT_TRUE(v.contains("HMISTATELOCKING"));
    v["tag"] = "FT-4712";
    v["descriptor"] = "LINE 4 OUTLET";
    v["message"] = "Checked by Anna";  // packed ASCII: stored in upper case
    v["date"] = "2026-12-13";
    v["final_assembly_number"] = 1234;
    v["HMISTATELOCKING"] = 3;  // the access level follows the access code, never a download
    Save("changed.json", changed);

    auto r = OnDevice({"download", File("changed.json"), "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"tag", "descriptor", "message", "date", "final_assembly_number"})
        EXPECT_NE(r.out.find(std::string("  ") + name + " ("), std::string::npos) << name << "\n" << r.out;
    EXPECT_NE(r.out.find("5 parameter(s) would be written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("is read-only: HMISTATELOCKING"), std::string::npos) << r.out;

    r = OnDevice({"download", File("changed.json")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Written 5 of 5"), std::string::npos) << r.out;
    r = OnDevice({"command", "13"});
    EXPECT_NE(r.out.find("\"FT-4712\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"2026-12-13\""), std::string::npos) << r.out;
    r = OnDevice({"command", "12"});
    EXPECT_NE(r.out.find("\"CHECKED BY ANNA\""), std::string::npos) << r.out;
    r = OnDevice({"compare", File("changed.json")});
    EXPECT_EQ(r.out.find("TAG NAME"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Date"), std::string::npos) << r.out;
}

// Every value is checked against the description before the first write: one the device cannot
// take stops the download before anything is written.
TEST_F(DdhostJob, DownloadChecksEveryValueBeforeTheFirstWrite) {
    Save("bad.json", Json::parse(R"({"variables": {"SYSUNITMASSFLOW": 4, "tag": "FT-9", "CURROUTPTIMECONST": 500,
                                                    "SYSUNITMASS": 250, "date": "13.12.2026"}})"));
    auto r = OnDevice({"download", File("bad.json")});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    for (const char* name : {"CURROUTPTIMECONST", "SYSUNITMASS "})
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Date): takes a date as YYYY-MM-DD"), std::string::npos) << r.err;
    r = OnDevice({"command", "13"});
    EXPECT_EQ(r.out.find("FT-9"), std::string::npos) << r.out;  // not even the values before them
}

// A configuration records the identity it came from: a file from another manufacturer, device type
// or a revision this description does not cover is refused unless --force.
TEST_F(DdhostJob, AFileFromAnotherKindOfDeviceIsRefusedUnlessForced) {
    ASSERT_EQ(OnDevice({"upload", "--out", File("first.json")}).status, 0);
    struct Case {
        const char* name;
        Json change;
        const char* says;
    };
    const Case cases[] = {
        {"manufacturer", {{"manufacturer_id", 38}}, "manufacturer_id (Manufacturer) 38"},
        {"type", {{"device_type", 99}}, "device_type (Model) 99"},
        {"revision", {{"transmitter_revision", 200}}, "transmitter revision 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json other = Load("first.json");
        other["variables"].update(c.change);
        other["variables"]["tag"] = "OTHER";
        Save("other.json", other);
        auto r = OnDevice({"download", File("other.json"), "--dry-run"}, c.name);
        EXPECT_EQ(r.status, 5) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("would be written"), std::string::npos) << r.out;
        r = OnDevice({"download", File("other.json"), "--dry-run", "--force"}, c.name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("tag (TAG NAME) = \"OTHER\""), std::string::npos) << r.out;
    }
}

// What a page, a comparison or a report shows of a device is shown under the device's own units,
// read from it first.
TEST_F(DdhostJob, ValuesAreShownInTheDevicesOwnUnits) {
    ASSERT_EQ(OnDevice({"upload", "--out", File("first.json")}).status, 0);
    ASSERT_EQ(OnDevice({"edit", "SYSUNITMASSFLOW", "kg/s"}).status, 0);
    ASSERT_EQ(OnDevice({"edit", "CURROUTPASSIGNEDVAL20MA", "0.5"}).status, 0);
    auto r = OnDevice({"menu", "measVarBlock5_Menu"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kg/s"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("kg/h"), std::string::npos) << r.out;
    r = OnDevice({"compare", File("first.json")});
    EXPECT_EQ(r.status, 1) << r.err;
    // Each side in its own unit: the file's in kg/h, the device's in kg/s.
    const auto line = r.out.substr(r.out.find("CURROUTPASSIGNEDVAL20MA"));
    EXPECT_NE(line.find("kg/h | 0.5"), std::string::npos) << r.out;
    EXPECT_NE(line.substr(0, line.find('\n')).find("kg/s"), std::string::npos) << r.out;
}

// A trim of the current output that ends leaves the loop to the process; one aborted before the
// reading leaves it fixed, and ddhost says so, until the trim selection is set back to OFF.
TEST_F(DdhostJob, ATrimLeavesTheLoopFixedOnlyWithAWord) {
    ASSERT_EQ(OnDevice({"edit", "HMIACCESSCODE", "2718"}).status, 0);  // the service level, which the trim needs
    struct Step {
        const char* what;
        const char* selection;
        const char* script;
        int status;
        bool fixed;
    };
    const Step steps[] = {
        {"aborted at the reference meter", "1", R"({"aborts": [2]})", 3, true},
        {"set back to OFF", "0", R"({})", 0, false},
        {"the meter's reading entered", "1", R"({"entries": {"CURROUTPADJVAL": 4.02}})", 0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        std::ofstream(dir_ / "trim.json") << s.script;
        auto r = OnDevice({"edit", "CURROUTPADJSEL", s.selection, "--script", File("trim.json")});
        EXPECT_EQ(r.status, s.status) << r.out << r.err;
        EXPECT_EQ(r.out.find("The loop current is still fixed (device status 0x08)") != std::string::npos, s.fixed)
            << r.out;
        r = OnDevice({"command", "2", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ((Json::parse(r.out)["device_status"].get<int>() & 0x08) != 0, s.fixed) << r.out;
    }
}

// The whole job: identify, upload, change tag, range, units and damping, trim the current output,
// then restore the first upload; the comparison with it finds nothing.
TEST_F(DdhostJob, AJobFromTheFirstUploadBackToIt) {
    auto r = OnDevice({"identify"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(OnDevice({"upload", "--out", File("first.json")}).status, 0);
    const std::vector<std::vector<std::string>> edits = {
        {"tag", "FT-4711"},         {"CURROUTPASSIGNEDVAL20MA", "1500"}, {"SYSUNITMASSFLOW", "kg/m"},
        {"CURROUTPTIMECONST", "3"}, {"HMIACCESSCODE", "2718"},  // the service level, which the trim needs
    };
    for (const auto& e : edits) {
        r = OnDevice({"edit", e[0], e[1]}, e[0]);
        ASSERT_EQ(r.status, 0) << e[0] << "\n" << r.out << r.err;
    }
    std::ofstream(dir_ / "trim.json") << R"({"entries": {"CURROUTPADJVAL": 4.02}})";
    r = OnDevice({"edit", "CURROUTPADJSEL", "1", "--script", File("trim.json")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = OnDevice({"command", "2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["device_status"].get<int>() & 0x08, 0) << "the loop current is still fixed: " << r.out;
    ASSERT_EQ(OnDevice({"edit", "HMIACCESSCODE", "0"}).status, 0);  // back to the customer level

    r = OnDevice({"compare", File("first.json")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const char* name : {"tag", "CURROUTPASSIGNEDVAL20MA", "SYSUNITMASSFLOW", "CURROUTPTIMECONST"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
    r = OnDevice({"download", File("first.json")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Written 4 of 4"), std::string::npos) << r.out;
    r = OnDevice({"compare", File("first.json")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No parameter differs."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kvx
