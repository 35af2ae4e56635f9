// The reference host's command, item-array and collection objects.
#include "refhost/model/CommandObjects.h"

#include <cmath>

namespace kvx::ref {

namespace {

// Checks the position against the list's size. For example, position 3 in a three-item list throws
// an invalid-argument error naming the list.
template <class T>
Ref<T> At(const std::vector<Ref<T>>& items, int32_t position, const char* list) {
    if (position < 0 || static_cast<size_t>(position) >= items.size())
        throw HostError(kErrInvalidArg, list, "Item: position out of range");
    return items[static_cast<size_t>(position)];
}

template <class T>
void Insert(std::vector<Ref<T>>& items, Ref<T> item, int32_t before) {
    if (before != 0)
        items.insert(items.begin(), std::move(item));
    else
        items.push_back(std::move(item));
}

}  // namespace

void DataItemObj::SetItemType(int32_t t) {
    // Each setter records the property under its name before storing the value.
    record("ItemType", t);
    itemType = t;
}
void DataItemObj::SetConstant(const Variant& v) {
    record("Constant", v);
    constant = v;
}
void DataItemObj::SetReference(Ref<ItemId> r) {
    record("Reference", r);
    reference = std::move(r);
    // This tells a reference set to null apart from one never set.
    referenceSet = true;
}
void DataItemObj::SetMask(int32_t m) {
    record("Mask", m);
    mask = m;
}
void DataItemObj::SetIsInfo(VBool on) {
    record("IsInfo", on);
    // Any nonzero VBool counts as on.
    info = on != 0;
}
void DataItemObj::SetIsIndex(VBool on) {
    record("IsIndex", on);
    index = on != 0;
}

void DataItemListObj::Add(Ref<DDDataItem> item, int32_t before, int32_t after) {
    record("Add", item, before, after);
    // A null item throws, and the list stays unchanged.
    if (!item) throw HostError(kErrPointer, "DataItemList", "Add: no data item");
    Insert(items, std::move(item), before);
}
int32_t DataItemListObj::Count() const {
    record("Count");
    return static_cast<int32_t>(items.size());
}
Ref<DDDataItem> DataItemListObj::Item(int32_t p) const {
    record("Item", p);
    return returning(At(items, p, "DataItemList"));
}

void TransactionObj::SetNumber(int32_t n) {
    record("Number", n);
    number = n;
}
Ref<DataItemList> TransactionObj::Request() {
    // Gives whatever was stored last, which may be null until SetRequest is called.
    record("Request");
    return returning(request);
}
void TransactionObj::SetRequest(Ref<DataItemList> l) {
    record("Request=", l);
    request = std::move(l);
}
Ref<DataItemList> TransactionObj::Reply() {
    record("Reply");
    return returning(reply);
}
void TransactionObj::SetReply(Ref<DataItemList> l) {
    record("Reply=", l);
    reply = std::move(l);
}

void TransactionListObj::Add(Ref<DDTransaction> t) {
    record("Add", t);
    if (!t) throw HostError(kErrPointer, "TransactionList", "Add: no transaction");
    // Transaction lists always append; unlike data items, they have no insert-first.
    items.push_back(std::move(t));
}
int32_t TransactionListObj::Count() const {
    record("Count");
    return static_cast<int32_t>(items.size());
}
Ref<DDTransaction> TransactionListObj::Item(int32_t p) const {
    record("Item", p);
    return returning(At(items, p, "TransactionList"));
}

void ResponseCodeObj::SetCode(int32_t c) {
    record("Code", c);
    code = c;
}
void ResponseCodeObj::SetType(int32_t t) {
    record("Type", t);
    type = t;
}
void ResponseCodeObj::SetDescription(std::string_view t) {
    record("Description", t);
    description = std::string(t);
}
void ResponseCodeObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = std::string(t);
}

