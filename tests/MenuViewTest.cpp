// ddhost menu as a person reads it, run as the built tool: the tree for one configuration against
// its golden file, the trees that modules, access level and language change, the access codes
// never shown in clear, bad input; and the language picker behind every text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostapp/session/Dump.h"
#include "refhost/model/Texts.h"
#include "tests/support/ChildProcess.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

const std::string kGoldenConfig = std::string(KVX_SOURCE_DIR) + "/tests/golden/menu-all-modules-admin.json";
const std::string kGoldenTree = std::string(KVX_SOURCE_DIR) + "/tests/golden/menu-all-modules-admin.txt";

struct Result {
    int status = -1;
    std::string out;
};

// Runs `ddhost menu ARGS`; `withErrors` also captures standard error.
Result Menu(const std::vector<std::string>& args, bool withErrors = false) {
    // --all: the tree with every item, those not valid in the configuration marked.
    std::vector<std::string> argv{KVX_DDHOST, "menu", "--all", "--component", KVX_COMPONENT_FILE};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess ddhost({.args = std::move(argv),
                               .out = test::Stream::Pipe(),
                               .err = withErrors ? test::Stream::Output() : test::Stream::Null()});
    Result r;
    r.out = ddhost.readToEnd(std::chrono::minutes(2));
    r.status = ddhost.exitOrKill(std::chrono::seconds(10));
    return r;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A configuration file of its own for one test.
class ConfigFile {
public:
    explicit ConfigFile(const std::string& variables) {
        path_ = (fs::temp_directory_path() /
                 ("kvx-menu-" + std::to_string(::getpid()) + "-" + std::to_string(++n_) + ".json"))
                    .string();
        std::ofstream(path_) << "{\"variables\": {" << variables << "}}";
    }
    ~ConfigFile() { fs::remove(path_); }
    std::vector<std::string> args() const { return {"--config", path_}; }

private:
    static inline int n_ = 0;
    std::string path_;
};

// The one language picker of the host: menu texts, method labels and the texts bodies resolve.
TEST(PickLanguage, ChoosesTheVariantThenEnglishThenTheDefault) {
    struct Case {
        const char* text;
        const char* language;
        const char* expected;
    };
    const Case cases[] = {
        {"|en|MASS FLOW|de|MASSEFLUSS|fr|DEBIT MASSIQUE|it|PORTATA MASSICA", "de", "MASSEFLUSS"},
        {"|en|MASS FLOW|de|MASSEFLUSS|fr|DEBIT MASSIQUE|it|PORTATA MASSICA", "it", "PORTATA MASSICA"},
        {"|en|MASS FLOW|de|MASSEFLUSS|fr|DEBIT MASSIQUE|it|PORTATA MASSICA", "kt", "MASS FLOW"},
        {"|en|Upload variables", "fr", "Upload variables"},
        // The standard items: an untagged default first, some variants stopping early.
        {"Online|fr|Exploitation|de|Online|kt|onnrainn", "kt", "onnrainn"},
        {"Online|fr|Exploitation|de|Online|kt|onnrainn", "en", "Online"},
        {"Online|fr|Exploitation|de|Online|kt|onnrainn", "it", "Online"},
        {"Communication|de|Kommunikation", "fr", "Communication"},
        {"Revision #'s", "de", "Revision #'s"},
        // Bars that are not tags belong to the text.
        {"|en|A|B|de|C", "en", "A|B"},
        {"|en|kg/h", "de", "kg/h"},
        // An empty variant counts as missing; "|en|" alone is no text.
        {"|en|TYPE 1|de||fr|TYPE 1 FR", "de", "TYPE 1"},
        {"|en|", "de", ""},
        {"", "en", ""},
        {"|de|NUR DEUTSCH", "fr", "NUR DEUTSCH"},
        {"Observe|de|", "de", "Observe"},
        // Texts that method bodies resolve.
        {"|en|Rst conf chgd flag", "de", "Rst conf chgd flag"},
        {"|en|A|de|B|fr|C", "fr", "C"},
        {"plain", "de", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(ref::PickLanguage(c.text, c.language), c.expected) << c.text;
}

// The whole online tree of a transmitter with the second current output, the pulse/frequency
// output and the status input fitted, at administrator level. KVX_UPDATE_GOLDEN=1 rewrites the
// golden file from the tool's output (look at the difference before keeping it).
TEST(MenuView, OnlineTreeWithModulesAtAdministratorLevel) {
    Result r = Menu({"--config", kGoldenConfig});
    ASSERT_EQ(r.status, 0);
    if (const char* update = std::getenv("KVX_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1")
        std::ofstream(kGoldenTree, std::ios::binary) << r.out;
    EXPECT_EQ(r.out, ReadFile(kGoldenTree));
}

TEST(MenuView, AccessCodesAreNeverShownInClear) {
    for (const char* menu : {"hmiBlock5_Menu", "menu_Lock", "upload_variables", "root_menu"}) {
        SCOPED_TRACE(menu);
        Result r = Menu({menu, "--config", kGoldenConfig});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("98765"), std::string::npos);
        EXPECT_EQ(r.out.find("2468"), std::string::npos);
        size_t line = r.out.find("DEF.PRIVATE CODE ");
        ASSERT_NE(line, std::string::npos) << r.out;
        size_t value = r.out.find_first_not_of(' ', line + 16);
        EXPECT_EQ(r.out.substr(value, 5), "**** ") << r.out;
    }
}

TEST(MenuView, TreesFollowModulesAccessLevelAndLanguage) {
    struct Case {
        std::string variables;
        std::vector<std::string> args;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    const std::vector<Case> cases = {
        {R"("HWBLOCKTABLEENTRY2": 96, "HWBLOCKTABLEENTRY3": 68, "HWBLOCKTABLEENTRY4": 255)",
         {},
         {"Online\n======\n  ▾ Device Data\n"},
         {"GROUP SELECT."}},
        {R"("HWBLOCKTABLEENTRY2": 96, "HWBLOCKTABLEENTRY3": 68, "HWBLOCKTABLEENTRY4": 255)",
         {"--offline"},
         {"Offline\n=======\n  ▾ Device Data\n", "▾ HART output"},
         {"GROUP SELECT."}},
        {R"("HWBLOCKTABLEENTRY2": 68, "HWBLOCKTABLEENTRY3": 72, "HWBLOCKTABLEENTRY4": 0, "HMISTATELOCKING": 1)",
         {},
         {"▾ PULS/FREQ.OUT.", "▾ STATUS OUTPUT"},
         {"CURRENT OUTPUT 2", "STATUS INPUT", "SERVICE+ANALYSIS"}},
        {R"("HWBLOCKTABLEENTRY2": 0, "HWBLOCKTABLEENTRY3": 0, "HWBLOCKTABLEENTRY4": 76, "HMISTATELOCKING": 2)",
         {},
         {"▾ STATUS INPUT", "    ▾ SERVICE+ANALYSIS\n"},
         {"PULS/FREQ.OUT.", "CURRENT OUTPUT 2"}},
        {R"("HWBLOCKTABLEENTRY2": 96, "HWBLOCKTABLEENTRY3": 0, "HWBLOCKTABLEENTRY4": 0)",
         {"--lang", "de"},
         {"▾ GRUPPENWAHL", "▾ STROMAUSGANG 2", "▾ Geraete Daten"},
         {"GROUP SELECT."}},
        {R"("HWBLOCKTABLEENTRY2": 96, "CURROUTPASSIGN": 0, "CURROUTPASSIGN2": 5)",
         {"menu_Simulation", "--lang", "fr"},
         {"Simulation\n==========\n", "▾ SORTIE COURANT 2"},
         {"SORTIE COURANT 1"}},
        {"", {"__KVX__connection_menu", "--lang", "kt"}, {"Communication\n"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variables + " " + Joined(c.args));
        ConfigFile config(c.variables);
        std::vector<std::string> args = c.args;
        for (auto& a : config.args()) args.push_back(a);
        Result r = Menu(args);
        ASSERT_EQ(r.status, 0);
        for (const auto& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        for (const auto& s : c.hidden) EXPECT_EQ(r.out.find(s), std::string::npos) << s;
    }
}

TEST(MenuView, MethodsAreRunnableEntries) {
    Result r = Menu({"menu_Diagnosis"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("▶ "), std::string::npos);
    EXPECT_NE(r.out.find("(ddhost run __KVX__ResetCCFMethod)"), std::string::npos) << r.out;
}

TEST(MenuView, BadInputExitsWithStatus2) {
    ConfigFile unknownVariable(R"("NOSUCHVARIABLE": 1)");
    ConfigFile notJson("");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"no_such_menu"}, "no menu named 'no_such_menu'"},
        {{"SYSUNITVOLFLOW_Refresh"}, "no menu named"},
        {unknownVariable.args(), "NOSUCHVARIABLE"},
        {{"--config", "/nonexistent/kvx.json"}, "bad configuration"},
        {{"--lang", "es"}, "--lang"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        Result r = Menu(c.args, true);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("====="), std::string::npos);
    }
}

// The dump's menus and relations sections: keys in order, unresolved references as null.
TEST(DumpPresentation, MenusAndRelations) {
    hostapp::Session session(KVX_COMPONENT_FILE);
    session.InitAll();
    session.host().setValue("HWBLOCKTABLEENTRY2", Variant::i2(255));
    session.host().setValue("CURROUTPASSIGN", Variant::i2(1));  // selects no element of the array
    for (const auto& n : hostapp::ItemNames(session, kItemArray)) session.ArrayAttrs(n);
    for (const auto& n : hostapp::ItemNames(session, kCollection)) session.CollectionAttrs(n);
    for (const auto& n : hostapp::ItemNames(session, kMenu)) session.MenuAttrs(n);
    for (const auto& n : hostapp::ItemNames(session, kRelation)) session.RelationAttrs(n);
    std::ostringstream text;
    hostapp::JsonWriter w(text);
    w.beginObject();
    w.key("menus");
    hostapp::WriteMenus(w, session);
    w.key("relations");
    hostapp::WriteRelations(w, session);
    w.endObject();
    const nlohmann::ordered_json doc = hostapp::ParseJson(text.str());

    const auto& menus = doc.at("menus");
    ASSERT_EQ(menus.size(), 46u);
    const auto& offline = menus[5];
    std::vector<std::string> keys;
    for (const auto& [k, v] : offline.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "label", "items"}));
    EXPECT_EQ(offline.at("name").get<std::string>(), "offline_root_menu");
    EXPECT_EQ(offline.at("label").get<std::string>(), "|en|Offline");
    const auto& items = offline.at("items");
    ASSERT_EQ(items.size(), 6u);  // no group menu while a slot reads 255
    EXPECT_EQ(items[0].at("ref").get<std::string>(), "DeviceData_Menu");
    EXPECT_EQ(items[0].at("kind").get<int64_t>(), 2);
    EXPECT_TRUE(items[0].at("qualifiers").empty());
    EXPECT_EQ(items[2].at("ref").is_null(), true);
    EXPECT_EQ(items[2].at("kind").is_null(), true);
    ASSERT_EQ(items[2].at("qualifiers").size(), 2u);
    EXPECT_EQ(items[2].at("qualifiers")[1].get<int64_t>(), 1);
    EXPECT_EQ(items[3].at("ref").get<std::string>(), "TOTSUM");
    EXPECT_EQ(menus[9].at("name").get<std::string>(), "cyctransfr_iss_Menu");
    EXPECT_EQ(menus[9].at("label").is_null(), true);
    // The missing element of the first dynamic variable, logged twice by the offline root.
    EXPECT_EQ(std::count_if(session.host().diagnostics().begin(), session.host().diagnostics().end(),
                            [](const std::string& m) { return m.find(":7210, 40: reference evaluates") != m.npos; }),
              2);

    const auto& relations = doc.at("relations");
    ASSERT_EQ(relations.size(), 32u);
    keys.clear();
    for (const auto& [k, v] : relations[9].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "trigger", "update"}));
    EXPECT_EQ(relations[9].at("name").get<std::string>(), "HMITST_Refresh");
    EXPECT_EQ(relations[9].at("trigger")[0].get<std::string>(), "HMITST");
    EXPECT_EQ(relations[9].at("update")[0].get<std::string>(), "HMITST");
    EXPECT_EQ(relations[0].at("update").size(), 11u);
}

}  // namespace
}  // namespace kvx
