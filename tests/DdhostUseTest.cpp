// ddhost as a person uses it: finding items by label, names that are nearly right, entries typed
// by their text, changes shown with labels and entry texts, the menu without what is not valid
// here, files from editors that write a byte-order mark, and a damaged registry passed over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/DdhostSupport.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

class DdhostUse : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kvx-ddhost-use-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "script.json") << "{}";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // ddhost with `args` ("{dir}" is the test's folder); `component` false leaves the choice to
    // the registry and the build folder.
    test::DdhostOutcome Run(std::string args, bool component = true) const {
        for (size_t at; (at = args.find("{dir}")) != std::string::npos;) args.replace(at, 5, dir_.string());
        std::vector<std::string> words;
        std::istringstream in(args);
        for (std::string w; in >> w;) words.push_back(w);
        if (component) words.insert(words.begin() + 1, {"--component", KVX_COMPONENT_FILE});
        return test::RunDdhost(words, dir_ / "registry", dir_ / "stdout.txt", dir_ / "stderr.txt");
    }

    fs::path dir_;
};

TEST_F(DdhostUse, ListFindsItemsByNameOrLabel) {
    struct Case {
        const char* args;
        std::vector<const char*> shown;
        std::vector<const char*> notShown;
    };
    const Case cases[] = {
        {"list variables massflow",
         {"MEASVARMASSFLOW", "MASS FLOW", "kg/h", "read-only", "SYSUNITMASSFLOW"},
         {"methods"}},
        {"list methods trimm", {"methods (2)", "TrimmCurrOutp1", "TrimmCurrOutp2"}, {"variables"}},
        {"list variables MASSEFLUSS --lang de", {"MEASVARMASSFLOW", "MASSEFLUSS"}, {"SYSUNITVOLFLOW"}},
        {"list menus offline", {"offline_root_menu"}, {"\n  root_menu"}},
        {"list commands", {"command 174", "command 0"}, {"variables"}},
    };
    for (const Case& c : cases) {
        const auto r = Run(c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        for (const char* s : c.shown)
            EXPECT_NE(r.out.find(s), std::string::npos) << c.args << ": " << s << "\n" << r.out;
        for (const char* s : c.notShown)
            EXPECT_EQ(r.out.find(s), std::string::npos) << c.args << ": " << s << "\n" << r.out;
    }
    const auto two = Run("list variables unit mass");  // one text to look for
    EXPECT_EQ(two.status, 2) << two.out;
}

TEST_F(DdhostUse, NearlyRightNamesGetTheClosestOnes) {
    const std::pair<const char*, const char*> cases[] = {
        {"run TrimCurrOutp1", "did you mean TrimmCurrOutp1"},
        {"edit SYSUNITMASFLOW 1", "did you mean SYSUNITMASSFLOW"},
        {"menu offline_rootmenu", "did you mean offline_root_menu"},
    };
    for (const auto& [args, hint] : cases) {
        const auto r = Run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find(hint), std::string::npos) << args << "\n" << r.err;
    }
}

TEST_F(DdhostUse, EntriesByTextAndChangesWithLabelsUnitsAndEntryTexts) {
    const auto r = Run("edit SYSUNITMASSFLOW kg/s --script {dir}/script.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Edit SYSUNITMASSFLOW (UNIT MASS FLOW) = 4 (kg/s)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SYSUNITMASSFLOW (UNIT MASS FLOW): 6 (kg/h) -> 4 (kg/s)"), std::string::npos) << r.out;
}

TEST_F(DdhostUse, MenuLeavesOutWhatIsNotValidUnlessAllAreAsked) {
    const auto plain = Run("menu");
    const auto all = Run("menu --all");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(plain.out.find("(not valid in this configuration)"), std::string::npos);
    EXPECT_NE(all.out.find("(not valid in this configuration)"), std::string::npos);
    EXPECT_LT(plain.out.size(), all.out.size());
}

TEST_F(DdhostUse, ConfigurationWithAByteOrderMark) {
    std::ofstream(dir_ / "bom.json", std::ios::binary) << "\xEF\xBB\xBF{\"variables\": {\"tag\": \"BOM-1\"}}";
    const auto r = Run("dump --config {dir}/bom.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"BOM-1\""), std::string::npos);
}

// A damaged registry is reported, and the component in the build folder is used.
TEST_F(DdhostUse, DamagedRegistryIsReportedAndTheBuiltComponentUsed) {
    const std::pair<const char*, const char*> registries[] = {
        {"garbage\n", "not a registry file"},
        {"# kvx registry 1\nno equals sign here\n", ":2: damaged entry"},
        {"", "empty file"},
    };
    for (const auto& [text, why] : registries) {
        std::ofstream(dir_ / "registry", std::ios::binary) << text;
        const auto r = Run("info", false);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("using the built component"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Corvex / 80"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace kvx
