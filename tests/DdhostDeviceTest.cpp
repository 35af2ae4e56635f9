// The session's own commands on a live device: the menu, the dump, edits and methods with their
// values from ddsim (a real process on loopback), and what happens when the device goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class DdhostDevice : public test::DdhostLiveFixture {
protected:
    DdhostDevice() : DdhostLiveFixture("ddhost-device") {}
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name) << text;
        return File(name);
    }
    // The uploaded configuration's value of `name`.
    Json Uploaded(uint16_t port, const std::string& name) const {
        const auto r = Run({"upload", "--device", Udp(port), "--out", File("now.json")});
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(test::FileContents(dir_ / "now.json"))["variables"][name];
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(DdhostDevice, AMenuPageReadsOnlyTheParametersItShows) {
    sim::test::Ddsim sim({"--steady", "--log"});
    ASSERT_TRUE(sim.started());
    auto r = Run({"edit", "CURROUTPTIMECONST", "2.5", "--device", Udp(sim.port)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Written to the device: CURROUTPTIMECONST"), std::string::npos) << r.out;
    r = Run({"menu", "currOutpBlock7_Menu", "--device", Udp(sim.port)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2.500000 s"), std::string::npos) << r.out;  // the device's value, not the default
    const size_t shown = Count(r.out, "read/write") + Count(r.out, "read-only");
    ASSERT_EQ(sim.stop(), 0);
    const std::string log = sim.errors();
    // The menu's transactions come last: command 0 once, then one read per variable shown and per
    // setting the page's units and validity follow that it does not show (the access level, the
    // mass flow unit, the trim selection), each once.
    constexpr size_t kSettingsNotShown = 3;
    const size_t menuStart = log.rfind("cmd 0 ");
    ASSERT_NE(menuStart, std::string::npos) << log;
    EXPECT_EQ(Count(log.substr(menuStart), "cmd 174 "), shown + kSettingsNotShown) << r.out << log.substr(menuStart);
}

TEST_F(DdhostDevice, EditsAreCheckedWrittenAndSeenByTheDumpAndUpload) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    const std::string device = Udp(sim.port);
    // Refused before anything is written: outside the range, not an entry, read-only.
    for (const auto& [var, value] : std::vector<std::pair<std::string, std::string>>{
             {"CURROUTPTIMECONST", "1e9"}, {"SYSUNITMASSFLOW", "9999"}, {"MEASVARMASSFLOW", "10"}}) {
        const auto r = Run({"edit", var, value, "--device", device});
        EXPECT_EQ(r.status, 2) << var << r.out << r.err;
        EXPECT_EQ(r.out.find("Written to the device"), std::string::npos) << r.out;
    }
    auto r = Run({"edit", "SYSUNITMASSFLOW", "kg/s", "--device", device});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Uploaded(sim.port, "SYSUNITMASSFLOW"), 4);  // kg/s
    r = Run({"dump", "--device", device, "--out", File("dump.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json dump = Json::parse(test::FileContents(dir_ / "dump.json"));
    EXPECT_EQ(dump["values"]["SYSUNITMASSFLOW"], Json::parse(R"({"i2": 4})")) << dump["values"];
    // A device that holds another tag: the dump shows the device's.
    r = Run({"command", "18", "tag=PUMP 7", "descriptor=FEED", "date=2026-01-02", "--device", device});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(Run({"dump", "--device", device, "--out", File("dump.json")}).status, 0);
    EXPECT_EQ(Json::parse(test::FileContents(dir_ / "dump.json"))["values"]["tag"],
              Json::parse(R"({"str": "PUMP 7"})"));
}

// With --lang the host's own lines of an edit, of identify and of report are in that language;
// English stays as it was.
TEST_F(DdhostDevice, EditIdentifyAndReportLinesFollowTheLanguage) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    const std::string device = Udp(sim.port);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {{"edit", "CURROUTPTIMECONST", "2.5", "--lang", "en"},
         {"Edit CURROUTPTIMECONST (TIME CONSTANT) = 2.5 s\nPre-edit methods: (none)\n", "Changed values:\n",
          "Written to the device: CURROUTPTIMECONST"}},
        {{"edit", "CURROUTPTIMECONST", "3,5", "--lang", "de"},
         {"Änderung CURROUTPTIMECONST", " = 3,5 s\nMethoden vor der Änderung: (keine)\n", "Geänderte Werte:\n",
          "Zum Gerät geschrieben: CURROUTPTIMECONST"}},
        {{"edit", "CURROUTPTIMECONST", "4,5", "--lang", "fr"},
         {"Modification CURROUTPTIMECONST", "Méthodes avant la modification : (aucune)\n", "Valeurs modifiées :\n",
          "Écrit dans l'appareil : CURROUTPTIMECONST"}},
        {{"edit", "CURROUTPTIMECONST", "5,5", "--lang", "it"},
         {"Modifica CURROUTPTIMECONST", "Metodi prima della modifica: (nessuno)\n", "Valori modificati:\n",
          "Scritto nel dispositivo: CURROUTPTIMECONST"}},
        {{"identify", "--lang", "en"}, {"Device at " + device + ", device ", "This description fits the device.\n"}},
        {{"identify", "--lang", "de"},
         {"Gerät an " + device + ", Gerät ", " (Identität HART ", "Diese Beschreibung passt zum Gerät.\n"}},
        {{"report", "--out", File("report.html"), "--lang", "en"},
         {"Report of " + device + ", device ", " written to " + File("report.html") + "\n"}},
        {{"report", "--out", File("bericht.html"), "--lang", "de"},
         {"Bericht über " + device + ", Gerät ", " geschrieben in " + File("bericht.html") + "\n"}},
        {{"identify", "--lang", "fr"},
         {"Appareil à " + device + ", appareil ", "Cette description convient à l'appareil.\n"}},
        {{"identify", "--lang", "it"},
         {"Dispositivo a " + device + ", dispositivo ", "Questa descrizione è adatta al dispositivo.\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--device", device});
        const auto r = Run(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args.back() << r.out << r.err;
        for (const auto& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

TEST_F(DdhostDevice, MethodCommandsGoToTheDevice) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    const std::string device = Udp(sim.port);
    const auto status = [&] {
        const auto r = Run({"command", "13", "--device", device, "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return Json::parse(r.out)["device_status"].get<int>();
    };
    ASSERT_EQ(Run({"edit", "CURROUTPTIMECONST", "3", "--device", device}).status, 0);
    EXPECT_NE(status() & 0x40, 0);  // configuration changed
    const std::string script = Write("script.json", R"({"response_codes": {"38": 5}})");
    const auto r = Run({"run", "reset_config_change_flag", "--script", script, "--device", device});
    ASSERT_EQ(r.status, 0) << r.err;
    // The device answered, not the script's response code: the flag is cleared.
    EXPECT_EQ(status() & 0x40, 0);
}

TEST_F(DdhostDevice, UploadReadsEachValidParameterOnceThroughBusyAndLostReplies) {
    sim::test::Ddsim clean({"--steady"});
    ASSERT_TRUE(clean.started());
    auto r = Run({"upload", "--device", Udp(clean.port), "--out", File("clean.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    // "(N transactions)": the universal reads (0, 12, 13, 16) and one read per parameter kept.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\((\d+) transactions\))"))) << r.out;
    const Json profile = Json::parse(test::FileContents(fs::path(KVX_DDSIM).parent_path() / "ddsim-profile.json"));
    std::set<std::string> parameters;
    for (const auto& [array, elements] : profile["arrays"].items())
        for (const auto& [index, name] : elements.items()) parameters.insert(name.get<std::string>());
    size_t read = 0;
    const Json uploaded = Json::parse(test::FileContents(dir_ / "clean.json"));
    for (const auto& [name, v] : uploaded["variables"].items()) read += parameters.contains(name) ? 1 : 0;
    EXPECT_EQ(std::stoul(m[1]), read + 4) << r.out;
    for (const std::vector<std::string>& faults : {std::vector<std::string>{"--drop", "0.1"}, {"--busy", "0.2"}}) {
        std::vector<std::string> args = faults;
        args.push_back("--steady");
        sim::test::Ddsim faulty(args);
        ASSERT_TRUE(faulty.started());
        r = Run({"upload", "--device", Udp(faulty.port), "--out", File("faulty.json"), "--timeout", "100"});
        ASSERT_EQ(r.status, 0) << faults[0] << r.err;
        EXPECT_EQ(test::FileContents(dir_ / "clean.json"), test::FileContents(dir_ / "faulty.json")) << faults[0];
    }
}

TEST_F(DdhostDevice, ADeviceLostInTheMiddleLeavesNothingHalfWritten) {
    // Replies held back, so that each device can be stopped while ddhost is at work with it.
    sim::test::Ddsim forDownload({"--steady", "--delay", "150"});
    sim::test::Ddsim forUpload({"--steady", "--delay", "20"});
    ASSERT_TRUE(forDownload.started() && forUpload.started());
    Json wanted;
    for (const auto& [var, value] : std::vector<std::pair<std::string, double>>{
             {"CURROUTPTIMECONST", 4}, {"PROCPARADENSITYSETVAL", 1.05}, {"CURROUTPASSIGNEDVAL20MA", 900}})
        wanted["variables"][var] = value;
    const std::string file = Write("wanted.json", wanted.dump());
    test::DdhostOutcome download, upload;
    std::thread downloading([&] {
        download = Run({"download", file, "--device", Udp(forDownload.port), "--timeout", "100"}, "-d");
    });
    std::thread uploading([&] {
        upload =
            Run({"upload", "--device", Udp(forUpload.port), "--out", File("partial.json"), "--timeout", "100"}, "-u");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    forDownload.stop(SIGKILL);
    forUpload.stop(SIGKILL);
    downloading.join();
    uploading.join();
    EXPECT_EQ(upload.status, 4) << upload.err;
    EXPECT_NE(upload.err.find(Udp(forUpload.port)), std::string::npos) << upload.err;
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find("partial"), std::string::npos) << entry.path();
    // Lost while reading what differs (nothing written yet), or while writing: a report of what
    // was written and what was not tried.
    ASSERT_TRUE(download.status == 4 || download.status == 1) << download.out << download.err;
    EXPECT_NE((download.out + download.err).find(Udp(forDownload.port)), std::string::npos) << download.err;
    if (download.status == 1) {
        EXPECT_NE(download.out.find("Written "), std::string::npos) << download.out;
        EXPECT_NE(download.out.find("Not tried: "), std::string::npos) << download.out;
    }
}

// A person trims the current output at the terminal; the device goes away at the value prompt. The
// method is aborted at its next command, its abort method runs, and ddhost says what happened
// (exit status 4).
TEST_F(DdhostDevice, ADeviceLostDuringAMethodAbortsIt) {
    sim::test::Ddsim sim({"--steady"});
    ASSERT_TRUE(sim.started());
    const std::string device = Udp(sim.port);
    ASSERT_EQ(Run({"edit", "HMIACCESSCODE", "2718", "--device", device}).status, 0);  // the service level
    const fs::path out = dir_ / "trim-out.txt", err = dir_ / "trim-err.txt";
    test::ChildProcess ddhost(test::DdhostChild(
        {"edit", "CURROUTPADJSEL", "1", "--component", KVX_COMPONENT_FILE, "--device", device, "--timeout", "100"},
        dir_ / "registry", test::Stream::Pipe(), test::Stream::File(out), test::Stream::File(err)));
    const auto says = [&](const std::string& text) {
        for (int i = 0; i < 400; ++i) {  // at most 20 s
            if (test::FileContents(out).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const auto answer = [&](const std::string& line) { return ddhost.write(line); };
    ASSERT_TRUE(says("Loop should be removed") && answer("\n"));
    ASSERT_TRUE(says("Connect reference meter") && answer("\n"));
    ASSERT_TRUE(says("Enter meter value"));
    sim.stop(SIGKILL);
    ASSERT_TRUE(answer("4.02\n"));
    ddhost.closeInput();
    EXPECT_EQ(ddhost.exitOrKill(std::chrono::seconds(30)), 4) << test::FileContents(out) << test::FileContents(err);
    const std::string said = test::FileContents(err);
    EXPECT_NE(said.find(device), std::string::npos) << said;
    EXPECT_NE(said.find("its abort methods ran"), std::string::npos) << said;
    // The abort method's message was shown.
    EXPECT_NE(test::FileContents(out).find("Loop may be returned to automatic control"), std::string::npos)
        << test::FileContents(out);
}

}  // namespace
}  // namespace kvx
