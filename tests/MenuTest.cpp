// Menus: the catalogue walked through the dispatcher, the entries that follow the fitted modules,
// assignments and access level, the entries resolved through an item array or a collection, and
// what a menu request asks of the host.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "TestSupport.h"
#include "catalogue/commands/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "refhost/model/PresentationObjects.h"

namespace kvx {
namespace {

// One menu entry as the host holds it: "name" (or "" without reference), kind, qualifier bits.
struct Shown {
    // The referenced item's name, or "" for an entry without a reference.
    std::string ref;
    // -1 marks an entry without a reference.
    int32_t kind = -1;
    // Bit n set means qualifier code n was turned on.
    uint32_t qualifiers = 0;
    // Member-wise equality, so expected entries can be compared whole.
    friend bool operator==(const Shown&, const Shown&) = default;
};

// Lets gtest print entries in failure messages.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << (s.ref.empty() ? "<none>" : s.ref) << ", kind " << s.kind << ", q" << s.qualifiers << "}";
}

// A kernel that answers as the reference host's, except for the element and member lookups
// that a test replaces.
class ScriptedKernel final : public Kernel {
public:
    // The real kernel is held by reference and must outlive this one.
    explicit ScriptedKernel(Kernel& real) : real_(real) {}
    Ref<DDVariable> GetVariable(const Ref<ItemId>& id) override { return real_.GetVariable(id); }
    Ref<DDItemArray> GetArray(const Ref<ItemId>& id) override { return real_.GetArray(id); }
    Ref<DDNamedCollection> GetCollection(const Ref<ItemId>& id) override { return real_.GetCollection(id); }
    Ref<DDMethod> GetMethod(const Ref<ItemId>& id) override { return real_.GetMethod(id); }
    Ref<DDItem> GetArrayElement(const Ref<DDItemArray>& array, const Variant& index) override {
        // A set `element` receives the index as an int and replaces the real lookup entirely,
        // including returning nullptr.
        return element ? element(index.intValue()) : real_.GetArrayElement(array, index);
    }
    Ref<DDItem> GetCollectionMember(const Ref<DDNamedCollection>& c, std::string_view name) override {
        // A set `member` receives only the member name; the collection is not passed on.
        return member ? member(std::string(name)) : real_.GetCollectionMember(c, name);
    }
    std::function<Ref<DDItem>(int)> element;
    std::function<Ref<DDItem>(const std::string&)> member;

private:
    Kernel& real_;
};

class MenuTest : public ::testing::Test {
protected:
    // Asks for one menu on its own registered object and returns its entries.
    std::vector<Shown> Compute(const std::string& name, Kernel* kernel = nullptr) {
        // Without a kernel argument, the host's own kernel answers.
        Ref<DDMenu> obj = m.item<DDMenu>(name, kMenu);
        catalogue::ComputeMenuAttrs(kernel ? *kernel : *m.host.kernel(), *m.host.model(), name, obj);
        return Entries(name);
    }
    std::vector<Shown> Entries(const std::string& name) {
        auto menu = m.item<ref::MenuObj>(name, kMenu);
        std::vector<Shown> out;
        // A reference entry becomes name and kind; an entry without one becomes "" with kind -1,
        // keeping its qualifiers.
        for (const auto& e : dynamic_cast<ref::MenuItemListObj&>(*menu->items).entries) {
            auto& item = dynamic_cast<ref::MenuItemObj&>(*e);
            out.push_back(item.reference ? Shown{item.reference->Name(), item.reference->Kind(), item.qualifiers}
                                         : Shown{"", -1, item.qualifiers});
        }
        return out;
    }
    // The names alone, with "" for entries without a reference.
    static std::vector<std::string> Names(const std::vector<Shown>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.ref);
        return out;
    }
    // Writes each value into the host's model before the menu is asked for.
    void Configure(std::initializer_list<std::pair<const char*, int>> values) {
        for (const auto& [name, v] : values) m.set(name, v);
    }
    // Arrays and collections are computed before anything looks their elements up.
    void ComputeArraysAndCollections() {
        // Arrays and collections are computed first, so element and member lookups through the
        // real kernel find their contents.
        for (auto name : cmds::kArrayNames) {
            Ref<DDItemArray> a = m.item<DDItemArray>(std::string(name), kItemArray);
            catalogue::ComputeArrayAttrs(*m.host.kernel(), *m.host.model(), std::string(name), a);
        }
        for (auto name : cmds::kCollectionNames) {
            Ref<DDNamedCollection> c = m.item<DDNamedCollection>(std::string(name), kCollection);
            catalogue::ComputeCollectionAttrs(*m.host.kernel(), *m.host.model(), std::string(name), c);
        }
        // Clears the log so that later reads and ops show only what the menu request itself asked.
        m.host.recorder().clear();
    }
    // Recorded operations without the serial numbers of the objects.
    std::vector<std::string> Ops() const {
        // Serial numbers differ between objects and runs, so they are removed before comparing.
        std::vector<std::string> out;
        for (const auto& op : m.ops()) out.push_back(test::WithoutSerial(op));
        return out;
    }

