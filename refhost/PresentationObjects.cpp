// The reference host's menu and refresh-relation objects.
#include "refhost/PresentationObjects.h"

namespace kvx::ref {

// Records before storing; an empty id is accepted and appears in the log as "null".
void MenuItemObj::SetReference(Ref<ItemId> id) {
    record("Reference=", LabelOf(id));
    reference = std::move(id);
}

// The call is recorded before it is checked, so a rejected code still shows in the log.
void MenuItemObj::SetQualifier(int32_t code, VBool on) {
    record("SetQualifier", code, on);
    // Codes are limited to 0–31 because each one is a bit of the 32-bit mask, and a shift by 32 or
    // more is undefined.
    if (code < 0 || code >= 32) throw HostError(kErrInvalidArg, "DDMenuItem", "qualifier code out of range");
    // Any nonzero VBool counts as on; setting a bit twice or clearing a clear bit changes nothing.
    if (on != 0)
        qualifiers |= 1u << code;
    else
        qualifiers &= ~(1u << code);
}

// The item is recorded and null-checked before the position, so even a failed Add appears in the
// log.
void MenuItemListObj::Add(Ref<DDMenuItem> item, int32_t before, int32_t after) {
    record("Add", LabelOf(item), before, after);
    if (!item) throw HostError(kErrPointer, "MenuItemList", "Add: no menu item");
    // Position 0 appends at the end without a range check.
    if (before == 0) {
        entries.push_back(std::move(item));
        return;
    }
    // Other positions are 1-based and may go one past the end: with 3 entries, 1 inserts at the
    // front, 4 appends, and 5 or a negative value throws.
    if (before < 1 || before > Count() + 1)
        throw HostError(kErrInvalidArg, "MenuItemList", "Add: position out of range");
    entries.insert(entries.begin() + (before - 1), std::move(item));
}

void MenuObj::SetLabel(std::string_view text) {
    record("Label", text);
    label = std::string(text);
}

Ref<MenuItemList> MenuObj::MenuItems() {
    record("MenuItems");
    // The getter throws rather than returning null while no list is assigned, and it hands out the
    // stored list itself.
    if (!items) throw HostError(kErrPointer, "DDMenu", "MenuItems: no list assigned");
    return items;
}

void MenuObj::SetMenuItems(Ref<MenuItemList> list) {
    record("MenuItems=", LabelOf(list));
    if (!list) throw HostError(kErrPointer, "DDMenu", "MenuItems: no list");
    items = std::move(list);
}

void RelationItemListObj::Add(Ref<ItemId> id) {
    record("Add", LabelOf(id));
    if (!id) throw HostError(kErrPointer, "RelationItemList", "Add: no item identifier");
    entries.push_back(std::move(id));
}

Ref<RelationItemList> RelationObj::UpdateItems() {
    record("UpdateItems");
    if (!update) throw HostError(kErrPointer, "DDRefreshRelation", "UpdateItems: no list assigned");
    return update;
}

void RelationObj::SetUpdateItems(Ref<RelationItemList> list) {
    record("UpdateItems=", LabelOf(list));
    if (!list) throw HostError(kErrPointer, "DDRefreshRelation", "UpdateItems: no list");
    update = std::move(list);
}

Ref<RelationItemList> RelationObj::TriggerItems() {
    record("TriggerItems");
    if (!trigger) throw HostError(kErrPointer, "DDRefreshRelation", "TriggerItems: no list assigned");
    return trigger;
}

void RelationObj::SetTriggerItems(Ref<RelationItemList> list) {
    record("TriggerItems=", LabelOf(list));
    if (!list) throw HostError(kErrPointer, "DDRefreshRelation", "TriggerItems: no list");
    trigger = std::move(list);
}

}  // namespace kvx::ref

namespace kvx {

// These factories give the component the reference objects behind its interface types.
Ref<DDMenu> NewDDMenu() { return std::make_shared<ref::MenuObj>(); }
Ref<MenuItemList> NewMenuItemList() { return std::make_shared<ref::MenuItemListObj>(); }
Ref<DDMenuItem> NewDDMenuItem() { return std::make_shared<ref::MenuItemObj>(); }
Ref<DDRefreshRelation> NewDDRefreshRelation() { return std::make_shared<ref::RelationObj>(); }
Ref<RelationItemList> NewRelationItemList() { return std::make_shared<ref::RelationItemListObj>(); }

}  // namespace kvx
