// Item arrays and collections: the element tables, the primary and secondary variable of
// dynamic_variables, the device-variable collections, and the reference host's element and
// member lookups that commands and menus rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "TestSupport.h"
#include "catalogue/commands/Catalogue.h"
#include "refhost/model/CommandObjects.h"

namespace kvx {
namespace {

// Fixture giving each test a fresh test::Model in m; the helpers run the catalogue computations on
// the objects registered in m and cast the results down to the reference host's own types so their
// fields can be read.
class Arrays : public ::testing::Test {
protected:
    // Looks up the item array registered under name, runs ComputeArrayAttrs on it and expects that
    // same object back rather than a replacement, then returns it as ref::ItemArrayObj, which is
    // null if the object is of another type.
    Ref<ref::ItemArrayObj> ComputeArray(const std::string& name) {
        auto obj = m.item<DDItemArray>(name, kItemArray);
        Ref<DDItemArray> given = obj;
        EXPECT_EQ(catalogue::ComputeArrayAttrs(*m.host.kernel(), *m.host.model(), name, obj), given);
        return std::dynamic_pointer_cast<ref::ItemArrayObj>(obj);
    }
    // Works like ComputeArray for named collections: the attributes must be filled into the
    // registered object, which is returned as ref::CollectionObj.
    Ref<ref::CollectionObj> ComputeCollection(const std::string& name) {
        auto obj = m.item<DDNamedCollection>(name, kCollection);
        Ref<DDNamedCollection> given = obj;
        EXPECT_EQ(catalogue::ComputeCollectionAttrs(*m.host.kernel(), *m.host.model(), name, obj), given);
        return std::dynamic_pointer_cast<ref::CollectionObj>(obj);
    }
    // The dynamic_cast on a reference throws std::bad_cast when elements is not an ElementListObj,
    // so a wrongly typed list fails the test instead of being read.
    static const std::vector<Ref<DDArrayElement>>& Elements(const ref::ItemArrayObj& a) {
        return dynamic_cast<const ref::ElementListObj&>(*a.elements).items;
    }
    // Uses at(i), so an index past the last element throws std::out_of_range rather than reading
    // beyond the list.
    static const ref::ArrayElementObj& Element(const ref::ItemArrayObj& a, size_t i) {
        return dynamic_cast<const ref::ArrayElementObj&>(*Elements(a).at(i));
    }
    // Collects the element indexes in list order, so tests can check both which indexes exist and
    // where each one sits.
    static std::vector<int> Indexes(const ref::ItemArrayObj& a) {
        std::vector<int> out;
        for (const auto& e : Elements(a)) out.push_back(dynamic_cast<const ref::ArrayElementObj&>(*e).index.value());
        return out;
    }
    // Diagnostics collected by the host; tests expect this to be empty whenever every reference
    // resolves.
    const std::vector<std::string>& Messages() { return m.host.diagnostics(); }