    test::Model m;
};

// Qualifier bit masks as Shown holds them. kQ0 is code 0, kQ1 is code 1, and kQ01 is both.
constexpr uint32_t kQ0 = 1, kQ1 = 2, kQ01 = 3;

TEST_F(MenuTest, EveryMenuGivesItsEntriesAndEveryEntryNamesACreatedItem) {
    // Entry counts of the menus without conditional or resolved entries.
    // clang-format off
    const std::map<std::string, size_t> counts = {
        {"flow_root_hart", 2}, {"flow_root_status", 23}, {"flow_root_device_revisions", 3}, {"upload_variables", 45},
        {"hot_key", 9}, {"DeviceData_Menu", 9}, {"measVarBlock5_Menu", 5}, {"cyctransfr_iss_Menu", 9},
        {"cyctransfr_ess_Menu", 9}, {"sysUnitBlock5_Menu", 8}, {"hmiBlock5_Menu", 4}, {"hmiBlock10_Menu", 9},
        {"totBlock5_Menu", 12}, {"currOutpBlock7_Menu", 12}, {"currOutpBlock72_Menu", 12},
        {"pulseFreqOutpBlock7_Menu", 19}, {"stateRelOutpBlock6_Menu", 7}, {"stateInpBlock6_Menu", 5},
        {"commBlock5_Menu", 6}, {"procParaBlock5_Menu", 16}, {"sysParaBlock5_Menu", 5}, {"sensParaBlock5_Menu", 52},
        {"ampParaBlock5_Menu", 37}, {"filterParaBlock5_Menu", 18}, {"supervisionBlock5_Menu", 10},
        {"supervisionBlock16_Menu", 3}, {"versionInfoBlock5_Menu", 9}, {"versionInfoBlock17_Menu", 37},
        {"serviceBlock5_Menu", 15}, {"cyctrantp_iss_Menu", 5}, {"cyctrantp_ess_Menu", 5}, {"menuObserveTrend", 6},
        {"UPLOAD_MENU_DTM", 4}, {"menu_Diagnosis", 25}, {"menu_Header", 7}, {"menu_Print_Online", 2},
        {"menu_Print_Offline", 1}, {"menu_Reset", 1}, {"menu_Lock", 3}, {"menu_Simulation_Output_CH_1", 2},
        {"menu_Simulation_Output_CH_2", 2},
        // The conditional and resolved menus under the configuration below.
        {"root_menu", 2}, {"offline_root_menu", 7}, {"MainMenuCorvex80_Menu", 18}, {"menu_Simulation", 5},
        {"__KVX__connection_menu", 5}};
    // clang-format on
    Configure({{"HWBLOCKTABLEENTRY2", 96},
               {"HWBLOCKTABLEENTRY3", 68},
               {"HWBLOCKTABLEENTRY4", 76},
               {"HMISTATELOCKING", 3},
               {"CURROUTPASSIGN", 2},
               {"CURROUTPASSIGN2", 7}});
    // Arrays and collections come first, so the offline root and the connection menu can resolve
    // their entries.
    ComputeArraysAndCollections();
    // Both tables must cover all 46 menus; counts.at throws for a menu left out.
    ASSERT_EQ(pres::kMenuNames.size(), 46u);
    ASSERT_EQ(counts.size(), 46u);
    for (size_t i = 0; i < pres::kMenuNames.size(); ++i) {
        std::string name(pres::kMenuNames[i]);
        SCOPED_TRACE(name);
        auto entries = Compute(name);
        EXPECT_EQ(entries.size(), counts.at(name));
        for (const auto& e : entries) {
            ASSERT_FALSE(e.ref.empty());
            // Entries may name only variables, menus or methods, and each must exist among the
            // component's items.
            EXPECT_TRUE(e.kind == kVariable || e.kind == kMenu || e.kind == kMethod) << e;
            EXPECT_TRUE(m.host.find(e.ref, e.kind)) << e << " is not an item of the component";
            // No qualifier codes other than 0 and 1 are ever set.
            EXPECT_EQ(e.qualifiers & ~kQ01, 0u) << e;
        }
    }
    // No entry of any menu failed to resolve under this configuration.
    EXPECT_TRUE(m.host.diagnostics().empty());
}

