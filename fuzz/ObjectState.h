// The whole state of one reference-host item object as text: every field it keeps, and every
// field of the objects it holds (type descriptor, class sets, lists and their entries), objects
// named by label and address. Two equal texts mean the component changed nothing on the object.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "refhost/model/CommandObjects.h"
#include "refhost/model/MethodObjects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::fuzz {

// Builds the text by appending name=value; pairs to one string in a fixed order, so two texts are
// equal only when every recorded field and the identity of every held object match. Instances
// exist only inside Of, so each call starts from an empty string.
class ObjectState {
public:
    // Works for any Ref type: the object is cast to the common item base and walked once. A null
    // reference and an object that is not a reference-host item both give the same fixed message
    // instead of field text.
    template <class T>
    static std::string Of(const Ref<T>& object) {
        ObjectState s;
        s.item(dynamic_cast<const ref::ItemCommon*>(object.get()));
        // Moving the text out is fine because the local state is dropped on return.
        return std::move(s.text_);
    }

private:
    // Writes one pair, with the put overload chosen by the value's static type; for example
    // field("size", int32_t{4}) appends size=4;.
    template <class T>
    void field(const char* name, const T& value) {
        text_ += name;
        text_ += '=';
        put(value);
        text_ += ';';
    }

    void put(bool b) { text_ += b ? "true" : "false"; }
    // Every integer width up to 32 bits is widened to int64_t first, so a number prints the same
    // way whatever field type holds it: int16_t -3 and int32_t -3 both give -3, and a uint32_t
    // above the int32 range stays positive.
    void put(int64_t n) { text_ += std::to_string(n); }
    void put(int32_t n) { put(static_cast<int64_t>(n)); }
    void put(int16_t n) { put(static_cast<int64_t>(n)); }
    void put(uint32_t n) { put(static_cast<int64_t>(n)); }
    // Strings are wrapped in double quotes, so an empty string reads as "" and differs from an
    // unset optional.
    void put(const std::string& s) { text_ += "\"" + s + "\""; }
    // A variant prints as its kind number, a colon, then a payload chosen by kind: nothing for
    // Empty, the quoted text for Str, a hex float for R4 and R8, and the integer value for every
    // other kind.
    void put(const Variant& v) {
        text_ += std::to_string(static_cast<int>(v.kind())) + ":";
        switch (v.kind()) {
        case VarKind::Empty: break;
        case VarKind::Str: put(v.text()); break;
        case VarKind::R4:
        case VarKind::R8: {
            char buf[40];
            // The %a format writes the exact binary value, so reals that differ only in the last
            // bit still give different text; any NaN is replaced by the NAN constant first so NaNs
            // that differ in sign or payload print alike.
            std::snprintf(buf, sizeof buf, "%a", std::isnan(v.realValue()) ? NAN : v.realValue());
            text_ += buf;
            break;
        }
        default: put(v.intValue());
        }
    }
    template <class T>
    void put(const std::optional<T>& o) {
        // unset is written for an empty optional so it differs from a set optional holding a
        // default such as 0 or false.
        if (o)
            put(*o);
        else
            text_ += "unset";
    }
    // An object held by reference: which one it is (label and address).
    template <class T>
    void put(const Ref<T>& p) {
        // Records identity, not content: the label is followed by @ and the pointer value, so the
        // same object gives the same text while a replacement with equal content does not.
        char buf[32];
        std::snprintf(buf, sizeof buf, "@%p", static_cast<const void*>(p.get()));
        text_ += ref::LabelOf(p) + buf;
    }
    // Prints the reference and, only when it is non-null, its name and kind in parentheses, then a
    // closing semicolon; callers that write their own name= prefix rely on that semicolon, since
    // this path does not go through field.
    void id(const Ref<ItemId>& id) {
        put(id);
        if (id) text_ += "(" + id->Name() + "," + std::to_string(id->Kind()) + ")";
        text_ += ';';
    }

