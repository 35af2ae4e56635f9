// ddhost stopped by the user and ddhost's captures against ddsim: Ctrl-C during an upload, a
// capture path that is not a file, a capture that fills its disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/DdhostSupport.h"
#include "tests/sim/SimSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

class DdhostStop : public test::DdhostLiveFixture {
protected:
    DdhostStop() : DdhostLiveFixture("ddhost-stop") {}
    void TearDown() override {
        if (mounted_) ::umount2(disk().c_str(), MNT_DETACH);
        DdhostLiveFixture::TearDown();
    }
    // A small tmpfs in the test's folder, unmounted at the end.
    fs::path disk() const { return dir_ / "disk"; }
    bool MountTmpfs(const std::string& size) {
        fs::create_directory(disk());
        mounted_ = ::mount("tmpfs", disk().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        return mounted_;
    }
    // Fills the small file system until no byte more fits.
    void Fill() const {
        const int fd = ::open((disk() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::vector<char> block(4096, 'x');
        for (size_t size = block.size(); fd >= 0 && size > 0; size /= 2)
            while (::write(fd, block.data(), size) == ssize_t(size)) {
            }
        ::close(fd);
    }
    bool mounted_ = false;
};

TEST_F(DdhostStop, CtrlCDuringAnUploadIsStoppedByTheUserAndWritesNothing) {
    sim::test::Ddsim sim({"--delay", "10"});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    const fs::path out = dir_ / "upload.json", err = dir_ / "stderr.txt";
    test::ChildProcess ddhost(
        test::DdhostChild(WithComponent({"upload", "--device", Udp(sim.port), "--out", out.string()}),
                          dir_ / "registry", test::Stream::Null(), test::Stream::Null(), test::Stream::File(err)));
    ASSERT_TRUE(ddhost.started());
    // Interrupted once the reading is under way (its first progress line).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test::FileContents(err).find("parameters") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(test::FileContents(err).find("parameters"), std::string::npos) << test::FileContents(err);
    ddhost.signal(SIGINT);
    EXPECT_EQ(ddhost.exitOrKill(std::chrono::seconds(30)), 3);
    EXPECT_NE(test::FileContents(err).find("interrupted; nothing written"), std::string::npos)
        << test::FileContents(err);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(DdhostStop, CaptureRefusesWhatIsNotAFileBeforeOpeningIt) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    const fs::path pipe = dir_ / "pipe", folder = dir_ / "folder";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    fs::create_directories(folder);
    fs::create_symlink(pipe, dir_ / "link-to-pipe");
    struct Case {
        const char* what;
        fs::path path;
        const char* reason;
    };
    const Case cases[] = {
        {"a named pipe", pipe, "a named pipe, not a regular file"},
        {"a folder", folder, "a folder, not a regular file"},
        {"a link to a named pipe", dir_ / "link-to-pipe", "a named pipe, not a regular file"},
    };
    for (const Case& c : cases) {
        const auto r = Run({"identify", "--device", Udp(sim.port), "--capture", c.path.string()});
        EXPECT_EQ(r.status, 2) << c.what << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << r.err;
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(DdhostStop, ACaptureThatCannotBeWrittenIsTheCommandsFailure) {
    sim::test::Ddsim sim({});
    ASSERT_TRUE(sim.started()) << sim.listenLine;
    if (!MountTmpfs("1m")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // An old capture of one page: opening it frees that page, so the capture starts and then
    // meets the full disk.
    std::ofstream(disk() / "c.pcap") << std::string(4096, 'x');
    Fill();
    // The output goes beside the small disk: only the capture meets the full disk.
    const fs::path elsewhere = dir_ / "upload.json";
    const auto r = test::RunDdhost(WithComponent({"upload", "--device", Udp(sim.port), "--out", elsewhere.string(),
                                                  "--capture", (disk() / "c.pcap").string()}),
                                   dir_ / "registry", dir_ / "stdout.txt", dir_ / "stderr.txt");
    const bool written = fs::exists(elsewhere);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("capture"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_FALSE(written);
}

}  // namespace
}  // namespace kvx
