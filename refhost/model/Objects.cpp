// The reference host's basic objects.
#include "refhost/model/Objects.h"

#include <charconv>

#include "refhost/model/CommandObjects.h"
#include "refhost/model/HostModel.h"
#include "refhost/model/MethodObjects.h"

namespace kvx::ref {

// Each thread has its own current recorder; HostModel sets it on activation and hands it back to
// an older model when it is destroyed.
Recorder*& CurrentRecorder() {
    static thread_local Recorder* current = nullptr;
    return current;
}

// An object reports to the recorder that was current when it was made, even after another model is
// activated. With no recorder its serial is 0, giving labels such as "ItemRefList#0".
Recorded::Recorded(std::string_view className) : rec_(CurrentRecorder()), serial_(rec_ ? rec_->nextSerial() : 0) {
    label_ = std::string(className) + "#" + std::to_string(serial_);
}

void ItemIdObj::Define(std::string_view name, int32_t kind) {
    record("Define", name, kind);
    name_ = std::string(name);
    kind_ = kind;
}

// A nonzero before puts the id at the front, and otherwise it is appended; after is not used. The
// call is recorded even when the id is null and rejected.
void ItemRefListObj::Add(Ref<ItemId> id, int32_t before, int32_t after) {
    record("Add", id, before, after);
    if (!id) throw HostError(kErrPointer, "ItemRefList", "Add: no item identifier");
    if (before != 0)
        entries_.insert(entries_.begin(), std::move(id));
    else
        entries_.push_back(std::move(id));
}

// Not recorded. Indexes run from 0 to Count()-1, and any other index throws.
Ref<ItemId> ItemRefListObj::At(int32_t index) const {
    if (index < 0 || index >= Count()) throw HostError(kErrInvalidArg, "ItemRefList", "index out of range");
    return entries_[static_cast<size_t>(index)];
}

Ref<ItemId> ItemCommon::Id() {
    record("Id");
    return returning(id_);
}

// A null id is rejected and the earlier id kept. Otherwise the label becomes class and name, so an
// item named x reads "DDMethod:x".
void ItemCommon::SetId(Ref<ItemId> id) {
    record("SetId", id);
    if (!id) throw HostError(kErrPointer, class_, "SetId: no item identifier");
    id_ = std::move(id);
    relabel(class_ + ":" + id_->Name());
}

// shared_from_this requires the item to be held by a shared pointer already.
Ref<DDItem> ItemCommon::AsItem() {
    record("AsItem");
    return returning(std::static_pointer_cast<DDItem>(shared_from_this()));
}

// Casts the item itself. A failed cast throws kErrNoInterface naming the item's real class;
// AsMethod on an array, for example, reports that the item is a DDItemArray.
template <class T>
Ref<T> ItemCommon::as(std::string_view op) {
    record(op);
    auto r = std::dynamic_pointer_cast<T>(shared_from_this());
    if (!r) throw HostError(kErrNoInterface, class_, std::string(op) + ": the item is a " + class_);
    return returning(std::move(r));
}

Ref<DDVariable> ItemCommon::AsVariable() { return as<DDVariable>("AsVariable"); }
Ref<DDMethod> ItemCommon::AsMethod() { return as<DDMethod>("AsMethod"); }
Ref<DDItemArray> ItemCommon::AsItemArray() { return as<DDItemArray>("AsItemArray"); }
Ref<DDNamedCollection> ItemCommon::AsCollection() { return as<DDNamedCollection>("AsCollection"); }

// Builds the key as the kind in decimal, then a colon, then the name: kind 3 with name x gives
// "3:x". Kind digits contain no colon, so the first colon always ends the kind and no two name and
// kind pairs share a key. 16 chars hold any int32.
void ItemCollectionObj::key(std::string_view name, int32_t kind, std::string& into) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, kind).ptr;
    into.assign(digits, end);
    into += ':';
    into += name;
}

// Only items with an identifier are accepted. A second item with the same name and kind is
// rejected and left out of order_, which keeps the items in the order they were added.
void ItemCollectionObj::Add(Ref<DDItem> item) {
    record("Add", item);
    if (!item) throw HostError(kErrPointer, "ItemCollection", "Add: no item");
    auto* common = dynamic_cast<ItemCommon*>(item.get());
    if (!common || !common->id()) throw HostError(kErrInvalidArg, "ItemCollection", "Add: the item has no identifier");
    std::string k;
    key(common->id()->Name(), common->id()->Kind(), k);
    auto [it, inserted] = byKey_.emplace(std::move(k), item);
    if (!inserted)
        throw HostError(kErrInvalidArg, "ItemCollection", "Add: an item named " + common->id()->Name() + " exists");
    order_.push_back(std::move(item));
}