    void item(const ref::ItemCommon* item) {
        if (item == nullptr) {
            text_ = "not a reference-host item";
            return;
        }
        field("label", item->label());
        text_ += "id=";
        id(item->id());
        // Each cast is tested on its own rather than as an else-if chain, so an object deriving
        // from several of these types gets every matching section, always in this order.
        if (auto* v = dynamic_cast<const ref::VariableObj*>(item)) variable(*v);
        if (auto* c = dynamic_cast<const ref::CommandObj*>(item)) command(*c);
        if (auto* m = dynamic_cast<const ref::MenuObj*>(item)) menu(*m);
        if (auto* m = dynamic_cast<const ref::MethodObj*>(item)) method(*m);
        if (auto* r = dynamic_cast<const ref::RelationObj*>(item)) relation(*r);
        if (auto* a = dynamic_cast<const ref::ItemArrayObj*>(item)) array(*a);
        if (auto* c = dynamic_cast<const ref::CollectionObj*>(item)) collection(*c);
    }

    void refList(const char* name, const Ref<ItemRefList>& list) {
        field(name, list);
        // Only an ItemRefListObj has its entries listed; any other list type contributes just its
        // reference.
        if (auto* l = dynamic_cast<const ref::ItemRefListObj*>(list.get()))
            for (const auto& e : l->entries()) id(e);
    }

    void variable(const ref::VariableObj& v) {
        field("classes", v.classes);
        // Bits and the touched flag are read only when a class set is present, which also keeps a
        // null set from being dereferenced.
        if (v.classes) {
            field("classBits", v.classes->bits);
            field("classesTouched", v.classes->touched);
        }
        field("validity", v.validity);
        field("read", v.read);
        field("write", v.write);
        field("handlingTouched", v.handlingTouched);
        field("varLabel", v.label);
        field("help", v.help);
        field("unit", v.unit);
        field("value", v.value());
        refList("preEdit", v.preEdit);
        refList("postEdit", v.postEdit);
        refList("postRead", v.postRead);
        refList("postWrite", v.postWrite);
        field("type", v.type);
        auto* t = dynamic_cast<const ref::VarTypeObj*>(v.type.get());
        // Without a VarTypeObj type descriptor nothing more is recorded, so every type field below
        // is skipped.
        if (t == nullptr) return;
        field("code", t->code);
        field("size", t->size);
        field("scaling", t->scaling);
        field("display", t->display);
        field("edit", t->edit);
        field("numericOption", t->numericOption);
        // Each bound gets a name carrying its key, e.g. key 2 gives min2; the temporary string
        // lives until field returns, so its c_str stays valid for the call.
        for (const auto& [i, m] : t->mins) field(("min" + std::to_string(i)).c_str(), m);
        for (const auto& [i, m] : t->maxs) field(("max" + std::to_string(i)).c_str(), m);
        field("maxEnum", t->maxEnum);
        field("maxBit", t->maxBit);
        for (const auto& e : t->enums) {
            field("enum", e);
            // Entries of another concrete type still appear through the enum reference above, just
            // without their fields.
            if (auto* x = dynamic_cast<const ref::EnumValueObj*>(e.get())) {
                field("value", x->value);
                field("description", x->description);
                field("help", x->help);
            }
        }
        for (const auto& e : t->bits) {
            field("bit", e);
            if (auto* x = dynamic_cast<const ref::BitEnumValueObj*>(e.get())) {
                field("value", x->value);
                field("description", x->description);
                field("help", x->help);
                field("status", x->status);
            }
        }
        field("indexArray", t->indexArray);
        field("indexValues", t->indexValues);
        if (auto* l = dynamic_cast<const ref::ValueListObj*>(t->indexValues.get()))
            for (const auto& x : l->values) field("indexValue", x);
    }

