// The reference host's command, item-array and collection objects: they keep what the component
// set, for the dump and for tests, and record every call. Fields never set stay empty
// (std::optional, or a null reference).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "refhost/model/Objects.h"

namespace kvx::ref {

class DataItemObj final : public DDDataItem, public Recorded {
public:
    DataItemObj() : Recorded("DDDataItem") {}
    void SetItemType(int32_t type) override;
    void SetConstant(const Variant& value) override;
    void SetReference(Ref<ItemId> variable) override;
    void SetMask(int32_t mask) override;
    void SetIsInfo(VBool on) override;
    void SetIsIndex(VBool on) override;

    std::optional<int32_t> itemType;
    std::optional<Variant> constant;
    Ref<ItemId> reference;
    bool referenceSet = false;  // SetReference was called (possibly with nothing)
    std::optional<int32_t> mask;
    bool info = false;  // the host's defaults
    bool index = false;
};

class DataItemListObj final : public DataItemList, public Recorded {
public:
    DataItemListObj() : Recorded("DataItemList") {}
    void Add(Ref<DDDataItem> item, int32_t before, int32_t after) override;
    int32_t Count() const override;
    Ref<DDDataItem> Item(int32_t position) const override;
    std::vector<Ref<DDDataItem>> items;
};

class TransactionObj final : public DDTransaction, public Recorded {
public:
    TransactionObj() : Recorded("DDTransaction") {}
    void SetNumber(int32_t number) override;
    Ref<DataItemList> Request() override;
    void SetRequest(Ref<DataItemList> fields) override;
    Ref<DataItemList> Reply() override;
    void SetReply(Ref<DataItemList> fields) override;

    std::optional<int32_t> number;
    Ref<DataItemList> request;
    Ref<DataItemList> reply;
};

class TransactionListObj final : public TransactionList, public Recorded {
public:
    TransactionListObj() : Recorded("TransactionList") {}
    void Add(Ref<DDTransaction> transaction) override;
    int32_t Count() const override;
    Ref<DDTransaction> Item(int32_t position) const override;
    std::vector<Ref<DDTransaction>> items;
};

class ResponseCodeObj final : public DDResponseCode, public Recorded {
public:
    ResponseCodeObj() : Recorded("DDResponseCode") {}
    void SetCode(int32_t code) override;
    void SetType(int32_t type) override;
    void SetDescription(std::string_view text) override;
    void SetHelp(std::string_view text) override;

    std::optional<int32_t> code;
    std::optional<int32_t> type;
    std::optional<std::string> description;
    std::optional<std::string> help;
};

class ResponseCodeListObj final : public ResponseCodeList, public Recorded {
public:
    ResponseCodeListObj() : Recorded("ResponseCodeList") {}
    void Add(Ref<DDResponseCode> code) override;
    int32_t Count() const override;
    Ref<DDResponseCode> Item(int32_t position) const override;
    std::vector<Ref<DDResponseCode>> items;
};

class CommandObj final : public DDHartCommand, public ItemCommon {
public:
    CommandObj();
    void SetNumber(int32_t number) override;
    void SetOperation(int32_t operation) override;
    Ref<TransactionList> Transactions() override;
    Ref<ResponseCodeList> ResponseCodes() override;
    void SetResponseCodes(Ref<ResponseCodeList> codes) override;

    std::optional<int32_t> number;
    std::optional<int32_t> operation;
    Ref<TransactionListObj> transactions;  // exists from creation
    Ref<ResponseCodeList> responseCodes;
};

class ArrayElementObj final : public DDArrayElement, public Recorded {
public:
    ArrayElementObj() : Recorded("DDArrayElement") {}
    void SetIndex(int16_t index) override;
    int16_t Index() const override;
    void SetReference(Ref<ItemId> item) override;
    void SetDescription(std::string_view text) override;
    void SetHelp(std::string_view text) override;

    std::optional<int16_t> index;
    Ref<ItemId> reference;
    std::optional<std::string> description;
    std::optional<std::string> help;
};

// Elements in list order, and by index for the kernel's lookups: an element is found by the
// index it holds when it is added (the component sets the index first); the first of equal
// indexes wins.
class ElementListObj final : public ElementList, public Recorded {
public:
    ElementListObj() : Recorded("ElementList") {}
    void Add(Ref<DDArrayElement> element, int32_t before, int32_t after) override;
    int32_t Count() const override;
    Ref<DDArrayElement> Item(int32_t position) const override;
    // Not recorded: the element of that index, or null.
    const ArrayElementObj* find(int32_t index) const;
    std::vector<Ref<DDArrayElement>> items;

private:
    std::unordered_map<int32_t, const ArrayElementObj*> byIndex_;
};

class ItemArrayObj final : public DDItemArray, public ItemCommon {
public:
    ItemArrayObj() : ItemCommon("DDItemArray") {}
    void SetHelp(std::string_view text) override;
    Ref<ElementList> Elements() override;
    void SetElements(Ref<ElementList> elements) override;

    std::optional<std::string> help;
    Ref<ElementList> elements;
};

class CollectionMemberObj final : public DDNamedCollectionMember, public Recorded {
public:
    CollectionMemberObj() : Recorded("DDNamedCollectionMember") {}
    void SetMemberName(std::string_view name) override;
    void SetReference(Ref<ItemId> variable) override;
    void SetDescription(std::string_view text) override;
    void SetHelp(std::string_view text) override;

    std::optional<std::string> name;
    Ref<ItemId> reference;
    std::optional<std::string> description;
    std::optional<std::string> help;
};

// Members in list order, and by name (exact, case-sensitive) as they were named when added.
class MemberListObj final : public MemberList, public Recorded {
public:
    MemberListObj() : Recorded("MemberList") {}
    void Add(Ref<DDNamedCollectionMember> member) override;
    int32_t Count() const override;
    Ref<DDNamedCollectionMember> Item(int32_t position) const override;
    // Not recorded: the member of that name, or null.
    const CollectionMemberObj* find(std::string_view name) const;
    std::vector<Ref<DDNamedCollectionMember>> items;

private:
    std::unordered_map<std::string, const CollectionMemberObj*> byName_;
};

class CollectionObj final : public DDNamedCollection, public ItemCommon {
public:
    CollectionObj() : ItemCommon("DDNamedCollection") {}
    void SetLabel(std::string_view text) override;
    Ref<MemberList> Members() override;
    void SetMembers(Ref<MemberList> members) override;

    std::optional<std::string> label;
    Ref<MemberList> members;
};

// The kernel's element and member lookups, answered from the host objects as they stand: the
// registered item that the element or member refers to, or null when there is no such element
// or member, when it has no reference, or when nothing of that name and kind is registered.
// An index that is empty, a text, or not a whole number selects nothing.
Ref<DDItem> FindArrayElement(ItemCollectionObj& items, DDItemArray& array, const Variant& index);
Ref<DDItem> FindCollectionMember(ItemCollectionObj& items, DDNamedCollection& collection, std::string_view member);

}  // namespace kvx::ref