TEST_F(MenuTest, MenusAreCreatedInCatalogueOrderWithoutTouchingTheLists) {
    std::vector<std::string> menus;
    // Walks the model's items in creation order and keeps only the menus.
    for (const auto& item : m.host.model()->items()->items()) {
        auto& common = dynamic_cast<ref::ItemCommon&>(*item);
        if (common.id()->Kind() == kMenu) menus.push_back(common.id()->Name());
    }
    ASSERT_EQ(menus.size(), 46u);
    EXPECT_EQ(menus.front(), "flow_root_hart");
    EXPECT_EQ(menus[5], "offline_root_menu");
    EXPECT_EQ(menus[6], "root_menu");
    EXPECT_EQ(menus.back(), "menu_Simulation_Output_CH_2");
    for (size_t i = 0; i < menus.size(); ++i) EXPECT_EQ(menus[i], pres::kMenuNames[i]);
    // Only the relations are entered in the relation list; menus enter nothing anywhere.
    EXPECT_EQ(m.host.relationList()->Count(), 32);
    for (const auto& id : m.host.relationList()->entries()) EXPECT_EQ(id->Kind(), kRelation);
}

// The group menu follows the fitted modules and the access level.
TEST_F(MenuTest, GroupMenuFollowsModulesAndAccessLevel) {
    struct Case {
        int e2, e3, e4, locking;
        // Each case sets three slot values and an access level.
        std::vector<std::string> optional;  // the conditional entries present, in order
    };
    const std::vector<Case> cases = {
        {96, 68, 0, 1, {"currOutpBlock72_Menu", "pulseFreqOutpBlock7_Menu"}},
        {68, 96, 0, 2, {"currOutpBlock72_Menu", "pulseFreqOutpBlock7_Menu", "serviceBlock5_Menu"}},
        {68,
         72,
         76,
         3,
         {"pulseFreqOutpBlock7_Menu", "stateRelOutpBlock6_Menu", "stateInpBlock6_Menu", "serviceBlock5_Menu"}},
        {72, 0, 76, 0, {"stateInpBlock6_Menu"}},  // a status output needs slot 3
        {0, 0, 75, 1, {}},
    };
    // The fourteen entries present in every case, in this order.
    const std::vector<std::string> fixed = {
        "measVarBlock5_Menu",     "sysUnitBlock5_Menu",     "hmiBlock5_Menu",         "hmiBlock10_Menu",
        "totBlock5_Menu",         "currOutpBlock7_Menu",    "commBlock5_Menu",        "procParaBlock5_Menu",
        "sysParaBlock5_Menu",     "sensParaBlock5_Menu",    "supervisionBlock5_Menu", "supervisionBlock16_Menu",
        "versionInfoBlock5_Menu", "versionInfoBlock17_Menu"};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e2 << "/" << c.e3 << "/" << c.e4 << " level " << c.locking);
        Configure({{"HWBLOCKTABLEENTRY2", c.e2},
                   {"HWBLOCKTABLEENTRY3", c.e3},
                   {"HWBLOCKTABLEENTRY4", c.e4},
                   {"HMISTATELOCKING", c.locking}});
        auto names = Names(Compute("MainMenuCorvex80_Menu"));
        std::vector<std::string> optional;
        std::vector<std::string> rest;
        // Splits the names into fixed and optional entries, each keeping its order, so both kinds
        // of entry are checked in place.
        for (const auto& n : names)
            (std::find(fixed.begin(), fixed.end(), n) == fixed.end() ? optional : rest).push_back(n);
        EXPECT_EQ(optional, c.optional);
        EXPECT_EQ(rest, fixed);
        // From access level 2 up, serviceBlock5_Menu appears and is always the last entry.
        if (c.locking >= 2) {
            EXPECT_EQ(names.back(), "serviceBlock5_Menu");
        }
        // The order of the table: the second current output right after the first.
        if (names.size() > 6 && names[6] == "currOutpBlock72_Menu") {
            EXPECT_EQ(names[5], "currOutpBlock7_Menu");
        }
        // Every entry of the group menu is itself a menu.
        for (const auto& e : Entries("MainMenuCorvex80_Menu")) EXPECT_EQ(e.kind, kMenu);
    }
}