    void dataItems(const char* name, const Ref<DataItemList>& list) {
        field(name, list);
        // A list of another type, and any item that is not a DataItemObj, is recorded by reference
        // only.
        auto* l = dynamic_cast<const ref::DataItemListObj*>(list.get());
        if (l == nullptr) return;
        for (const auto& d : l->items) {
            field("dataItem", d);
            auto* x = dynamic_cast<const ref::DataItemObj*>(d.get());
            if (x == nullptr) continue;
            field("itemType", x->itemType);
            field("constant", x->constant);
            // The name is written by hand because id appends its own semicolon.
            text_ += "reference=";
            id(x->reference);
            field("referenceSet", x->referenceSet);
            field("mask", x->mask);
            field("info", x->info);
            field("index", x->index);
        }
    }

    void command(const ref::CommandObj& c) {
        // The command's number and each transaction's number share the name number; their position
        // in the text keeps them apart.
        field("number", c.number);
        field("operation", c.operation);
        field("transactions", c.transactions);
        if (c.transactions) {
            for (const auto& t : c.transactions->items) {
                field("transaction", t);
                auto* x = dynamic_cast<const ref::TransactionObj*>(t.get());
                if (x == nullptr) continue;
                field("number", x->number);
                dataItems("request", x->request);
                dataItems("reply", x->reply);
            }
        }
        field("responseCodes", c.responseCodes);
        if (auto* l = dynamic_cast<const ref::ResponseCodeListObj*>(c.responseCodes.get())) {
            for (const auto& r : l->items) {
                field("responseCode", r);
                auto* x = dynamic_cast<const ref::ResponseCodeObj*>(r.get());
                if (x == nullptr) continue;
                field("code", x->code);
                field("type", x->type);
                field("description", x->description);
                field("help", x->help);
            }
        }
    }

    void menu(const ref::MenuObj& m) {
        field("menuLabel", m.label);
        field("items", m.items);
        if (auto* l = dynamic_cast<const ref::MenuItemListObj*>(m.items.get())) {
            for (const auto& e : l->entries) {
                field("entry", e);
                auto* x = dynamic_cast<const ref::MenuItemObj*>(e.get());
                if (x == nullptr) continue;
                text_ += "reference=";
                id(x->reference);
                field("qualifiers", x->qualifiers);
            }
        }
    }

    void method(const ref::MethodObj& m) {
        field("methodLabel", m.label);
        field("help", m.help);
        field("classes", m.classes);
        if (m.classes) {
            field("classBits", m.classes->bits);
            field("classesTouched", m.classes->touched);
        }
        field("validity", m.validity);
    }

    void relationList(const char* name, const Ref<RelationItemList>& list) {
        field(name, list);
        if (auto* l = dynamic_cast<const ref::RelationItemListObj*>(list.get()))
            for (const auto& e : l->entries) id(e);
    }

    void relation(const ref::RelationObj& r) {
        // Update is written before trigger, so moving an entry from one list to the other changes
        // the text.
        relationList("update", r.update);
        relationList("trigger", r.trigger);
    }

    void array(const ref::ItemArrayObj& a) {
        field("help", a.help);
        field("elements", a.elements);
        if (auto* l = dynamic_cast<const ref::ElementListObj*>(a.elements.get())) {
            for (const auto& e : l->items) {
                field("element", e);
                auto* x = dynamic_cast<const ref::ArrayElementObj*>(e.get());
                if (x == nullptr) continue;
                field("index", x->index);
                text_ += "reference=";
                id(x->reference);
                field("description", x->description);
                field("help", x->help);
            }
        }
    }

    void collection(const ref::CollectionObj& c) {
        field("collectionLabel", c.label);
        field("members", c.members);
        if (auto* l = dynamic_cast<const ref::MemberListObj*>(c.members.get())) {
            for (const auto& m : l->items) {
                field("member", m);
                auto* x = dynamic_cast<const ref::CollectionMemberObj*>(m.get());
                if (x == nullptr) continue;
                field("name", x->name);
                text_ += "reference=";
                id(x->reference);
                field("description", x->description);
                field("help", x->help);
            }
        }
    }

    // Accumulated output; only appended to, except for a non-item object, where it is replaced by
    // the message.
    std::string text_;
};

}  // namespace kvx::fuzz
