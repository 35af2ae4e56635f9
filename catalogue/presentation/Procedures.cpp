// Menu and refresh-relation procedures: two small interpreters over the catalogue rows. Every
// request builds the lists anew from the row and from the values the host holds now.
#include <string>

#include "catalogue/commands/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "host/Commands.h"

namespace kvx::pres {

namespace {

// The reason logged for an entry that resolves to an item a menu cannot show.
constexpr std::string_view kWrongKind = ": reference must evaluate to variables, menus, edit displays, or methods ";

// Item kinds a menu entry may show; 3 is the host's edit display, which this device has none of.
bool IsMenuItemKind(int32_t kind) { return kind == kVariable || kind == kMenu || kind == 3 || kind == kMethod; }

void LogUnresolved(ComponentModel& model, const MenuEntry& entry, std::string_view reason) {
    model.Diagnostics()->LogError(cmds::SourceMessage(entry.position, reason));
}

// A member of an element of an item array, as the current configuration selects it. Nothing
// found is logged (a missing element twice: once for the element, once for the empty result)
// and gives no reference.
Ref<ItemId> ResolveArrayMember(Kernel& kernel, ComponentModel& model, const MenuEntry& entry) {
    Ref<DDItemArray> array = kernel.GetArray(MakeId(entry.container, kItemArray))->AsItem()->AsItemArray();
    Ref<DDItem> found = kernel.GetArrayElement(array, Variant::integer(entry.element));
    if (!found)
        LogUnresolved(model, entry, cmds::kEvaluatesToNothing);
    else
        found = kernel.GetCollectionMember(found->AsCollection(), entry.name);
    if (!found) {
        LogUnresolved(model, entry, cmds::kEvaluatesToNothing);
        return nullptr;
    }
    Ref<ItemId> id = found->Id();
    if (!IsMenuItemKind(id->Kind())) {
        LogUnresolved(model, entry, kWrongKind);
        return nullptr;
    }
    return id;
}

// A member of a collection, unchecked: a member the host does not know ends the request.
Ref<ItemId> ResolveCollectionMember(Kernel& kernel, const MenuEntry& entry) {
    Ref<DDNamedCollection> collection =
        kernel.GetCollection(MakeId(entry.container, kCollection))->AsItem()->AsCollection();
    Ref<DDItem> member = kernel.GetCollectionMember(collection, entry.name);
    if (!member)
        throw HostError(kErrPointer, std::string(entry.container),
                        "member " + std::string(entry.name) + ": object variable not set");
    return member->Id();
}

}  // namespace

Ref<DDMenu> MenuProcedure(size_t index, Kernel& kernel, ComponentModel& model, const Ref<DDMenu>& obj) {
    const MenuRow& row = kMenus[index];
    if (row.label.data() != nullptr) obj->SetLabel(row.label);
    // A new list every time: repeated requests never accumulate entries.
    obj->SetMenuItems(NewMenuItemList());
    for (const MenuEntry& entry : row.entries) {
        if (entry.only != nullptr && !entry.only->holds(kernel)) continue;
        Ref<DDMenuItem> item = NewDDMenuItem();
        switch (entry.form) {
        case MenuEntry::Form::Item: item->SetReference(MakeId(entry.name, entry.kind)); break;
        case MenuEntry::Form::ArrayMember:
            // Added in every case; an unresolved entry keeps no reference.
            if (Ref<ItemId> id = ResolveArrayMember(kernel, model, entry)) item->SetReference(std::move(id));
            break;
        case MenuEntry::Form::CollectionMember: item->SetReference(ResolveCollectionMember(kernel, entry)); break;
        }
        if ((entry.qualifiers & Q0) != 0) item->SetQualifier(0, kTrue);
        if ((entry.qualifiers & Q1) != 0) item->SetQualifier(1, kTrue);
        obj->MenuItems()->Add(item, 0, 0);
    }
    return obj;
}

Ref<DDRefreshRelation> RelationProcedure(size_t index, Kernel&, ComponentModel&, const Ref<DDRefreshRelation>& obj) {
    const RelationRow& row = kRelations[index];
    // New lists every time; the lists are constant and read no value.
    // Each entry's identifier is defined before the list is read back to take it.
    obj->SetUpdateItems(NewRelationItemList());
    for (std::string_view name : row.updates) {
        Ref<ItemId> id = MakeId(name, kVariable);
        obj->UpdateItems()->Add(std::move(id));
    }
    obj->SetTriggerItems(NewRelationItemList());
    Ref<ItemId> trigger = MakeId(row.trigger, kVariable);
    obj->TriggerItems()->Add(std::move(trigger));
    return obj;
}

}  // namespace kvx::pres
