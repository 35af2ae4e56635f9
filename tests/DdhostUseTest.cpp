// ddhost as a person uses it: finding items by label, names that are nearly right, entries typed
// by their text, changes shown with labels and entry texts, the menu without what is not valid
// here, files from editors that write a byte-order mark, and a damaged registry passed over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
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

    // ddhost with these words as its arguments (a word may hold spaces), the built component named.
    test::DdhostOutcome RunWords(std::vector<std::string> words) const {
        words.insert(words.begin() + 1, {"--component", KVX_COMPONENT_FILE});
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

// Values typed as a person reads them: an entry by its text (the entries listed when none
// matches), a date as it is shown, a text in lower case shown as the device will store it, a
// negative number after "--", and a variable by its label where the label is unique.
TEST_F(DdhostUse, ValuesAndNamesAreTakenAsTheyAreShown) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<const char*> said;  // in standard output (status 0) or standard error
    };
    const std::string script = (dir_ / "script.json").string();
    const Case cases[] = {
        {{"edit", "SYSUNITMASSFLOW", "kg/min"}, 2, {"SYSUNITMASSFLOW", "kg/min given", "kg/s (4)", "kg/h (6)"}},
        {{"edit", "SYSUNITMASSFLOW", "2.5"}, 2, {"kg/s (4)", "kg/h (6)"}},
        {{"edit", "date", "2026-12-13", "--script", script},
         0,
         {"Edit date (Date) = \"2026-12-13\"", "-> \"2026-12-13\""}},
        {{"edit", "date", "2026-02-29"}, 2, {"date", "no day 29"}},
        {{"edit", "date", "13.12.2026"}, 2, {"date", "takes a date as YYYY-MM-DD"}},
        {{"edit", "tag", "ft-4711", "--script", script},
         0,
         {"Note: packed ASCII has no lower case: the device stores \"FT-4711\"\nEdit tag", "\"FT-4711\""}},
        {{"edit", "descriptor", "flow one", "--lang", "de", "--script", script},
         0,
         {"Hinweis: Packed ASCII kennt keine Kleinbuchstaben: das Gerät speichert \"FLOW ONE\""}},
        {{"edit", "SYSUNITMASSFLOW", "--", "-1", "--lang", "en"}, 2, {"has no entry -1", "kg/s (4)"}},
        {{"edit", "CURROUTPTIMECONST", "--", "-1", "--lang", "de"},
         2,
         {"liegt außerhalb des Bereichs: 0,01 bis 100 s (-1 angegeben)"}},
        {{"edit", "UNIT MASS FLOW", "kg/s", "--script", script}, 0, {"Edit SYSUNITMASSFLOW (UNIT MASS FLOW) = 4"}},
        {{"edit", "einht.massefluss", "kg/s", "--lang", "de", "--script", script}, 0, {"Änderung SYSUNITMASSFLOW"}},
        {{"edit", "TIME CONSTANT", "3"},
         2,
         {"'TIME CONSTANT' is the label of 4 variables", "CURROUTPTIMECONST  (", "FREQOUTPTIMECONST  (",
          "STATERELOUTPTIMECONST  ("}},
        {{"run", "CLEAR CONFIGURATION CHANGED FLAG", "--script", script}, 0, {"__KVX__ResetCCFMethod"}},
        {{"edit", "ZEITKONSTANT", "3", "--lang", "de"}, 2, {"keine Variable namens 'ZEITKONSTANT'"}},
        {{"edit", "ZEITKONSTANTE", "3", "--lang", "de"},
         2,
         {"'ZEITKONSTANTE' ist die Bezeichnung von 4 Variablen; bitte einen Namen angeben:"}},
        {{"edit", "date", "2026-02-30", "--lang", "fr"}, 2, {"attend une date au format YYYY-MM-DD (pas de jour 30"}},
    };
    for (const Case& c : cases) {
        const auto r = RunWords(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args[2] << "\n" << r.out << r.err;
        const std::string& said = c.status == 0 ? r.out : r.err;
        for (const char* s : c.said)
            EXPECT_NE(said.find(s), std::string::npos) << c.args[2] << ": " << s << "\n" << said;
    }
}

// A language that writes a decimal comma takes one and shows one; English takes a point only.
TEST_F(DdhostUse, DecimalCommaWhereTheLanguageWritesOne) {
    const std::string script = (dir_ / "script.json").string();
    struct Case {
        const char* lang;
        const char* typed;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"de", "2,5", 0, "Änderung CURROUTPTIMECONST (ZEITKONSTANTE) = 2,5 s"},
        {"fr", "2,5", 0, "= 2,5 s"},
        {"it", "2.5", 0, "= 2,5 s"},
        {"en", "2.5", 0, "= 2.5 s"},
        {"en", "2,5", 2, "takes a number"},
    };
    for (const Case& c : cases) {
        const auto r = RunWords({"edit", "CURROUTPTIMECONST", c.typed, "--lang", c.lang, "--script", script});
        EXPECT_EQ(r.status, c.status) << c.lang << " " << c.typed << "\n" << r.out << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.said), std::string::npos) << c.lang << "\n" << r.out << r.err;
    }
    std::ofstream(dir_ / "constant.json") << R"({"variables": {"CURROUTPTIMECONST": 2.5}})";
    const auto menu =
        RunWords({"menu", "currOutpBlock7_Menu", "--lang", "de", "--config", (dir_ / "constant.json").string()});
    ASSERT_EQ(menu.status, 0) << menu.err;
    EXPECT_NE(menu.out.find("2,500000 s"), std::string::npos) << menu.out;
}

