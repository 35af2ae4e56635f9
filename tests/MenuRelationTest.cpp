// Refresh relations: creation in the relation list, the trigger and update lists of every
// relation, and what a request asks of the host.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "TestSupport.h"
#include "catalogue/presentation/Catalogue.h"
#include "refhost/model/PresentationObjects.h"

namespace kvx {
namespace {

// Each test gets a fresh test::Model, whose host holds the created items and records every call
// the catalogue makes.
class RelationTest : public ::testing::Test {
protected:
    struct Lists {
        std::vector<std::string> trigger, update;
    };
    // Runs the catalogue on the object registered under `name`, then reads the lists back from the
    // host's own RelationObj of that name.
    Lists Compute(const std::string& name) {
        Ref<DDRefreshRelation> obj = m.item<DDRefreshRelation>(name, kRelation);
        catalogue::ComputeRefreshSpecifier(*m.host.kernel(), *m.host.model(), name, obj);
        auto rel = m.item<ref::RelationObj>(name, kRelation);
        return Lists{NamesIn(rel->trigger), NamesIn(rel->update)};
    }
    // Collects entry names in list order. The reference dynamic_cast throws std::bad_cast if the
    // list is not the host's RelationItemListObj.
    static std::vector<std::string> NamesIn(const Ref<RelationItemList>& list) {
        std::vector<std::string> out;
        for (const auto& id : dynamic_cast<ref::RelationItemListObj&>(*list).entries) {
            EXPECT_EQ(id->Kind(), kVariable);
            out.push_back(id->Name());
        }
        return out;
    }
    test::Model m;
};

TEST_F(RelationTest, EveryRelationIsInTheRelationListAndNamesVariablesOnly) {
    const auto& listed = m.host.relationList()->entries();
    // Thirty-two relations, in the same order as pres::kRelationNames, as the loop checks entry by
    // entry.
    ASSERT_EQ(listed.size(), 32u);
    int selfTriggered = 0;
    std::set<const ItemId*> ids;
    for (size_t i = 0; i < listed.size(); ++i) {
        std::string name = listed[i]->Name();
        SCOPED_TRACE(name);
        EXPECT_EQ(name, pres::kRelationNames[i]);
        EXPECT_EQ(listed[i]->Kind(), kRelation);
        // The list entry is the relation's own identifier.
        EXPECT_EQ(m.item<ref::RelationObj>(name, kRelation)->id(), listed[i]);
        Lists lists = Compute(name);
        ASSERT_EQ(lists.trigger.size(), 1u);
        // The single trigger is the relation's name without its suffix. For example,
        // SYSUNITVOLFLOW triggers SYSUNITVOLFLOW_Refresh.
        EXPECT_EQ(lists.trigger[0] + "_Refresh", name);
        EXPECT_FALSE(lists.update.empty());
        for (const auto& v : lists.update) EXPECT_TRUE(m.host.find(v, kVariable)) << v;
        EXPECT_TRUE(m.host.find(lists.trigger[0], kVariable));
        // A relation counts as self-triggered when its trigger is also the first variable it
        // updates, as in TOTRST_Refresh.
        if (lists.update.front() == lists.trigger[0]) ++selfTriggered;
    }
    EXPECT_EQ(selfTriggered, 7);
}

TEST_F(RelationTest, ListsOfSelectedRelations) {
    // The expected update lists, compared element by element, so their order matters as well as
    // their contents.
    const std::map<std::string, std::vector<std::string>> updates = {
        {"SYSUNITVOLFLOW_Refresh",
         {"HMIHUNDREDPERCENTVOLFLOW", "CURROUTPASSIGNEDVAL04MA", "CURROUTPASSIGNEDVAL20MA", "CURROUTPASSIGNEDVAL04MA2",
          "CURROUTPASSIGNEDVAL20MA2", "FREQOUTPSTARTVAL", "FREQOUTPENDVAL", "STATERELOUTPVALON", "STATERELOUTPVALOFF",
          "PROCPARALOWFLOWCUTONVAL", "SUPERVISIONSIMVAL"}},
        {"SYSUNITTEMPERATURE_Refresh",
         {"CURROUTPASSIGNEDVAL04MA", "CURROUTPASSIGNEDVAL20MA", "CURROUTPASSIGNEDVAL04MA2", "CURROUTPASSIGNEDVAL20MA2",
          "FREQOUTPSTARTVAL", "FREQOUTPENDVAL", "STATERELOUTPVALON", "STATERELOUTPVALOFF",
          "SENSCORIOLISPARAMINTEMPMEAS", "SENSCORIOLISPARAMAXTEMPMEAS", "SENSCORIOLISPARAMINTEMPCARR",
          "SENSCORIOLISPARAMAXTEMPCARR", "SUPERVISIONSIMVAL", "SERVICECORIOLISCARRTUBEDAMPING"}},
        {"TOTRST_Refresh", {"TOTRST"}},
        {"HMITST_Refresh", {"HMITST"}},
        {"SENSCORIOLISPARANOMINALDIAMETERMM_Refresh", {"SENSCORIOLISPARANOMINALDIAMETERINCH"}},
        {"SENSCORIOLISPARANOMINALDIAMETERINCH_Refresh", {"SENSCORIOLISPARANOMINALDIAMETERMM"}},
        {"SERVICECORIOLISGASTYPE_Refresh", {"SERVICECORIOLISPARAK3", "SERVICECORIOLISPARAK2"}},
        {"PROCPARASTOREORIG_Refresh",
         {"PROCPARASTOREORIG", "SENSCORIOLISPARAC0ORIG", "SENSCORIOLISPARAC1ORIG", "SENSCORIOLISPARAC2ORIG",
          "SENSCORIOLISPARAC3ORIG", "SENSCORIOLISPARAC4ORIG", "SENSCORIOLISPARAC5ORIG"}},
    };
    for (const auto& [name, expected] : updates) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Compute(name).update, expected);
    }
    // Only the length is pinned for the density unit's relation.
    EXPECT_EQ(Compute("SYSUNITDENSITY_Refresh").update.size(), 12u);
}

