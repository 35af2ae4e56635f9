// The variables section of the dump: what the component left on each variable's host object.
#include "hostapp/session/Dump.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

// Writes a short array or object on one line.
template <class Body>
void Compact(JsonWriter& w, Body&& body) {
    // Every compact(true) is paired with a compact(false) after the body, so later output returns
    // to multi-line.
    w.compact(true);
    body();
    w.compact(false);
}

void WriteClasses(JsonWriter& w, const ref::VarClassSetObj& classes) {
    Compact(w, [&] {
        w.beginArray();
        // Lists the class codes 0 to 31 that the variable holds, in ascending order. Unlike
        // handling and the methods' classes, this list has no null case.
        for (int32_t code = 0; code < 32; ++code)
            if (classes.Class(code)) w.value(code);
        w.endArray();
    });
}

void WriteHandling(JsonWriter& w, const ref::VariableObj& var) {
    // Null when the component never set handling. Handling that is set with neither flag gives [],
    // and read-only handling gives ["read"].
    if (!var.handlingTouched) {
        w.null();
        return;
    }
    Compact(w, [&] {
        w.beginArray();
        if (var.read) w.value("read");
        if (var.write) w.value("write");
        w.endArray();
    });
}

void WriteEnum(JsonWriter& w, const ref::VarTypeObj& type) {
    w.beginArray();
    for (const auto& entry : type.enums) {
        auto* e = dynamic_cast<const ref::EnumValueObj*>(entry.get());
        Compact(w, [&] {
            w.beginObject();
            w.key("value").value(e->value);
            w.key("description").value(e->description);
            w.key("help").value(e->help);
            w.endObject();
        });
    }
    w.endArray();
}

// Null when the bit value carries no status set. Otherwise it holds the status classes in set
// order, plus each output status's kind, manual and bad flags. An outputs list that was never
// assigned leaves "outputs" as [].
void WriteStatus(JsonWriter& w, const Ref<DDStatusClassSet>& set) {
    auto* status = dynamic_cast<const ref::StatusClassSetObj*>(set.get());
    if (status == nullptr) {
        w.null();
        return;
    }
    w.beginObject();
    w.key("classes").beginArray();
    for (int32_t code : status->classesSet) w.value(code);
    w.endArray();
    w.key("outputs").beginArray();
    if (auto* list = dynamic_cast<const ref::OutputStatusListObj*>(status->outputs.get())) {
        for (const auto& item : list->items) {
            auto* o = dynamic_cast<const ref::OutputStatusObj*>(item.get());
            w.beginObject();
            w.key("kind").value(static_cast<int32_t>(o->kind));
            w.key("manual").value(o->manual);
            w.key("bad").value(o->bad);
            w.endObject();
        }
    }
    w.endArray();
    w.endObject();
}

void WriteBits(JsonWriter& w, const ref::VarTypeObj& type) {
    w.beginArray();
    for (const auto& entry : type.bits) {
        auto* b = dynamic_cast<const ref::BitEnumValueObj*>(entry.get());
        Compact(w, [&] {
            w.beginObject();
            w.key("value").value(b->value);
            w.key("description").value(b->description);
            w.key("help").value(b->help);
            w.key("status");
            WriteStatus(w, b->status);
            w.endObject();
        });
    }
    w.endArray();
}

// The name of the index array, or "" when it is not an item with an id.
std::string ItemName(const Ref<DDItemArray>& array) {
    auto* common = dynamic_cast<const ref::ItemCommon*>(array.get());
    return (common != nullptr && common->id()) ? common->id()->Name() : std::string();
}

// Each key appears only when the component set it, so an absent key means unset; no null is
// written.
void WriteType(JsonWriter& w, const ref::VarTypeObj& t) {
    w.beginObject();
    if (t.code) w.key("code").value(*t.code);
    // Size and numeric option are narrowed to int32_t for output.
    if (t.size) w.key("size").value(static_cast<int32_t>(*t.size));
    if (t.scaling) w.key("scaling").variant(*t.scaling);
    if (t.display) w.key("display").value(*t.display);
    if (t.edit) w.key("edit").value(*t.edit);
    if (t.numericOption) w.key("numeric_option").value(static_cast<int32_t>(*t.numericOption));
    // Only the min and max stored under index 0 are written; entries under other indices in the
    // maps are left out.
    if (auto it = t.mins.find(0); it != t.mins.end()) w.key("min").variant(it->second);
    if (auto it = t.maxs.find(0); it != t.maxs.end()) w.key("max").variant(it->second);
    if (t.maxEnum) w.key("max_enum").value(*t.maxEnum);
    if (t.maxBit) w.key("max_bit").value(*t.maxBit);
    if (!t.enums.empty()) {
        w.key("enum");
        WriteEnum(w, t);
    }
    if (!t.bits.empty()) {
        w.key("bits");
        WriteBits(w, t);
    }
    if (t.indexArray) w.key("index_array").value(ItemName(t.indexArray));
    // index_values is written only when the list was assigned, with each value in the variant
    // encoding on one line.
    if (auto* values = dynamic_cast<const ref::ValueListObj*>(t.indexValues.get())) {
        w.key("index_values");
        Compact(w, [&] {
            w.beginArray();
            for (const Variant& v : values->values) w.variant(v);
            w.endArray();
        });
    }
    w.endObject();
}

void WriteActionList(JsonWriter& w, std::string_view key, const Ref<ItemRefList>& list) {
    auto* entries = dynamic_cast<const ref::ItemRefListObj*>(list.get());
    // An unassigned action list drops its key altogether instead of writing null, so "actions" can
    // be {}.
    if (entries == nullptr) return;
    w.key(key);
    Compact(w, [&] {
        w.beginArray();
        for (const auto& id : entries->entries()) w.value(id->Name());
        w.endArray();
    });
}

void WriteActions(JsonWriter& w, const ref::VariableObj& var) {
    w.beginObject();
    WriteActionList(w, "pre_edit", var.preEdit);
    WriteActionList(w, "post_edit", var.postEdit);
    WriteActionList(w, "post_read", var.postRead);
    WriteActionList(w, "post_write", var.postWrite);
    w.endObject();
}

}  // namespace

// Writes one object per variable in the order of `validity`, which WriteDump fills in creation
// order. The type is cast to VarTypeObj to reach its fields.
void WriteVariables(JsonWriter& w, Session& session, const Validities& validity) {
    w.beginArray();
    for (const auto& [name, valid] : validity.items) {
        auto var = session.host().findAs<ref::VariableObj>(name, kVariable);
        w.beginObject();
        w.key("name").value(name);
        w.key("valid").value(valid);
        w.key("classes");
        WriteClasses(w, *var->classes);
        w.key("handling");
        WriteHandling(w, *var);
        w.key("label").optional(var->label);
        w.key("help").optional(var->help);
        w.key("unit").optional(var->unit);
        w.key("type");
        WriteType(w, dynamic_cast<const ref::VarTypeObj&>(*var->type));
        w.key("actions");
        WriteActions(w, *var);
        w.endObject();
    }
    w.endArray();
}

}  // namespace kvx::hostapp
