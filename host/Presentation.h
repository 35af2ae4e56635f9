// Menu and refresh-relation objects of the host model.
#pragma once

#include "host/Model.h"

namespace kvx {

// One entry of a menu: the item it shows and the host's menu-item qualifiers.
class DDMenuItem {
public:
    virtual ~DDMenuItem() = default;
    // Reference (write): the item shown, by name and kind; an entry may stay without one.
    virtual void SetReference(Ref<ItemId> id) = 0;
    virtual void SetQualifier(int32_t code, VBool on) = 0;
};

// A menu's ordered entries: Before = After = 0 appends, Before = n inserts before position n.
class MenuItemList {
public:
    virtual ~MenuItemList() = default;
    virtual void Add(Ref<DDMenuItem> item, int32_t before, int32_t after) = 0;
    virtual int32_t Count() const = 0;
};

class DDMenu : public virtual DDItem {
public:
    virtual void SetLabel(std::string_view text) = 0;
    virtual Ref<MenuItemList> MenuItems() = 0;
    virtual void SetMenuItems(Ref<MenuItemList> list) = 0;
};

// The variables of a refresh relation, in order.
class RelationItemList {
public:
    virtual ~RelationItemList() = default;
    virtual void Add(Ref<ItemId> id) = 0;
    virtual int32_t Count() const = 0;
};

class DDRefreshRelation : public virtual DDItem {
public:
    // The variables to read again after a trigger changed.
    virtual Ref<RelationItemList> UpdateItems() = 0;
    virtual void SetUpdateItems(Ref<RelationItemList> list) = 0;
    // The variables whose change starts the re-read.
    virtual Ref<RelationItemList> TriggerItems() = 0;
    virtual void SetTriggerItems(Ref<RelationItemList> list) = 0;
};

Ref<DDMenu> NewDDMenu();
Ref<MenuItemList> NewMenuItemList();
Ref<DDMenuItem> NewDDMenuItem();
Ref<DDRefreshRelation> NewDDRefreshRelation();
Ref<RelationItemList> NewRelationItemList();

}  // namespace kvx