TEST_F(MenuTest, GroupMenuReadsEveryMentionAfresh) {
    Configure(
        {{"HWBLOCKTABLEENTRY2", 0}, {"HWBLOCKTABLEENTRY3", 0}, {"HWBLOCKTABLEENTRY4", 0}, {"HMISTATELOCKING", 1}});
    m.host.recorder().clear();
    // Recorded reads of this request alone, since the log was just cleared.
    Compute("MainMenuCorvex80_Menu");
    // Each condition reads its variables again rather than reusing an earlier value. ENTRY2 is
    // read twice, ENTRY3 three times, ENTRY4 once and the locking level twice: eight reads in all.
    const std::vector<std::string> reads = {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3", "HWBLOCKTABLEENTRY2",
                                            "HWBLOCKTABLEENTRY3", "HWBLOCKTABLEENTRY3", "HWBLOCKTABLEENTRY4",
                                            "HMISTATELOCKING",    "HMISTATELOCKING"};
    EXPECT_EQ(m.reads(), reads);
}

// The value 255 in any slot of the block table hides the group menu from both roots.
TEST_F(MenuTest, RootsHideTheGroupMenuWhenASlotReads255) {
    struct Case {
        int e2, e3, e4;
        bool group;
    };
    // 255 in any one slot hides the group menu. 254 in all three does not, so only the exact value
    // counts.
    for (const Case& c : std::vector<Case>{{96, 68, 255, false},
                                           {255, 0, 0, false},
                                           {0, 255, 76, false},
                                           {96, 68, 76, true},
                                           {254, 254, 254, true}}) {
        SCOPED_TRACE(testing::Message() << c.e2 << "/" << c.e3 << "/" << c.e4);
        Configure({{"HWBLOCKTABLEENTRY2", c.e2}, {"HWBLOCKTABLEENTRY3", c.e3}, {"HWBLOCKTABLEENTRY4", c.e4}});
        auto root = Names(Compute("root_menu"));
        ScriptedKernel kernel(*m.host.kernel());
        kernel.element = [&](int) { return nullptr; };  // the offline root's resolved entries are not at issue here
        auto offline = Names(Compute("offline_root_menu", &kernel));
        // The group menu is the first entry of both roots when shown. The offline root holds 7
        // entries with it and 6 without.
        if (c.group) {
            EXPECT_EQ(root, (std::vector<std::string>{"MainMenuCorvex80_Menu", "DeviceData_Menu"}));
            ASSERT_EQ(offline.size(), 7u);
            EXPECT_EQ(offline.front(), "MainMenuCorvex80_Menu");
        } else {
            EXPECT_EQ(root, (std::vector<std::string>{"DeviceData_Menu"}));
            ASSERT_EQ(offline.size(), 6u);
            EXPECT_EQ(offline.front(), "DeviceData_Menu");
        }
    }
}