// Not recorded; the key buffer is reused on each thread instead of being built anew per lookup.
Ref<DDItem> ItemCollectionObj::find(std::string_view name, int32_t kind) const {
    thread_local std::string k;
    key(name, kind, k);
    auto it = byKey_.find(std::string_view(k));
    return it == byKey_.end() ? nullptr : it->second;
}

// Unlike find, a missing item throws kErrNotFound rather than returning null.
Ref<DDItem> ItemCollectionObj::Item(const Ref<ItemId>& id) {
    record("Item", id);
    if (!id) throw HostError(kErrPointer, "ItemCollection", "Item: no item identifier");
    Ref<DDItem> found = find(id->Name(), id->Kind());
    if (!found) throw HostError(kErrNotFound, "ItemCollection", "no item named " + id->Name());
    return returning(std::move(found));
}

void DiagnosticsObj::LogError(std::string_view text) {
    record("LogError", text);
    messages.emplace_back(text);
}

// host_ is a reference, so this model must not outlive the HostModel that made it.
ComponentModelObj::ComponentModelObj(HostModel& host)
    : Recorded("ComponentModel"),
      host_(host),
      items_(std::make_shared<ItemCollectionObj>()),
      diagnostics_(std::make_shared<DiagnosticsObj>()) {}

Ref<ItemCollection> ComponentModelObj::Items() {
    record("Items");
    return returning(items_);
}

Ref<DiagnosticLog> ComponentModelObj::Diagnostics() {
    record("Diagnostics");
    return returning(diagnostics_);
}

// Context creation is left to the installed method service; it throws when none is installed.
Ref<MethodContext> ComponentModelObj::GetMethodContext(const Ref<DDMethod>& obj, std::string_view name) {
    record("GetMethodContext", obj, name);
    return returning(InstalledMethodService().MakeContext(host_, obj, name));
}

// The item is looked up under the requested kind, and the id's own kind must match as well. An id
// of another kind fails even when an item of that name and the requested kind exists; the message
// then reports the id's kind.
Ref<DDItem> KernelObj::lookup(const Ref<ItemId>& id, int32_t kind, std::string_view op) {
    record(op, id);
    if (!id) throw HostError(kErrPointer, "Kernel", std::string(op) + ": no item identifier");
    Ref<DDItem> item = items_.find(id->Name(), kind);
    if (!item || id->Kind() != kind)
        throw HostError(kErrNotFound, "Kernel",
                        std::string(op) + ": no item named " + id->Name() + " of kind " + std::to_string(id->Kind()));
    return returning(std::move(item));
}

Ref<DDVariable> KernelObj::GetVariable(const Ref<ItemId>& id) {
    return std::dynamic_pointer_cast<DDVariable>(lookup(id, kVariable, "GetVariable"));
}
Ref<DDItemArray> KernelObj::GetArray(const Ref<ItemId>& id) {
    return std::dynamic_pointer_cast<DDItemArray>(lookup(id, kItemArray, "GetArray"));
}
Ref<DDNamedCollection> KernelObj::GetCollection(const Ref<ItemId>& id) {
    return std::dynamic_pointer_cast<DDNamedCollection>(lookup(id, kCollection, "GetCollection"));
}
Ref<DDMethod> KernelObj::GetMethod(const Ref<ItemId>& id) {
    return std::dynamic_pointer_cast<DDMethod>(lookup(id, kMethod, "GetMethod"));
}

// A null array throws, but an element that cannot be resolved returns null rather than throwing.
Ref<DDItem> KernelObj::GetArrayElement(const Ref<DDItemArray>& array, const Variant& index) {
    record("GetArrayElement", array, index);
    if (!array) throw HostError(kErrPointer, "Kernel", "GetArrayElement: no array");
    return returning(FindArrayElement(items_, *array, index));
}

// As with arrays: a null collection throws, while a member that is missing or has no registered
// item gives null.
Ref<DDItem> KernelObj::GetCollectionMember(const Ref<DDNamedCollection>& collection, std::string_view memberName) {
    record("GetCollectionMember", collection, memberName);
    if (!collection) throw HostError(kErrPointer, "Kernel", "GetCollectionMember: no collection");
    return returning(FindCollectionMember(items_, *collection, memberName));
}

}  // namespace kvx::ref

namespace kvx {

Ref<ItemId> NewItemId() { return ref::Create<ref::ItemIdObj>(__func__); }
Ref<ItemRefList> NewItemRefList() { return ref::Create<ref::ItemRefListObj>(__func__); }
Ref<CompilerAttrs> NewCompilerAttrs() { return ref::Create<ref::CompilerAttrsObj>(__func__); }

}  // namespace kvx
