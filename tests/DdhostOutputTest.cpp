// What ddhost writes and changes: a result that cannot be written is an error, an output file is
// written through a link and keeps its permissions, and unregistering says whether there was
// anything to remove.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/DdhostSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

class DdhostOutput : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kvx-ddhost-output-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "script.json") << "{}";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // ddhost with `args` ("{dir}" is the test's folder) on the built component, standard output to `out`.
    test::DdhostOutcome Run(std::string args, const fs::path& out) const {
        for (size_t at; (at = args.find("{dir}")) != std::string::npos;) args.replace(at, 5, dir_.string());
        std::vector<std::string> words;
        std::istringstream in(args);
        for (std::string w; in >> w;) words.push_back(w);
        if (words.front() != "--version") words.insert(words.begin() + 1, {"--component", KVX_COMPONENT_FILE});
        return test::RunDdhost(words, dir_ / "registry", out, dir_ / "stderr.txt");
    }
    test::DdhostOutcome Run(const std::string& args) const { return Run(args, dir_ / "stdout.txt"); }

    fs::path dir_;
};

// Every command whose result goes to standard output, with that output on a full device.
TEST_F(DdhostOutput, AResultThatCannotBeWrittenIsAnErrorWithExitStatus1) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::pair<const char*, const char*> kCommands[] = {
        {"dump", "ddhost dump"},
        {"menu", "ddhost menu"},
        {"menu --offline --lang de", "ddhost menu"},
        {"info", "ddhost info"},
        {"edit SYSUNITMASSFLOW kg/h --script {dir}/script.json", "ddhost edit"},
        {"run TrimmCurrOutp1 --script {dir}/script.json", "ddhost run"},
        {"--version", "ddhost"},
    };
    for (const auto& [args, who] : kCommands) {
        const test::DdhostOutcome r = Run(args, "/dev/full");
        EXPECT_EQ(r.status, 1) << args << ": " << r.err;
        EXPECT_EQ(r.err, std::string(who) + ": cannot write the output: No space left on device\n") << args;
    }
}

TEST_F(DdhostOutput, OutWritesThroughALinkAndKeepsTheFilesPermissions) {
    std::ofstream(dir_ / "dump.json") << "old";
    fs::permissions(dir_ / "dump.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(dir_ / "links");
    fs::create_symlink("../dump.json", dir_ / "links" / "dump-link.json");  // relative to the link's folder
    const test::DdhostOutcome r = Run("dump --out {dir}/links/dump-link.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "dump-link.json"));
    EXPECT_EQ(fs::read_symlink(dir_ / "links" / "dump-link.json"), "../dump.json");
    EXPECT_EQ(test::FileContents(dir_ / "dump.json"), Run("dump").out);
    EXPECT_EQ(fs::status(dir_ / "dump.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing else beside it: the new file was renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "links"), {}), 1);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dump.json", "links", "script.json", "stderr.txt", "stdout.txt"}));
}

TEST_F(DdhostOutput, UnregisteringWhatIsNotRegisteredSaysSoAndChangesNothing) {
    // No registry yet: none is made.
    test::DdhostOutcome r = Run("unregister");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("was not registered in " + (dir_ / "registry").string()), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "registry"));

    ASSERT_EQ(Run("register").status, 0);
    r = Run("unregister");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("unregistered ", 0), 0u) << r.out;
    const std::string registry = test::FileContents(dir_ / "registry");

    r = Run("unregister");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("was not registered in"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unregistered"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::FileContents(dir_ / "registry"), registry);
}

}  // namespace
}  // namespace kvx
