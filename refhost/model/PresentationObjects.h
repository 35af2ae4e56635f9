// The reference host's menu and refresh-relation objects: they keep what the component set, for
// the dump, the menu view and tests, and record every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "refhost/model/Objects.h"

namespace kvx::ref {

class MenuItemObj final : public DDMenuItem, public Recorded {
public:
    MenuItemObj() : Recorded("DDMenuItem") {}
    void SetReference(Ref<ItemId> id) override;
    void SetQualifier(int32_t code, VBool on) override;
    bool qualifier(int32_t code) const { return code >= 0 && code < 32 && (qualifiers >> code & 1u) != 0; }

    Ref<ItemId> reference;    // null: never assigned, or assigned empty
    uint32_t qualifiers = 0;  // bit n: qualifier code n is on
};

class MenuItemListObj final : public MenuItemList, public Recorded {
public:
    MenuItemListObj() : Recorded("MenuItemList") {}
    void Add(Ref<DDMenuItem> item, int32_t before, int32_t after) override;
    int32_t Count() const override { return static_cast<int32_t>(entries.size()); }
    std::vector<Ref<DDMenuItem>> entries;
};

class MenuObj final : public DDMenu, public ItemCommon {
public:
    MenuObj() : ItemCommon("DDMenu") {}
    void SetLabel(std::string_view text) override;
    Ref<MenuItemList> MenuItems() override;
    void SetMenuItems(Ref<MenuItemList> list) override;

    std::optional<std::string> label;
    Ref<MenuItemList> items;  // null until the component assigns a list
};

class RelationItemListObj final : public RelationItemList, public Recorded {
public:
    RelationItemListObj() : Recorded("RelationItemList") {}
    void Add(Ref<ItemId> id) override;
    int32_t Count() const override { return static_cast<int32_t>(entries.size()); }
    std::vector<Ref<ItemId>> entries;
};

class RelationObj final : public DDRefreshRelation, public ItemCommon {
public:
    RelationObj() : ItemCommon("DDRefreshRelation") {}
    Ref<RelationItemList> UpdateItems() override;
    void SetUpdateItems(Ref<RelationItemList> list) override;
    Ref<RelationItemList> TriggerItems() override;
    void SetTriggerItems(Ref<RelationItemList> list) override;

    Ref<RelationItemList> update;  // null until the component assigns a list
    Ref<RelationItemList> trigger;
};

}  // namespace kvx::ref
