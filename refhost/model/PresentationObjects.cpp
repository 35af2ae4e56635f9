// The reference host's menu and refresh-relation objects.
#include "refhost/model/PresentationObjects.h"

namespace kvx::ref {

void MenuItemObj::SetReference(Ref<ItemId> id) {
    // The call is recorded before the move, while id still holds the object whose label and serial
    // go into the Call.
    record("Reference=", id);
    reference = std::move(id);
}

void MenuItemObj::SetQualifier(int32_t code, VBool on) {
    // The call is logged before the check, so a rejected code still appears in the call log.
    record("SetQualifier", code, on);
    // qualifiers has 32 bits, and shifting 1u by 32 or more would be undefined, so codes outside
    // 0..31 are refused.
    if (code < 0 || code >= 32) throw HostError(kErrInvalidArg, "DDMenuItem", "qualifier code out of range");
    // Any nonzero VBool counts as on. For example, code 3 on sets the bit of value 8; off clears
    // only that bit and leaves the others.
    if (on != 0)
        qualifiers |= 1u << code;
    else
        qualifiers &= ~(1u << code);
}

void MenuItemListObj::Add(Ref<DDMenuItem> item, int32_t before, int32_t after) {
    record("Add", item, before, after);
    if (!item) throw HostError(kErrPointer, "MenuItemList", "Add: no menu item");
    // A before of 0 appends. Otherwise before is a 1-based position: with two entries, before 1
    // puts the item first and before 3 puts it last.
    if (before == 0) {
        entries.push_back(std::move(item));
        return;
    }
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
    // Throws instead of returning null when the component has not assigned a list. returning then
    // stores the list's serial in the Call just logged.
    if (!items) throw HostError(kErrPointer, "DDMenu", "MenuItems: no list assigned");
    return returning(items);
}

void MenuObj::SetMenuItems(Ref<MenuItemList> list) {
    record("MenuItems=", list);
    // A null list is refused, so once items is set it is never null again.
    if (!list) throw HostError(kErrPointer, "DDMenu", "MenuItems: no list");
    items = std::move(list);
}

void RelationItemListObj::Add(Ref<ItemId> id) {
    record("Add", id);
    if (!id) throw HostError(kErrPointer, "RelationItemList", "Add: no item identifier");
    entries.push_back(std::move(id));
}

Ref<RelationItemList> RelationObj::UpdateItems() {
    record("UpdateItems");
    if (!update) throw HostError(kErrPointer, "DDRefreshRelation", "UpdateItems: no list assigned");
    return returning(update);
}

void RelationObj::SetUpdateItems(Ref<RelationItemList> list) {
    record("UpdateItems=", list);
    if (!list) throw HostError(kErrPointer, "DDRefreshRelation", "UpdateItems: no list");
    update = std::move(list);
}

Ref<RelationItemList> RelationObj::TriggerItems() {
    record("TriggerItems");
    if (!trigger) throw HostError(kErrPointer, "DDRefreshRelation", "TriggerItems: no list assigned");
    return returning(trigger);
}

void RelationObj::SetTriggerItems(Ref<RelationItemList> list) {
    record("TriggerItems=", list);
    if (!list) throw HostError(kErrPointer, "DDRefreshRelation", "TriggerItems: no list");
    trigger = std::move(list);
}

}  // namespace kvx::ref

namespace kvx {

// __func__ names each factory. With identities on, the new object is logged as the result of a
// Call with target host and an operation such as NewDDMenu.
Ref<DDMenu> NewDDMenu() { return ref::Create<ref::MenuObj>(__func__); }
Ref<MenuItemList> NewMenuItemList() { return ref::Create<ref::MenuItemListObj>(__func__); }
Ref<DDMenuItem> NewDDMenuItem() { return ref::Create<ref::MenuItemObj>(__func__); }
Ref<DDRefreshRelation> NewDDRefreshRelation() { return ref::Create<ref::RelationObj>(__func__); }
Ref<RelationItemList> NewRelationItemList() { return ref::Create<ref::RelationItemListObj>(__func__); }

}  // namespace kvx
