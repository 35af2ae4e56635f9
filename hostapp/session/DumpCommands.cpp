// The commands, arrays and collections sections of the dump: the state of each item's host object
// after its Compute call, lists in the order the host holds them.
#include "hostapp/session/Dump.h"
#include "refhost/model/CommandObjects.h"

namespace kvx::hostapp {

namespace {

// Casts the held item to the concrete host class. The result is null when the item is absent or of
// another class, and callers then write JSON null.
template <class T, class Item>
const T* As(const Ref<Item>& item) {
    return dynamic_cast<const T*>(item.get());
}

// The name of a referenced item, or null.
void WriteRef(JsonWriter& w, const Ref<ItemId>& id) {
    if (id)
        w.value(id->Name());
    else
        w.null();
}

// Writes a transaction's request or reply fields, one object per line. A list that was never
// assigned comes out as null rather than as an empty array. Field type 0 holds a constant; any
// other type holds a reference with its mask. The info and index keys appear only when true, so a
// missing key means false.
void WriteFields(JsonWriter& w, const Ref<DataItemList>& list) {
    const auto* fields = As<ref::DataItemListObj>(list);
    if (fields == nullptr) {
        w.null();
        return;
    }
    w.beginArray();
    for (const auto& item : fields->items) {
        const auto* f = As<ref::DataItemObj>(item);
        // compact is switched on for each field and off again afterwards, so only the field
        // objects sit on one line and the enclosing array stays multi-line.
        w.compact(true);
        w.beginObject();
        if (f->itemType == 0) {
            w.key("constant");
            if (f->constant)
                w.variant(*f->constant);
            else
                w.null();
        } else {
            w.key("ref");
            WriteRef(w, f->reference);
            w.key("mask").optional(f->mask);
            if (f->info) w.key("info").value(true);
            if (f->index) w.key("index").value(true);
        }
        w.endObject();
        w.compact(false);
    }
    w.endArray();
}

// One command: its number, its operation, each transaction's request and reply fields, and its
// response codes, which are null when the component assigned no list.
void WriteCommand(JsonWriter& w, const ref::CommandObj& c) {
    w.beginObject();
    w.key("name").value(c.id()->Name());
    w.key("number").optional(c.number);
    w.key("operation").optional(c.operation);
    w.key("transactions").beginArray();
    for (const auto& item : c.transactions->items) {
        const auto* t = As<ref::TransactionObj>(item);
        w.beginObject();
        w.key("number").optional(t->number);
        w.key("request");
        WriteFields(w, t->request);
        w.key("reply");
        WriteFields(w, t->reply);
        w.endObject();
    }
    w.endArray();
    w.key("response_codes");
    if (const auto* codes = As<ref::ResponseCodeListObj>(c.responseCodes)) {
        w.beginArray();
        for (const auto& item : codes->items) {
            const auto* rc = As<ref::ResponseCodeObj>(item);
            w.beginObject();
            w.key("code").optional(rc->code);
            w.key("type").optional(rc->type);
            w.key("description").optional(rc->description);
            w.key("help").optional(rc->help);
            w.endObject();
        }
        w.endArray();
    } else {
        w.null();
    }
    w.endObject();
}

// The elements list is null when it was never assigned. Each element carries its index, the
// referenced name and kind, its description and its help.
void WriteArray(JsonWriter& w, const ref::ItemArrayObj& a) {
    w.beginObject();
    w.key("name").value(a.id()->Name());
    w.key("help").optional(a.help);
    w.key("elements");
    if (const auto* elements = As<ref::ElementListObj>(a.elements)) {
        w.beginArray();
        for (const auto& item : elements->items) {
            const auto* e = As<ref::ArrayElementObj>(item);
            w.beginObject();
            // The optional index is copied into std::optional<int32_t>, so optional() writes
            // either the number or null.
            w.key("index").optional(e->index ? std::optional<int32_t>(*e->index) : std::nullopt);
            w.key("ref");
            WriteRef(w, e->reference);
            // The kind is read from the referenced id, and is null when the element refers to
            // nothing.
            w.key("kind").optional(e->reference ? std::optional<int32_t>(e->reference->Kind()) : std::nullopt);
            w.key("description").optional(e->description);
            w.key("help").optional(e->help);
            w.endObject();
        }
        w.endArray();
    } else {
        w.null();
    }
    w.endObject();
}

void WriteCollection(JsonWriter& w, const ref::CollectionObj& c) {
    w.beginObject();
    w.key("name").value(c.id()->Name());
    w.key("label").optional(c.label);
    w.key("members");
    if (const auto* members = As<ref::MemberListObj>(c.members)) {
        w.beginArray();
        for (const auto& item : members->items) {
            const auto* m = As<ref::CollectionMemberObj>(item);
            w.beginObject();
            w.key("name").optional(m->name);
            w.key("ref");
            WriteRef(w, m->reference);
            w.key("description").optional(m->description);
            w.key("help").optional(m->help);
            w.endObject();
        }
        w.endArray();
    } else {
        w.null();
    }
    w.endObject();
}

// Writes one array entry per item of `kind`, in ItemNames order. Each item is looked up as Obj and
// handed to `write`.
template <class Obj, class Write>
void WriteSection(JsonWriter& w, Session& session, int32_t kind, Write write) {
    w.beginArray();
    for (const auto& name : ItemNames(session, kind)) write(w, *session.host().findAs<Obj>(name, kind));
    w.endArray();
}

}  // namespace

void WriteCommands(JsonWriter& w, Session& session) {
    WriteSection<ref::CommandObj>(w, session, kCommand, WriteCommand);
}
void WriteArrays(JsonWriter& w, Session& session) {
    WriteSection<ref::ItemArrayObj>(w, session, kItemArray, WriteArray);
}
void WriteCollections(JsonWriter& w, Session& session) {
    WriteSection<ref::CollectionObj>(w, session, kCollection, WriteCollection);
}

}  // namespace kvx::hostapp
