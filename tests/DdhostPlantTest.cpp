// Many devices at once through ddhost against several ddsim processes: each device's file as its
// own upload writes it, a device lost on the way listed while the others finish, file names from
// the tag and device id that stay in their folder and never meet, and Ctrl-C stopping them all.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "hostapp/device/Device.h"
#include "hostapp/plant/Plant.h"
#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

class DdhostPlant : public test::DdhostLiveFixture {
protected:
    DdhostPlant() : DdhostLiveFixture("ddhost-plant") {}

    // `n` devices, each its own seed and device id (1001, 1002, ...), with `extra` options.
    void StartDevices(size_t n, const std::vector<std::string>& extra = {}) {
        for (size_t i = 0; i < n; ++i) {
            std::vector<std::string> args{"--steady", "--seed", std::to_string(7 + i), "--device-id",
                                          std::to_string(1001 + i)};
            args.insert(args.end(), extra.begin(), extra.end());
            sims_.push_back(std::make_unique<sim::test::Ddsim>(args));
            ASSERT_TRUE(sims_.back()->started());
        }
    }
    // ddhost `args` with --device for each device (in order).
    std::vector<std::string> OnAll(std::vector<std::string> args) const {
        for (const auto& sim : sims_) args.insert(args.end(), {"--device", Udp(sim->port)});
        return args;
    }
    // The files of a folder by name, with their contents.
    static std::map<std::string, std::string> Files(const fs::path& dir) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = test::FileContents(e);
        return files;
    }

    std::vector<std::unique_ptr<sim::test::Ddsim>> sims_;
};

TEST(PlantFileName, KeepsLettersDigitsAndDashesOfTheTag) {
    struct Case {
        const char* tag;
        uint32_t id;
        const char* name;
    };
    const Case cases[] = {
        {"FT-101", 1001, "FT-101_1001.json"}, {"FT-101  ", 7, "FT-101_7.json"},  // packed ASCII's padding
        {"../A B", 5, "___A_B_5.json"},                                          // no way up, no space
        {"FT/1\\x", 6, "FT_1_x_6.json"},                                         // no folder
        {"", 9, "untagged_9.json"},                                              // no tag
        {"    ", 10, "untagged_10.json"},                                        // a blank one
        {"\xc3\xa9T", 11, "__T_11.json"},                                        // bytes above ASCII
    };
    for (const Case& c : cases) EXPECT_EQ(hostapp::PlantFileName(c.tag, c.id, ".json"), c.name) << c.tag;
}

// Devices on one line take turns: the same transport to the same host and port, however written.
TEST(PlantLines, OneTransportHostAndPortIsOneLine) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"hartip://127.0.0.1", "hartip://127.0.0.1:5094", true},
        {"hartip://127.0.0.1:5094/", "hartip://127.0.0.1:5094", true},
        {"hartip://Plant-GW", "hartip://plant-gw:5094", true},
        {"hartip://127.0.0.1:5094", "hartip+tcp://127.0.0.1:5094", false},
        {"hartip://127.0.0.1:5094", "hartip://127.0.0.1:5095", false},
        {"hartip://127.0.0.1", "hartip://127.0.0.2", false},
        {"serial:/tmp/a?rts=1", "serial:/tmp/a", true},
        {"serial:/tmp/a", "serial:/tmp/b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hostapp::LineOf(c.a) == hostapp::LineOf(c.b), c.same) << c.a << " | " << c.b;
}