void ResponseCodeListObj::Add(Ref<DDResponseCode> c) {
    record("Add", c);
    if (!c) throw HostError(kErrPointer, "ResponseCodeList", "Add: no response code");
    items.push_back(std::move(c));
}
int32_t ResponseCodeListObj::Count() const {
    record("Count");
    return static_cast<int32_t>(items.size());
}
Ref<DDResponseCode> ResponseCodeListObj::Item(int32_t p) const {
    record("Item", p);
    return returning(At(items, p, "ResponseCodeList"));
}

// The command starts with an empty transaction list, while its response codes stay as declared
// until SetResponseCodes.
CommandObj::CommandObj() : ItemCommon("DDHartCommand"), transactions(std::make_shared<TransactionListObj>()) {}
void CommandObj::SetNumber(int32_t n) {
    record("Number", n);
    number = n;
}
void CommandObj::SetOperation(int32_t o) {
    record("Operation", o);
    operation = o;
}
Ref<TransactionList> CommandObj::Transactions() {
    record("Transactions");
    return returning(transactions);
}
Ref<ResponseCodeList> CommandObj::ResponseCodes() {
    record("ResponseCodes");
    return returning(responseCodes);
}
void CommandObj::SetResponseCodes(Ref<ResponseCodeList> l) {
    record("ResponseCodes=", l);
    responseCodes = std::move(l);
}

void ArrayElementObj::SetIndex(int16_t i) {
    record("Index", i);
    index = i;
}
int16_t ArrayElementObj::Index() const {
    record("Index");
    // An element whose index was never set reports 0.
    return index.value_or(0);
}
void ArrayElementObj::SetReference(Ref<ItemId> r) {
    record("Reference", r);
    reference = std::move(r);
}
void ArrayElementObj::SetDescription(std::string_view t) {
    record("Description", t);
    description = std::string(t);
}
void ArrayElementObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = std::string(t);
}

void ElementListObj::Add(Ref<DDArrayElement> element, int32_t before, int32_t after) {
    record("Add", element, before, after);
    if (!element) throw HostError(kErrPointer, "ElementList", "Add: no element");
    auto* own = dynamic_cast<const ArrayElementObj*>(element.get());
    // The index is read when the element is added, so setting it later leaves it out of byIndex_.
    // With a duplicate index, emplace keeps the first element, although items holds both.
    if (own != nullptr && own->index) byIndex_.emplace(*own->index, own);
    Insert(items, std::move(element), before);
}
int32_t ElementListObj::Count() const {
    record("Count");
    return static_cast<int32_t>(items.size());
}
Ref<DDArrayElement> ElementListObj::Item(int32_t p) const {
    record("Item", p);
    return returning(At(items, p, "ElementList"));
}
const ArrayElementObj* ElementListObj::find(int32_t index) const {
    auto it = byIndex_.find(index);
    // Gives null when no added element carried this index.
    return it == byIndex_.end() ? nullptr : it->second;
}

void ItemArrayObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = std::string(t);
}
Ref<ElementList> ItemArrayObj::Elements() {
    record("Elements");
    return returning(elements);
}
void ItemArrayObj::SetElements(Ref<ElementList> l) {
    record("Elements=", l);
    elements = std::move(l);
}

void CollectionMemberObj::SetMemberName(std::string_view n) {
    record("MemberName", n);
    name = std::string(n);
}
void CollectionMemberObj::SetReference(Ref<ItemId> r) {
    record("Reference", r);
    reference = std::move(r);
}
void CollectionMemberObj::SetDescription(std::string_view t) {
    record("Description", t);
    description = std::string(t);
}
void CollectionMemberObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = std::string(t);
}