// `list` finds every word of the text in any order, in the name or the label, shows the menus
// that lead to each item, and lists the methods the description runs by itself apart.
TEST_F(DdhostUse, ListMatchesWordsInAnyOrderAndShowsWhereItemsAre) {
    auto r = RunWords({"list", "variables", "upper range"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("UPPERRANGEVALDUMMY"), std::string::npos) << r.out;
    r = RunWords({"list", "variables", "constant time"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("variables (4)"), std::string::npos) << r.out;
    // Each line names the menus that lead to it, so that the three can be told apart.
    std::set<std::string> paths;
    for (size_t at = r.out.find("TIME CONSTANT"); at != std::string::npos; at = r.out.find("TIME CONSTANT", at + 1)) {
        const size_t end = r.out.find('\n', at);
        const size_t in = r.out.find("  in ", at);
        ASSERT_LT(in, end) << r.out;
        paths.insert(r.out.substr(in, end - in));
    }
    EXPECT_EQ(paths.size(), 4u) << r.out;

    r = RunWords({"list", "methods"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* shown : {"TrimmCurrOutp1", "TrimmCurrOutp2", "__KVX__ResetCCFMethod", "internal method(s)"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    for (const char* internal : {"IsCurrSymmetry", "send_CURROUTPADJSEL", "rd_HMIACCESSCODE"})
        EXPECT_EQ(r.out.find(internal), std::string::npos) << internal << "\n" << r.out;
    r = RunWords({"list", "methods", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t apart = r.out.find("internal methods (");
    ASSERT_NE(apart, std::string::npos) << r.out;
    EXPECT_GT(r.out.find("IsCurrSymmetry"), apart) << r.out;
    EXPECT_LT(r.out.find("TrimmCurrOutp1"), apart) << r.out;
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

// Configurations lay over the default in order; the dump's values feed back as one; an edit
// can keep what it changed. Access codes are never written.
TEST_F(DdhostUse, ConfigurationsLayerFeedBackAndKeepEdits) {
    std::ofstream(dir_ / "a.json") << R"({"variables": {"tag": "FIRST", "HMIACCESSCODE": 4711}})";
    std::ofstream(dir_ / "b.json") << R"({"variables": {"tag": "SECOND"}})";
    const auto layered = Run("dump --config {dir}/a.json --config={dir}/b.json");
    ASSERT_EQ(layered.status, 0) << layered.err;
    const auto values = nlohmann::json::parse(layered.out).at("values");
    EXPECT_EQ(values.at("tag"), (nlohmann::json{{"str", "SECOND"}}));
    EXPECT_EQ(values.at("SYSUNITMASSFLOW"), (nlohmann::json{{"i2", 6}}));  // from the default
    EXPECT_FALSE(values.contains("HMIACCESSCODE"));
    EXPECT_EQ(layered.out.find("4711"), std::string::npos);

    const auto bare = Run("dump --no-default --config {dir}/b.json");
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(nlohmann::json::parse(bare.out).at("values"), (nlohmann::json{{"tag", {{"str", "SECOND"}}}}));

    // The values of a dump, as a configuration, give the same dump.
    const auto source = Run("dump --config {dir}/b.json");
    ASSERT_EQ(source.status, 0) << source.err;
    std::ofstream(dir_ / "fed.json")
        << nlohmann::ordered_json{{"variables", nlohmann::ordered_json::parse(source.out).at("values")}}.dump();
    const auto fed = Run("dump --no-default --config {dir}/fed.json");
    ASSERT_EQ(fed.status, 0) << fed.err;
    EXPECT_TRUE(fed.out == source.out) << "the dump of the fed-back values differs";

    const auto edit =
        Run("edit SYSUNITMASSFLOW kg/s --config {dir}/a.json --script {dir}/script.json --save {dir}/saved.json");
    ASSERT_EQ(edit.status, 0) << edit.err;
    const auto saved = nlohmann::json::parse(test::FileContents(dir_ / "saved.json")).at("variables");
    EXPECT_EQ(saved.at("SYSUNITMASSFLOW"), (nlohmann::json{{"i2", 4}}));
    EXPECT_EQ(saved.at("tag"), (nlohmann::json{{"str", "FIRST"}}));
    EXPECT_FALSE(saved.contains("HMIACCESSCODE"));
}

// The component's notes come with what they mean here: which variable selects no element.
TEST_F(DdhostUse, NotesNameTheIndexThatSelectsNothing) {
    std::ofstream(dir_ / "bad-index.json")
        << R"({"variables": {"varIdx11": 1, "CURROUTPASSIGN": 1, "HWBLOCKTABLEENTRY2": 255}})";
    const auto r = Run("menu --offline --config {dir}/bad-index.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("note: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("varIdx11 (Index 11) holds 1, which selects no element of arrVarParams1SubIdx1"),
              std::string::npos)
        << r.out;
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