// Three devices at once write each device's file as its own upload writes it; the progress has a
// line per device and the summary counts them.
TEST_F(DdhostPlant, EachDeviceFileIsItsOwnUpload) {
    StartDevices(3);
    for (size_t i = 0; i < sims_.size(); ++i) {
        const auto r =
            Run({"upload", "--device", Udp(sims_[i]->port), "--out", File("single" + std::to_string(i))}, "-single");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto r = Run(OnAll({"upload", "--out-dir", File("plant"), "--jobs", "3"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = Files(dir_ / "plant");
    ASSERT_EQ(files.size(), 3u) << r.out;
    for (size_t i = 0; i < sims_.size(); ++i) {
        const std::string name = "FT-101_" + std::to_string(1001 + i) + ".json";
        ASSERT_TRUE(files.contains(name)) << name << "\n" << r.out;
        EXPECT_EQ(files.at(name), test::FileContents(dir_ / ("single" + std::to_string(i)))) << name;
        EXPECT_NE(r.err.find(Udp(sims_[i]->port) + ": done, "), std::string::npos) << r.err;
    }
    EXPECT_NE(r.out.find("upload: 3 of 3 devices done"), std::string::npos) << r.out;
}

// --scan works on every device found that the description fits, as if each were named by its path:
// the six transmitters of an I/O system (not the I/O system itself) and the two of a multidrop
// line each give the file of their own upload through URL/CARD/CHANNEL or URL --poll N.
TEST_F(DdhostPlant, ScanUploadsEveryFittingDeviceAsItsOwnUpload) {
    constexpr uint32_t kIoId = 0x000400, kLineId = 0x000300;
    sim::test::Ddsim io({"--io-system", "2x4", "--devices", "6", "--device-id", std::to_string(kIoId), "--steady"});
    sim::test::Ddsim line({"--devices", "2", "--device-id", std::to_string(kLineId), "--steady"});
    ASSERT_TRUE(io.started()) << io.errors();
    ASSERT_TRUE(line.started()) << line.errors();
    const std::string ioUrl = Udp(io.port), lineUrl = Udp(line.port);
    struct Single {
        std::vector<std::string> path;
        std::string file;  // the plant's name for it
    };
    std::vector<Single> singles;
    for (uint32_t k = 0; k < 6; ++k)
        singles.push_back({{"--device", ioUrl + "/" + std::to_string(k / 4) + "/" + std::to_string(k % 4)},
                           "FT-10" + std::to_string(k + 1) + "_" + std::to_string(kIoId + k) + ".json"});
    for (uint32_t k = 0; k < 2; ++k)
        singles.push_back({{"--device", lineUrl, "--poll", std::to_string(k + 1)},
                           "FT-10" + std::to_string(k + 1) + "_" + std::to_string(kLineId + k) + ".json"});

    const auto r = Run({"upload", "--scan", ioUrl, "--scan", lineUrl, "--out-dir", File("plant"), "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("upload: 8 of 8 devices done"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(ioUrl + "/1/1: done, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(lineUrl + " --poll 2: done, "), std::string::npos) << r.err;
    const auto files = Files(dir_ / "plant");
    EXPECT_EQ(files.size(), singles.size()) << r.out;
    for (size_t i = 0; i < singles.size(); ++i) {
        const Single& s = singles[i];
        std::vector<std::string> args{"upload", "--out", File("single" + std::to_string(i))};
        args.insert(args.end(), s.path.begin(), s.path.end());
        const auto single = Run(args, "-single");
        ASSERT_EQ(single.status, 0) << single.err;
        ASSERT_TRUE(files.contains(s.file)) << s.file << "\n" << r.out;
        EXPECT_EQ(files.at(s.file), test::FileContents(dir_ / ("single" + std::to_string(i)))) << s.file;
    }
}

// A --scan URL that cannot be reached is listed with the devices not done while a device named
// beside it is done (exit 1).
TEST_F(DdhostPlant, AScanUrlNotReachedIsListedWhileTheOthersAreDone) {
    StartDevices(2);
    const std::string gone = Udp(sims_[1]->port);
    sims_[1]->stop(SIGKILL);
    const auto r = Run({"status", "--device", Udp(sims_[0]->port), "--scan", gone, "--timeout", "100"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("status: 1 of 1 devices done"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not done:\n  " + gone + ": not scanned: "), std::string::npos) << r.out;
}

// A plant upload with a history store records each device's configuration as its own snapshot.
TEST_F(DdhostPlant, UploadRecordsEachDeviceInTheStore) {
    StartDevices(2);
    const std::string store = File("history.db");
    const auto r = Run(OnAll({"upload", "--out-dir", File("plant"), "--store", store, "--user", "carol"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (size_t i = 0; i < sims_.size(); ++i) {
        const std::string id = std::to_string(1001 + i);
        const auto h = Run({"history", id, "--store", store, "--json"}, "-history" + id);
        ASSERT_EQ(h.status, 0) << h.out << h.err;
        const auto history = nlohmann::json::parse(h.out, nullptr, false);
        ASSERT_EQ(history["snapshots"].size(), 1u) << h.out;
        EXPECT_EQ(history["snapshots"][0]["who"], "carol");
        EXPECT_EQ(history["snapshots"][0]["source"], "upload");
    }
}

// status and report of many devices: each device's status file is what its own status prints,
// the pages are named as the uploads are, and without --out-dir the statuses follow in the order
// the devices were named.
TEST_F(DdhostPlant, StatusAndReportOfEachDevice) {
    StartDevices(2);
    auto r = Run(OnAll({"status", "--json", "--out-dir", File("status")}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto files = Files(dir_ / "status");
    ASSERT_EQ(files.size(), 2u) << r.out;
    for (size_t i = 0; i < sims_.size(); ++i) {
        const auto single = Run({"status", "--json", "--device", Udp(sims_[i]->port)}, "-single");
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(files["FT-101_" + std::to_string(1001 + i) + ".json"], single.out);
    }
    r = Run(OnAll({"report", "--out-dir", File("report"), "--jobs", "2"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    files = Files(dir_ / "report");
    EXPECT_TRUE(files.contains("FT-101_1001.html") && files.contains("FT-101_1002.html")) << r.out;
    r = Run(OnAll({"status"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t first = r.out.find("Device at " + Udp(sims_[0]->port));
    const size_t second = r.out.find("Device at " + Udp(sims_[1]->port));
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << r.out;
    EXPECT_NE(r.out.find("status: 2 of 2 devices done"), std::string::npos) << r.out;
}

// A device killed while the others are read (each reply held back: a device takes about 4 s) is
// listed with the reason; the others finish (exit 1).
TEST_F(DdhostPlant, ALostDeviceIsListedWhileTheOthersFinish) {
    StartDevices(3, {"--delay", "40"});
    test::DdhostOutcome r;
    std::thread uploading([&] {
        r = Run(OnAll({"upload", "--out-dir", File("plant"), "--jobs", "3", "--timeout", "100"}));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sims_[1]->stop(SIGKILL);
    uploading.join();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string lost = Udp(sims_[1]->port);
    EXPECT_NE(r.out.find("upload: 2 of 3 devices done"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Not done:\n  " + lost + ": unreachable: "), std::string::npos) << r.out;
    const auto files = Files(dir_ / "plant");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.contains("FT-101_1001.json") && files.contains("FT-101_1003.json")) << r.out;
}

// Tags that would climb out of the folder or name a folder are kept to letters, digits and dashes;
// the same device named twice gets a second file beside the first; a link in the folder in the way
// of a name is passed over, its target never written.
TEST_F(DdhostPlant, FileNamesStayInTheFolderAndNeverMeet) {
    StartDevices(2);
    const std::string tags[] = {"../A B", "FT/1"};
    for (size_t i = 0; i < 2; ++i) {
        const auto r = Run({"edit", "tag", tags[i], "--device", Udp(sims_[i]->port)}, "-edit");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    fs::create_directories(dir_ / "plant");
    fs::create_symlink(dir_ / "outside.json", dir_ / "plant" / "FT_1_1002.json");
    auto args = OnAll({"upload", "--out-dir", File("plant")});
    args.insert(args.end(), {"--device", Udp(sims_[0]->port)});
    const auto r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = Files(dir_ / "plant");
    EXPECT_TRUE(files.contains("___A_B_1001.json")) << r.out;
    EXPECT_TRUE(files.contains("___A_B_1001_2.json")) << r.out;
    EXPECT_TRUE(files.contains("FT_1_1002_2.json")) << r.out;
    EXPECT_EQ(files.size(), 4u) << r.out;  // the link among them
    EXPECT_FALSE(fs::exists(dir_ / "outside.json"));
    EXPECT_FALSE(fs::exists(dir_ / "___A_B_1001.json"));
}

// Ctrl-C stops every device (each takes about 5 s): those under way and the one not started are
// listed as stopped, nothing is written, exit status 3.
TEST_F(DdhostPlant, CtrlCStopsEveryDevice) {
    StartDevices(3, {"--delay", "50"});
    auto args = test::DdhostLiveFixture::WithComponent(OnAll({"upload", "--out-dir", File("plant"), "--jobs", "2"}));
    test::ChildProcess ddhost(test::DdhostChild(args, dir_ / "registry", test::Stream::Null(),
                                                test::Stream::File(dir_ / "out.txt"),
                                                test::Stream::File(dir_ / "err.txt")));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ddhost.signal(SIGINT);
    const auto status = ddhost.exitWithin(std::chrono::seconds(20));
    if (!status) ddhost.exitOrKill(std::chrono::milliseconds(0));
    const std::string out = test::FileContents(dir_ / "out.txt");
    const std::string err = test::FileContents(dir_ / "err.txt");
    ASSERT_TRUE(status.has_value()) << err;
    EXPECT_EQ(*status, 3) << out << err;
    EXPECT_NE(out.find("upload: 0 of 3 devices done"), std::string::npos) << out;
    for (const auto& sim : sims_) EXPECT_NE(out.find("  " + Udp(sim->port) + ": stopped: "), std::string::npos) << out;
    EXPECT_NE(out.find("not started: stopped by the user"), std::string::npos) << out;
    EXPECT_TRUE(Files(dir_ / "plant").empty());
}

}  // namespace
}  // namespace kvx