void MemberListObj::Add(Ref<DDNamedCollectionMember> member) {
    record("Add", member);
    if (!member) throw HostError(kErrPointer, "MemberList", "Add: no member");
    auto* own = dynamic_cast<const CollectionMemberObj*>(member.get());
    // Like elements: a name set after Add is not indexed, and the first member with a name wins
    // lookups.
    if (own != nullptr && own->name) byName_.emplace(*own->name, own);
    items.push_back(std::move(member));
}
int32_t MemberListObj::Count() const {
    record("Count");
    return static_cast<int32_t>(items.size());
}
Ref<DDNamedCollectionMember> MemberListObj::Item(int32_t p) const {
    record("Item", p);
    return returning(At(items, p, "MemberList"));
}
const CollectionMemberObj* MemberListObj::find(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

void CollectionObj::SetLabel(std::string_view t) {
    record("Label", t);
    label = std::string(t);
}
Ref<MemberList> CollectionObj::Members() {
    record("Members");
    return returning(members);
}
void CollectionObj::SetMembers(Ref<MemberList> l) {
    record("Members=", l);
    members = std::move(l);
}

namespace {

Ref<DDItem> Registered(const ItemCollectionObj& items, const Ref<ItemId>& reference) {
    // Resolves a reference by name and kind in the item collection. A null reference, or an item
    // not registered there, gives null.
    return reference ? items.find(reference->Name(), reference->Kind()) : nullptr;
}

}  // namespace

Ref<DDItem> FindArrayElement(ItemCollectionObj& items, DDItemArray& array, const Variant& index) {
    auto* own = dynamic_cast<ItemArrayObj*>(&array);
    // Only this host's own arrays, and only numeric non-text indexes, are looked up.
    if (own == nullptr || !index.isNumeric() || index.kind() == VarKind::Str) return nullptr;
    auto* list = dynamic_cast<const ElementListObj*>(own->elements.get());
    double wanted = index.number();
    // The index must be a whole number within 32 bits. For example, 2.0 finds element 2, while 2.5
    // and 3e9 give null.
    if (list == nullptr || wanted != std::trunc(wanted) || std::abs(wanted) > 2147483647.0) return nullptr;
    const ArrayElementObj* element = list->find(static_cast<int32_t>(wanted));
    // A matching element yields an item only if its reference is registered in `items`.
    return element ? Registered(items, element->reference) : nullptr;
}

Ref<DDItem> FindCollectionMember(ItemCollectionObj& items, DDNamedCollection& collection, std::string_view member) {
    // Any step that fails, whether a foreign collection, a foreign member list or an unknown name,
    // gives null.
    auto* own = dynamic_cast<CollectionObj*>(&collection);
    auto* list = own ? dynamic_cast<const MemberListObj*>(own->members.get()) : nullptr;
    const CollectionMemberObj* found = list ? list->find(member) : nullptr;
    return found ? Registered(items, found->reference) : nullptr;
}

}  // namespace kvx::ref

namespace kvx {

// Each factory passes its own name (for example "NewDDHartCommand") to Create along with the
// object type it builds.
Ref<DDHartCommand> NewDDHartCommand() { return ref::Create<ref::CommandObj>(__func__); }
Ref<DDTransaction> NewDDTransaction() { return ref::Create<ref::TransactionObj>(__func__); }
Ref<DDDataItem> NewDDDataItem() { return ref::Create<ref::DataItemObj>(__func__); }
Ref<DDResponseCode> NewDDResponseCode() { return ref::Create<ref::ResponseCodeObj>(__func__); }
Ref<DataItemList> NewDataItemList() { return ref::Create<ref::DataItemListObj>(__func__); }
Ref<TransactionList> NewTransactionList() { return ref::Create<ref::TransactionListObj>(__func__); }
Ref<ResponseCodeList> NewResponseCodeList() { return ref::Create<ref::ResponseCodeListObj>(__func__); }
Ref<DDItemArray> NewDDItemArray() { return ref::Create<ref::ItemArrayObj>(__func__); }
Ref<DDArrayElement> NewDDArrayElement() { return ref::Create<ref::ArrayElementObj>(__func__); }
Ref<ElementList> NewElementList() { return ref::Create<ref::ElementListObj>(__func__); }
Ref<DDNamedCollection> NewDDNamedCollection() { return ref::Create<ref::CollectionObj>(__func__); }
Ref<DDNamedCollectionMember> NewDDNamedCollectionMember() { return ref::Create<ref::CollectionMemberObj>(__func__); }
Ref<MemberList> NewMemberList() { return ref::Create<ref::MemberListObj>(__func__); }

}  // namespace kvx