    test::Model m;
};

// Every element and member names an item of the kind it should have, and every element of a
// fixed array has empty texts.
TEST_F(Arrays, EveryElementAndMemberNamesARegisteredItem) {
    // Assignment 5 selects volumeflow_collection, as the primary-variable test shows, so both
    // elements of dynamic_variables resolve and no diagnostic is raised.
    m.set("CURROUTPASSIGN", 5);
    const std::map<std::string, size_t> counts = {
        {"arrVarParams1SubIdx1", 227}, {"arrVarParams1SubIdx2", 7},   {"arrVarParams1SubIdx3", 7},
        {"arrVarParams1SubIdx4", 7},   {"arrVarParams2SubIdx1", 83},  {"transmitter_variables", 7},
        {"dynamic_variables", 2},      {"loop_warning_variables", 5},
    };
    // Checking the sizes here, together with counts.at throwing for an unknown name, ties every
    // name in kArrayNames to exactly one expected count.
    ASSERT_EQ(cmds::kArrayNames.size(), counts.size());
    for (std::string_view n : cmds::kArrayNames) {
        std::string name(n);
        SCOPED_TRACE(name);
        auto a = ComputeArray(name);
        ASSERT_EQ(Elements(*a).size(), counts.at(name));
        std::set<int> unique;
        for (size_t i = 0; i < Elements(*a).size(); ++i) {
            const auto& e = Element(*a, i);
            // insert returns false in second for an index already seen, so a duplicate index is
            // reported with its value.
            EXPECT_TRUE(unique.insert(*e.index).second) << *e.index;
            ASSERT_TRUE(e.reference);
            // Elements of transmitter_variables and dynamic_variables reference collections;
            // elements of every other array reference variables.
            int32_t kind = name == "transmitter_variables" || name == "dynamic_variables" ? kCollection : kVariable;
            EXPECT_EQ(e.reference->Kind(), kind);
            // The reference must be an item the host has registered under that name and kind, not
            // just an object carrying the name.
            EXPECT_TRUE(m.host.find(e.reference->Name(), kind)) << e.reference->Name();
            // dynamic_variables is left out because its elements carry their own description and
            // help, as the primary-variable test shows.
            if (name != "dynamic_variables") {
                EXPECT_EQ(e.description, "");
                EXPECT_EQ(e.help, "");
            }
        }
        // Only the two collection arrays carry help of their own.
        bool helped = name == "transmitter_variables" || name == "dynamic_variables";
        EXPECT_EQ(a->help.has_value(), helped);
    }
    // Every member of every listed collection must reference a registered variable.
    for (std::string_view n : cmds::kCollectionNames) {
        auto c = ComputeCollection(std::string(n));
        for (const auto& item : dynamic_cast<ref::MemberListObj&>(*c->members).items) {
            const auto& member = dynamic_cast<const ref::CollectionMemberObj&>(*item);
            ASSERT_TRUE(member.reference);
            EXPECT_EQ(member.reference->Kind(), kVariable);
            EXPECT_TRUE(m.host.find(member.reference->Name(), kVariable)) << member.reference->Name();
        }
    }
    // None of the computations above may have raised a diagnostic.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Arrays, ElementsKeepTheTableOrder) {
    auto a = ComputeArray("arrVarParams1SubIdx1");
    auto idx = Indexes(*a);
    // Gives the position of v in idx, or idx.size() when v is absent.
    auto at = [&](int v) { return std::find(idx.begin(), idx.end(), v) - idx.begin(); };
    // 12138 comes before 12137 and 1669 before 1638, so the elements keep the table's order
    // instead of being sorted by index.
    EXPECT_LT(at(12138), at(12137));
    EXPECT_LT(at(1669), at(1638));
    EXPECT_EQ(idx.front(), 617);
    EXPECT_EQ(idx.back(), 12157);
    // Index 2, which begins each of the three smaller arrays, does not occur in this one.
    EXPECT_EQ(std::count(idx.begin(), idx.end(), 2), 0);
    for (const char* name : {"arrVarParams1SubIdx2", "arrVarParams1SubIdx3", "arrVarParams1SubIdx4"}) {
        auto k = ComputeArray(name);
        EXPECT_EQ(Indexes(*k), (std::vector<int>{2, 10124, 10125, 10126, 10127, 10128, 10129})) << name;
        // name[19] is the last character of each name, its trailing digit, so arrVarParams1SubIdx3
        // must start with HWBLOCKTABLEENTRY3.
        EXPECT_EQ(Element(*k, 0).reference->Name(), std::string("HWBLOCKTABLEENTRY") + name[19]);
    }
    // Elements are appended, never inserted in front.
    for (const auto& call : m.host.recorder().calls) {
        // Checks arguments 1 and 2 of every recorded Add on an element list; both must be the i4
        // value 0.
        if (call.op == "Add" && call.target.starts_with("ElementList")) {
            EXPECT_TRUE(call.args[1] == Variant::i4(0) && call.args[2] == Variant::i4(0));
        }
    }
}

TEST_F(Arrays, ThePrimaryVariableFollowsTheFirstCurrentOutput) {
    // Each value of CURROUTPASSIGN mapped to the collection that element 1 of dynamic_variables
    // must then reference.
    const std::map<int, std::string> selected = {
        {0, "off_collection"},     {2, "massflow_collection"},    {5, "volumeflow_collection"},
        {7, "density_collection"}, {9, "temperature_collection"}, {11, "testpoint_collection"},
    };
    // transmitter_variables is computed first; without it, dynamic_variables resolves neither
    // element, as the next test shows.
    ComputeArray("transmitter_variables");
    // dynamic_variables is recomputed for each assignment; element 2 stays on totsum_collection
    // every time.
    for (const auto& [assign, collection] : selected) {
        m.set("CURROUTPASSIGN", assign);
        auto dv = ComputeArray("dynamic_variables");
        ASSERT_EQ(Elements(*dv).size(), 2u);
        EXPECT_EQ(Element(*dv, 0).index, 1);
        EXPECT_EQ(Element(*dv, 0).reference->Name(), collection);
        EXPECT_EQ(Element(*dv, 1).index, 2);
        EXPECT_EQ(Element(*dv, 1).reference->Name(), "totsum_collection");
    }
    EXPECT_TRUE(Messages().empty());
    // These texts are read with the last assignment, 11, still set.
    const auto dv = ComputeArray("dynamic_variables");
    EXPECT_EQ(Element(*dv, 0).description, "PV|fr|VP|de|PV|kt|.b.PV.e.");
    EXPECT_EQ(Element(*dv, 1).description, "|en|Tot.");
    EXPECT_TRUE(Element(*dv, 0).help->starts_with("Primary Variable- Digital representation"));
    EXPECT_TRUE(Element(*dv, 1).help->starts_with("Secondary Variable- Digital representation"));
    // The array's help is the same text as that of transmitter_variables.
    EXPECT_EQ(dv->help, ComputeArray("transmitter_variables")->help);
    EXPECT_TRUE(dv->help->starts_with("Field Device Variable- Digital measurement"));
}

TEST_F(Arrays, AnAssignmentThatSelectsNoDeviceVariableLeavesElementOneWithoutReference) {
    ComputeArray("transmitter_variables");
    // 1 is not among the assignments that select a collection, so element 1 resolves to nothing.
    m.set("CURROUTPASSIGN", 1);
    // Clearing the recorder leaves only the calls made by the computation below.
    m.host.recorder().clear();
    auto dv = ComputeArray("dynamic_variables");
    ASSERT_EQ(Elements(*dv).size(), 2u);
    const auto& first = Element(*dv, 0);
    EXPECT_EQ(first.index, 1);
    // The element still exists at index 1 with its texts; only its reference stays empty.
    EXPECT_FALSE(first.reference);
    EXPECT_EQ(first.description, "PV|fr|VP|de|PV|kt|.b.PV.e.");
    EXPECT_TRUE(first.help.has_value());
    // No Reference call may have been recorded on element 1's label.
    for (const auto& call : m.host.recorder().calls)
        EXPECT_FALSE(call.target == first.label() && call.op == "Reference");  // never assigned
    EXPECT_EQ(Element(*dv, 1).reference->Name(), "totsum_collection");
    // Exactly one diagnostic, for element 1's reference; element 2 still resolves.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{R"(11\\50\\0401\\CORVEX80.DDL:1642, 30: reference evaluates to Nothing)"}));

    // Before transmitter_variables has elements, element 2 finds nothing either.
    test::Model fresh;
    // The array is fetched and computed directly because only the diagnostics matter here, not the
    // returned object.
    auto obj = fresh.item<DDItemArray>("dynamic_variables", kItemArray);
    fresh.set("CURROUTPASSIGN", 2);
    // Assignment 2 would select massflow_collection, but transmitter_variables was never computed
    // in this model, so both references fail and two diagnostics appear.
    catalogue::ComputeArrayAttrs(*fresh.host.kernel(), *fresh.host.model(), "dynamic_variables", obj);
    EXPECT_EQ(fresh.host.diagnostics(),
              (std::vector<std::string>{R"(11\\50\\0401\\CORVEX80.DDL:1642, 30: reference evaluates to Nothing)",
                                        R"(11\\50\\0401\\CORVEX80.DDL:1643, 30: reference evaluates to Nothing)"}));
}

TEST_F(Arrays, DeviceVariableCollectionsDifferOnlyInLabelAndDigitalValue) {
    // Each device-variable collection paired with the variable its DIGITAL_VALUE member must
    // reference; the other three members are the same for all of them.
    const std::vector<std::pair<std::string, std::string>> digitalValue = {
        {"off_collection", "OFFVALUE"},
        {"massflow_collection", "MEASVARMASSFLOW"},
        {"volumeflow_collection", "MEASVARVOLFLOW"},
        {"density_collection", "MEASVARDENSITY"},
        {"temperature_collection", "MEASVARTEMPERATURE"},
        {"testpoint_collection", "MEASVARDISPTESTPOINT"},
        {"totsum_collection", "TOTSUM"},
    };
    // Labels are gathered in a set so that duplicates collapse and can be counted.
    std::set<std::string> labels;
    for (const auto& [name, variable] : digitalValue) {
        SCOPED_TRACE(name);
        auto c = ComputeCollection(name);
        ASSERT_TRUE(c->label);
        labels.insert(*c->label);
        const auto& members = dynamic_cast<ref::MemberListObj&>(*c->members).items;
        ASSERT_EQ(members.size(), 4u);
        std::vector<std::string> names, refs;
        for (const auto& item : members) {
            const auto& member = dynamic_cast<const ref::CollectionMemberObj&>(*item);
            names.push_back(*member.name);
            refs.push_back(member.reference->Name());
            // DIGITAL_VALUE is the only member with an empty description; every member has
            // non-empty help.
            EXPECT_EQ(member.description->empty(), *member.name == "DIGITAL_VALUE");
            EXPECT_FALSE(member.help->empty());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"DIGITAL_UNITS", "DIGITAL_VALUE", "ANALOG_VALUE", "PERCENT_RANGE"}));
        EXPECT_EQ(refs,
                  (std::vector<std::string>{"dummy_unit", variable, "CURROUTPNOMINALCURR", "flow_percent_range"}));
    }
    // The set keeps one entry per distinct label, so equal sizes mean every collection has its own
    // label.
    EXPECT_EQ(labels.size(), digitalValue.size());
    EXPECT_EQ(*ComputeCollection("massflow_collection")->label,
              "Mass flo|fr|Débit masse|de|Massefluß|kt|situryou ryuuryou");

