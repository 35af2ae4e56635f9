// The menus and relations sections of the dump.
#include "hostapp/session/Dump.h"
#include "refhost/model/PresentationObjects.h"

namespace kvx::hostapp {

namespace {

// A list of variable names on one line, or null when the component never assigned the list.
void NameList(JsonWriter& w, const Ref<RelationItemList>& list) {
    auto* l = dynamic_cast<ref::RelationItemListObj*>(list.get());
    if (l == nullptr) {
        w.null();
        return;
    }
    w.compact(true);
    w.beginArray();
    w.compact(false);
    for (const auto& id : l->entries) w.value(id->Name());
    w.endArray();
}

}  // namespace

// Menus are written in creation order, each with its label and its entries in list order.
void WriteMenus(JsonWriter& w, Session& session) {
    w.beginArray();
    for (const auto& n : ItemNames(session, kMenu)) {
        auto menu = session.host().findAs<ref::MenuObj>(n, kMenu);
        w.beginObject();
        w.key("name").value(n);
        w.key("label").optional(menu->label);
        w.key("items");
        // An items list that was never assigned gives null. An entry that is not a MenuItemObj, or
        // that has no reference, still gets its line, with null ref and kind.
        auto* list = dynamic_cast<ref::MenuItemListObj*>(menu->items.get());
        if (list == nullptr) {
            w.null();
        } else {
            w.beginArray();
            for (const auto& entry : list->entries) {
                auto* item = dynamic_cast<ref::MenuItemObj*>(entry.get());
                w.compact(true);
                w.beginObject();
                w.compact(false);
                if (item != nullptr && item->reference) {
                    w.key("ref").value(item->reference->Name());
                    w.key("kind").value(item->reference->Kind());
                } else {
                    w.key("ref").null();
                    w.key("kind").null();
                }
                w.key("qualifiers").beginArray();
                // Lists the qualifier codes 0 to 31 set on the entry, in ascending order; an entry
                // that is not a MenuItemObj gets [].
                for (int32_t code = 0; code < 32; ++code)
                    if (item != nullptr && item->qualifier(code)) w.value(code);
                w.endArray();
                w.endObject();
            }
            w.endArray();
        }
        w.endObject();
    }
    w.endArray();
}

// Each relation is written with its trigger and update variable lists, each of them null when
// never assigned.
void WriteRelations(JsonWriter& w, Session& session) {
    w.beginArray();
    for (const auto& n : ItemNames(session, kRelation)) {
        auto relation = session.host().findAs<ref::RelationObj>(n, kRelation);
        w.beginObject();
        w.key("name").value(n);
        w.key("trigger");
        NameList(w, relation->trigger);
        w.key("update");
        NameList(w, relation->update);
        w.endObject();
    }
    w.endArray();
}

}  // namespace kvx::hostapp
