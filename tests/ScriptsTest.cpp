// The README's two commands share build/: scripts/run.sh must leave the tests' setting there
// alone, and scripts/test.sh must switch the tests on and fail when no test ran, so that either
// order of the two commands runs the whole suite.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kvx {
namespace {

// The script's lines that hold `text`, joined with their continuation lines.
std::vector<std::string> Invocations(const std::string& script, const std::string& text) {
    std::ifstream in(std::string(KVX_SOURCE_DIR) + "/scripts/" + script);
    EXPECT_TRUE(in) << script;
    std::vector<std::string> found;
    std::string whole;
    for (std::string line; std::getline(in, line);) {
        whole += line;
        if (!whole.empty() && whole.back() == '\\') {
            whole.pop_back();
            continue;
        }
        if (whole.find(text) != std::string::npos && whole.find('#') != 0) found.push_back(whole);
        whole.clear();
    }
    return found;
}

TEST(Scripts, RunLeavesTheTestsSettingOfTheSharedBuildFolderAlone) {
    const auto configures = Invocations("run.sh", "cmake -S ");
    ASSERT_FALSE(configures.empty());
    for (const std::string& c : configures) EXPECT_EQ(c.find("KVX_TESTS"), std::string::npos) << c;
}

TEST(Scripts, TestSwitchesTheTestsOnAndFailsWhenNoTestRan) {
    const auto settings = Invocations("test.sh", "flags=(");
    ASSERT_EQ(settings.size(), 2u);  // the plain build and the sanitizer build
    for (const std::string& s : settings) EXPECT_NE(s.find("-DKVX_TESTS=ON"), std::string::npos) << s;
    const auto runs = Invocations("test.sh", "ctest ");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("--no-tests=error"), std::string::npos) << runs[0];
}

}  // namespace
}  // namespace kvx