    // DTMData has no label and two members, looked up by name with find.
    auto dtm = ComputeCollection("DTMData");
    EXPECT_FALSE(dtm->label);
    const auto& members = dynamic_cast<ref::MemberListObj&>(*dtm->members);
    ASSERT_EQ(members.items.size(), 2u);
    ASSERT_TRUE(members.find("ADDRESSNr"));
    EXPECT_EQ(members.find("ADDRESSNr")->reference->Name(), "polling_address");
    EXPECT_EQ(members.find("TAG")->reference->Name(), "tag");
    EXPECT_EQ(members.find("TAG")->description, "");
}

// The kernel answers element and member lookups from the host objects as they stand.
TEST_F(Arrays, TheKernelFindsElementsAndMembersAsTheyStand) {
    auto& kernel = *m.host.kernel();
    auto params = m.item<DDItemArray>("arrVarParams1SubIdx1", kItemArray);
    // Before ComputeArray runs, the array has no elements, so even index 617 is not found.
    EXPECT_FALSE(kernel.GetArrayElement(params, Variant::i2(617)));  // not computed yet
    ComputeArray("arrVarParams1SubIdx1");
    struct Case {
        Variant index;
        const char* found;  // nullptr: nothing
    };
    // An integral index of any width and a whole-valued double all find element 2917; a fractional
    // double, an index missing from the table, an empty Variant and a string find nothing.
    const Case cases[] = {
        {Variant::i2(2917), "CURROUTPSPAN"}, {Variant::i4(2917), "CURROUTPSPAN"}, {Variant::r8(2917.0), "CURROUTPSPAN"},
        {Variant::r8(2917.5), nullptr},      {Variant::i2(619), nullptr},         {Variant(), nullptr},
        {Variant::str("2917"), nullptr},
    };
    for (const auto& k : cases) {
        Ref<DDItem> found = kernel.GetArrayElement(params, k.index);
        if (k.found == nullptr) {
            EXPECT_FALSE(found);
        } else {
            ASSERT_TRUE(found);
            // The lookup must return the very item the host registered, not an equal copy.
            EXPECT_EQ(found, m.host.find(k.found, kVariable));
        }
    }
    // Computing transmitter_variables gives it elements, so element 9 can be found.
    ComputeArray("transmitter_variables");
    auto element = kernel.GetArrayElement(m.item<DDItemArray>("transmitter_variables", kItemArray), Variant::i2(9));
    ASSERT_TRUE(element);
    // Element 9 is temperature_collection, as the lookup below shows; its members are found only
    // after that collection's own attributes are computed.
    EXPECT_FALSE(kernel.GetCollectionMember(element->AsCollection(), "ANALOG_VALUE"));  // members not yet assigned
    ComputeCollection("temperature_collection");
    EXPECT_EQ(kernel.GetCollectionMember(element->AsCollection(), "DIGITAL_VALUE"),
              m.host.find("MEASVARTEMPERATURE", kVariable));
    // Member names are matched case-sensitively.
    EXPECT_FALSE(kernel.GetCollectionMember(element->AsCollection(), "digital_value"));
}

}  // namespace
}  // namespace kvx