TEST_F(RelationTest, OutputRangeFollowsEveryUnitOfItsQuantities) {
    std::vector<std::string> withRange;
    for (auto name : pres::kRelationNames) {
        auto lists = Compute(std::string(name));
        // Keeps relations that update the first output's 4 mA value. They are collected in
        // kRelationNames order, which the expected list follows.
        if (std::count(lists.update.begin(), lists.update.end(), "CURROUTPASSIGNEDVAL04MA") != 0)
            withRange.emplace_back(name);
    }
    EXPECT_EQ(withRange,
              (std::vector<std::string>{"SYSUNITVOLFLOW_Refresh", "SYSUNITMASSFLOW_Refresh", "SYSUNITDENSITY_Refresh",
                                        "SYSUNITTEMPERATURE_Refresh", "CURROUTPASSIGN_Refresh"}));
}

TEST_F(RelationTest, ARepeatedRequestReplacesTheLists) {
    Lists first = Compute("SYSUNITVOLFLOW_Refresh");
    auto rel = m.item<ref::RelationObj>("SYSUNITVOLFLOW_Refresh", kRelation);
    // The list references held after the first request, to be compared with those after the
    // second.
    auto update = rel->update, trigger = rel->trigger;
    Lists second = Compute("SYSUNITVOLFLOW_Refresh");
    EXPECT_EQ(second.update, first.update);
    EXPECT_EQ(second.trigger, (std::vector<std::string>{"SYSUNITVOLFLOW"}));
    EXPECT_EQ(second.update.size(), 11u);
    // Equal names but different list references: each request sets new lists on the relation
    // rather than adding to the old ones.
    EXPECT_NE(rel->update, update);
    EXPECT_NE(rel->trigger, trigger);
}

TEST_F(RelationTest, ARequestBuildsBothListsAndReadsNoValue) {
    Compute("PROCPARAASSIGNLOWFLOW_Refresh");
    std::vector<std::string> ops;
    for (const auto& op : m.ops()) ops.push_back(test::WithoutSerial(op));
    const std::string rel = "DDRefreshRelation:PROCPARAASSIGNLOWFLOW_Refresh.";
    // The update list is set first, then each of its two entries is defined and added, then the
    // trigger list gets its one entry. Each Add is preceded by a read of the list property.
    EXPECT_EQ(ops, (std::vector<std::string>{rel + "UpdateItems=", "ItemId.Define", rel + "UpdateItems",
                                             "RelationItemList.Add", "ItemId.Define", rel + "UpdateItems",
                                             "RelationItemList.Add", rel + "TriggerItems=", "ItemId.Define",
                                             rel + "TriggerItems", "RelationItemList.Add"}));
    // No variable value is read, so the lists do not depend on the device's configuration.
    EXPECT_TRUE(m.reads().empty());
}

TEST_F(RelationTest, UnknownNamesLeaveTheObjectAlone) {
    // A trigger name without its suffix, the right name in the wrong case, and a menu's name. None
    // is a relation.
    for (std::string name : {"SYSUNITVOLFLOW", "sysunitvolflow_refresh", "root_menu"}) {
        SCOPED_TRACE(name);
        Ref<DDRefreshRelation> obj = NewDDRefreshRelation();
        Ref<DDRefreshRelation> same = obj;
        m.host.recorder().clear();
        // The same object comes back and the host sees no call at all.
        EXPECT_EQ(catalogue::ComputeRefreshSpecifier(*m.host.kernel(), *m.host.model(), name, obj), same);
        EXPECT_TRUE(m.host.recorder().calls.empty());
    }
}

}  // namespace
}  // namespace kvx