TEST_F(MenuTest, SimulationMenuFollowsTheOutputs) {
    struct Case {
        int e2, e3, assign1, assign2;
        std::vector<std::string> outputs;
        std::vector<std::string> reads;
    };
    // Each case gives the slot values, the two output assignments, the expected output submenus,
    // and the reads made in order.
    const std::vector<Case> cases = {
        {96,
         68,
         2,
         7,
         {"menu_Simulation_Output_CH_1", "menu_Simulation_Output_CH_2"},
         {"CURROUTPASSIGN", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3", "CURROUTPASSIGN2"}},
        {96,
         68,
         0,
         7,
         {"menu_Simulation_Output_CH_2"},
         {"CURROUTPASSIGN", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3", "CURROUTPASSIGN2"}},
        {68,
         96,
         2,
         0,
         {"menu_Simulation_Output_CH_1"},
         {"CURROUTPASSIGN", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3", "CURROUTPASSIGN2"}},
        // Without a second current output its assignment is not read at all.
        {68, 72, 2, 7, {"menu_Simulation_Output_CH_1"}, {"CURROUTPASSIGN", "HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.e2 << "/" << c.e3 << " assign " << c.assign1 << "/" << c.assign2);
        Configure({{"HWBLOCKTABLEENTRY2", c.e2},
                   {"HWBLOCKTABLEENTRY3", c.e3},
                   {"CURROUTPASSIGN", c.assign1},
                   {"CURROUTPASSIGN2", c.assign2}});
        // The log is cleared after configuring, so only the request's own reads remain.
        m.host.recorder().clear();
        auto names = Names(Compute("menu_Simulation"));
        // These three entries are always present, ahead of any output submenu.
        std::vector<std::string> expected = {"SUPERVISIONSIMFAILSAFEMODE", "SUPERVISIONSIMMEASVAR",
                                             "SUPERVISIONSIMVAL"};
        expected.insert(expected.end(), c.outputs.begin(), c.outputs.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(m.reads(), c.reads);
    }
}

TEST_F(MenuTest, RepeatedRequestsBuildANewListAndFollowTheValues) {
    Configure(
        {{"HWBLOCKTABLEENTRY2", 96}, {"HWBLOCKTABLEENTRY3", 68}, {"HWBLOCKTABLEENTRY4", 0}, {"HMISTATELOCKING", 1}});
    auto first = Compute("MainMenuCorvex80_Menu");
    // The list reference held after the first request.
    auto list = m.item<ref::MenuObj>("MainMenuCorvex80_Menu", kMenu)->items;
    auto second = Compute("MainMenuCorvex80_Menu");
    EXPECT_EQ(first, second);
    // Sixteen at level 1: the fourteen fixed entries plus the two optional ones for this
    // configuration.
    EXPECT_EQ(first.size(), 16u);
    // A second request sets a new list on the menu even when its contents are unchanged.
    EXPECT_NE(m.item<ref::MenuObj>("MainMenuCorvex80_Menu", kMenu)->items, list);
    m.set("HMISTATELOCKING", 3);
    // Level 3 adds one entry, 17, and returning to level 1 gives back exactly the first list.
    EXPECT_EQ(Compute("MainMenuCorvex80_Menu").size(), 17u);
    m.set("HMISTATELOCKING", 1);
    EXPECT_EQ(Compute("MainMenuCorvex80_Menu"), first);
    // A menu without conditions gives the same entries every time.
    EXPECT_EQ(Compute("flow_root_status"), Compute("flow_root_status"));
    EXPECT_EQ(Entries("flow_root_status").size(), 23u);
}

TEST_F(MenuTest, EntriesCarryTheirKindsAndQualifiers) {
    // request_preambles has code 0 on and polling_address none.
    EXPECT_EQ(Compute("flow_root_hart"),
              (std::vector<Shown>{{"polling_address", kVariable, 0}, {"request_preambles", kVariable, kQ0}}));
    auto device = Compute("DeviceData_Menu");
    ASSERT_EQ(device.size(), 9u);
    EXPECT_EQ(device[0], (Shown{"reset_config_change_flag", kMethod, 0}));
    EXPECT_EQ(device[1], (Shown{"private_label_distributor", kVariable, kQ01}));
    EXPECT_EQ(device[2], (Shown{"tag", kVariable, kQ0}));
    EXPECT_EQ(device[8], (Shown{"final_assembly_number", kVariable, kQ01}));
    auto diagnosis = Compute("menu_Diagnosis");
    EXPECT_EQ(diagnosis[0], (Shown{"__KVX__ResetCCFMethod", kMethod, 0}));
    EXPECT_EQ(diagnosis[24], (Shown{"xmtr_specific_status_22", kVariable, 0}));
    EXPECT_EQ(Compute("menu_Print_Online"),
              (std::vector<Shown>{{"MainMenuCorvex80_Menu", kMenu, 0}, {"DeviceData_Menu", kMenu, 0}}));
    EXPECT_EQ(Compute("hot_key").front(), (Shown{"flow_root_status", kMenu, 0}));
    EXPECT_EQ(Compute("hot_key").back(), (Shown{"write_protect", kVariable, kQ01}));
}

TEST_F(MenuTest, LabelsAreWrittenOnlyWhereAMenuHasOne) {
    // A value is the exact label string expected; nullopt means no label is ever set on that menu.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"root_menu", "Online|fr|Exploitation|de|Online|kt|onnrainn"},
        {"hot_key", "Hot key|fr|Touche rapide|de|Blitztaste|kt|holtutoki-"},
        {"offline_root_menu", "|en|Offline"},
        {"UPLOAD_MENU_DTM", "Offline"},
        {"flow_root_device_revisions", "Revision #'s"},
        {"sysUnitBlock5_Menu", "|en|SYSTEM UNITS|de|SYSTEMEINHEITEN|fr|CHOIX UNITES|it|UNITA  SISTEMA"},
        {"menu_Simulation_Output_CH_2",
         "|en|CURRENT OUTPUT 2|de|STROMAUSGANG 2|fr|SORTIE COURANT 2|it|USCITA CORRENTE 2"},
        {"__KVX__connection_menu", "Communication|de|Kommunikation"},
        {"cyctransfr_iss_Menu", std::nullopt},
        {"menu_Print_Online", std::nullopt},
        {"menu_Print_Offline", std::nullopt},
    };
    Configure({{"HWBLOCKTABLEENTRY2", 0}, {"HWBLOCKTABLEENTRY3", 0}, {"HWBLOCKTABLEENTRY4", 0}});
    // Elements resolve to nothing. The TAG member resolves to tag and any other member to
    // polling_address, so the offline root and the connection menu can be built.
    ScriptedKernel kernel(*m.host.kernel());
    kernel.element = [](int) { return nullptr; };
    kernel.member = [&](const std::string& name) {
        return m.host.find(name == "TAG" ? "tag" : "polling_address", kVariable);
    };
    for (const auto& [name, label] : cases) {
        SCOPED_TRACE(name);
        Compute(name, &kernel);
        EXPECT_EQ(m.item<ref::MenuObj>(name, kMenu)->label, label);
    }
}

TEST_F(MenuTest, ARequestAsksTheHostInThisOrder) {
    Compute("flow_root_hart");
    // The label is written first, then a new item list. Each entry is defined, referenced,
    // optionally qualified, and added after a read of the list.
    const std::vector<std::string> ops = {"DDMenu:flow_root_hart.Label",
                                          "DDMenu:flow_root_hart.MenuItems=",
                                          "ItemId.Define",
                                          "DDMenuItem.Reference=",
                                          "DDMenu:flow_root_hart.MenuItems",
                                          "MenuItemList.Add",
                                          "ItemId.Define",
                                          "DDMenuItem.Reference=",
                                          "DDMenuItem.SetQualifier",
                                          "DDMenu:flow_root_hart.MenuItems",
                                          "MenuItemList.Add"};
    EXPECT_EQ(Ops(), ops);
    const auto& calls = m.host.recorder().calls;
    // The third call defines the first entry's identifier from its name and kind.
    EXPECT_EQ(calls[2].args[0].text(), "polling_address");
    EXPECT_EQ(calls[2].args[1].intValue(), kVariable);
    EXPECT_EQ(calls[5].args[1].intValue(), 0);  // appended: Before 0
    EXPECT_EQ(calls[5].args[2].intValue(), 0);
    EXPECT_EQ(calls[8].args[0].intValue(), 0);  // qualifier code 0, on
    EXPECT_EQ(calls[8].args[1].intValue(), kTrue);
}

// Over both menus, the SetQualifier calls alternate 0,1: 46 calls, so 23 entries each get code 0
// and then code 1.
TEST_F(MenuTest, TheQualifiersOfAnEntryAreSetCodeZeroFirst) {
    Compute("menu_Header");
    Compute("flow_root_status");
    std::vector<int32_t> codes;
    for (const auto& c : m.host.recorder().calls)
        if (c.op == "SetQualifier") codes.push_back(c.args[0].intValue());
    ASSERT_EQ(codes.size(), 46u);
    for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], static_cast<int32_t>(i % 2));
}

TEST_F(MenuTest, UnknownNamesLeaveTheObjectAlone) {
    // Another kind's name, the root menu's name in capitals, a relation's name, and the empty
    // string.
    for (std::string name : {"__KVX__status_display", "ROOT_MENU", "SYSUNITVOLFLOW_Refresh", ""}) {
        SCOPED_TRACE(name);
        Ref<DDMenu> obj = NewDDMenu();
        Ref<DDMenu> same = obj;
        m.host.recorder().clear();
        // The same object comes back, no host call is made, and its item list stays unset.
        EXPECT_EQ(catalogue::ComputeMenuAttrs(*m.host.kernel(), *m.host.model(), name, obj), same);
        EXPECT_TRUE(m.host.recorder().calls.empty());
        EXPECT_FALSE(dynamic_cast<ref::MenuObj&>(*obj).items);
    }
}

// The offline root shows the digital values of the first two dynamic variables; an entry that
// cannot be resolved is logged and added without a reference.
TEST_F(MenuTest, OfflineRootLogsEntriesThatCannotBeResolved) {
    // The source position prefix that every logged message carries.
    const std::string source = R"(11\\50\\0401\\CORVEX80.DDL)";
    const std::string nothing = ": reference evaluates to Nothing";
    const std::string wrongKind = ": reference must evaluate to variables, menus, edit displays, or methods ";
    // The offline root's element lookup returns this collection, and its members are then looked
    // up on it.
    auto collection = [&] { return m.host.find("massflow_collection", kCollection); };
    struct Case {
        const char* what;
        std::function<Ref<DDItem>(int)> element;
        std::function<Ref<DDItem>(const std::string&)> member;
        std::vector<std::string> messages;
        std::string entry4, entry5;
    };
    // Each case scripts both lookups and gives the messages expected in the log and the names
    // expected at entries 3 and 4 ("" when unresolved).
    const std::vector<Case> cases = {
        {"both resolve",
         [&](int) { return collection(); },
         [&](const std::string&) { return m.host.find("MEASVARMASSFLOW", kVariable); },
         {},
         "MEASVARMASSFLOW",
         "MEASVARMASSFLOW"},
        // A missing element is reported twice: once for the element, once for the empty result.
        {"element 1 missing",
         [&](int n) { return n == 1 ? nullptr : collection(); },
         [&](const std::string&) { return m.host.find("TOTSUM", kVariable); },
         {source + ":7210, 40" + nothing, source + ":7210, 40" + nothing},
         "",
         "TOTSUM"},
        {"no member",
         [&](int) { return collection(); },
         [&](const std::string&) { return nullptr; },
         {source + ":7210, 40" + nothing, source + ":7211, 40" + nothing},
         "",
         ""},
        {"member is a command",
         [&](int) { return collection(); },
         [&](const std::string&) { return m.host.find("read_unique_identifier", kCommand); },
         {source + ":7210, 40" + wrongKind, source + ":7211, 40" + wrongKind},
         "",
         ""},
        {"member is a menu",
         [&](int) { return collection(); },
         [&](const std::string&) { return m.host.find("flow_root_hart", kMenu); },
         {},
         "flow_root_hart",
         "flow_root_hart"},
    };
    Configure({{"HWBLOCKTABLEENTRY2", 96}, {"HWBLOCKTABLEENTRY3", 68}, {"HWBLOCKTABLEENTRY4", 76}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case, so only this request's messages are compared.
        ref::DiagnosticsObj& log = *m.host.model()->diagnostics();
        log.messages.clear();
        ScriptedKernel kernel(*m.host.kernel());
        kernel.element = c.element;
        kernel.member = c.member;
        auto entries = Compute("offline_root_menu", &kernel);
        // An unresolved entry is still added, so the offline root keeps its 7 entries.
        ASSERT_EQ(entries.size(), 7u);
        EXPECT_EQ(entries[3].ref, c.entry4);
        EXPECT_EQ(entries[4].ref, c.entry5);
        // The unresolved entries keep both qualifiers even without a reference.
        EXPECT_EQ(entries[3].qualifiers, kQ01);
        EXPECT_EQ(entries[4].qualifiers, kQ01);
        // The last two entries are fixed variables and do not depend on the scripted lookups.
        EXPECT_EQ(entries[5], (Shown{"CURROUTPNOMINALCURR", kVariable, kQ01}));
        EXPECT_EQ(entries[6], (Shown{"FREQOUTPNOMINALVAL", kVariable, kQ01}));
        EXPECT_EQ(log.messages, c.messages);
    }
}

TEST_F(MenuTest, OfflineRootAsksForTheMemberOfEachElement) {
    ScriptedKernel kernel(*m.host.kernel());
    std::vector<int> elements;
    std::vector<std::string> members;
    kernel.element = [&](int n) {
        elements.push_back(n);
        // Every element resolves to the density collection, whatever index is asked.
        return m.host.find("density_collection", kCollection);
    };
    kernel.member = [&](const std::string& name) {
        members.push_back(name);
        return m.host.find("MEASVARDENSITY", kVariable);
    };
    Configure({{"HWBLOCKTABLEENTRY2", 0}, {"HWBLOCKTABLEENTRY3", 0}, {"HWBLOCKTABLEENTRY4", 0}});
    Compute("offline_root_menu", &kernel);
    // Elements 1 and 2 are asked for, in that order, and the same member name on each.
    EXPECT_EQ(elements, (std::vector<int>{1, 2}));
    EXPECT_EQ(members, (std::vector<std::string>{"DIGITAL_VALUE", "DIGITAL_VALUE"}));
    // The array is found as an item array named dynamic_variables.
    bool asked = false;
    const auto& calls = m.host.recorder().calls;
    // Finds a Define of dynamic_variables directly followed by GetArray. The last such pair
    // decides whether it was defined as an item array.
    for (size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i].op == "Define" && calls[i].args[0].text() == "dynamic_variables" && calls[i + 1].op == "GetArray")
            asked = calls[i].args[1].intValue() == kItemArray;
    EXPECT_TRUE(asked);
}

// Through the reference host's own arrays and collections: the first dynamic variable follows
// the current output's assignment.
TEST_F(MenuTest, OfflineRootFollowsTheCurrentOutputAssignment) {
    Configure(
        {{"HWBLOCKTABLEENTRY2", 96}, {"HWBLOCKTABLEENTRY3", 68}, {"HWBLOCKTABLEENTRY4", 0}, {"CURROUTPASSIGN", 2}});
    ComputeArraysAndCollections();
    auto entries = Compute("offline_root_menu");
    ASSERT_EQ(entries.size(), 7u);
    // Through the real arrays and collections, the two resolved entries become these variables
    // without any logged message.
    EXPECT_EQ(entries[3], (Shown{"MEASVARMASSFLOW", kVariable, kQ01}));
    EXPECT_EQ(entries[4], (Shown{"TOTSUM", kVariable, kQ01}));
    EXPECT_TRUE(m.host.diagnostics().empty());
}

TEST_F(MenuTest, ConnectionMenuTakesItsFirstEntriesFromTheCollection) {
    // The real collection must be computed first, or its members could not be found.
    ComputeArraysAndCollections();
    auto entries = Compute("__KVX__connection_menu");
    // The first two entries come from collection members; the remaining three are fixed variables.
    EXPECT_EQ(entries, (std::vector<Shown>{{"tag", kVariable, 0},
                                           {"polling_address", kVariable, kQ1},
                                           {"__KVX__DynAvailTime", kVariable, 0},
                                           {"__KVX__StaticAvailTime", kVariable, 0},
                                           {"__KVX__RefreshOnConnect", kVariable, 0}}));
    // The member names as the collection spells them, looked up on DTMData (kind 9).
    std::vector<std::string> members;
    // The second argument of each member lookup is the member name as the collection spells it.
    for (const auto& c : m.host.recorder().calls)
        if (c.op == "GetCollectionMember") members.push_back(c.args[1].text());
    EXPECT_EQ(members, (std::vector<std::string>{"TAG", "ADDRESSNr"}));
}

TEST_F(MenuTest, ConnectionMenuFailsOnAMissingMemberAndKeepsWhatItAdded) {
    ScriptedKernel kernel(*m.host.kernel());
    // Only TAG resolves, so the ADDRESSNr lookup returns nothing.
    kernel.member = [&](const std::string& name) { return name == "TAG" ? m.host.find("tag", kVariable) : nullptr; };
    Ref<DDMenu> obj = m.item<DDMenu>("__KVX__connection_menu", kMenu);
    // Unlike the offline root, a missing member here throws HostError rather than adding an entry
    // without a reference.
    EXPECT_THROW(catalogue::ComputeMenuAttrs(kernel, *m.host.model(), "__KVX__connection_menu", obj), HostError);
    // The entry added before the failure stays in the menu's list, and nothing is written to the
    // log.
    EXPECT_EQ(Entries("__KVX__connection_menu"), (std::vector<Shown>{{"tag", kVariable, 0}}));
    EXPECT_TRUE(m.host.diagnostics().empty());
}

}  // namespace
}  // namespace kvx
