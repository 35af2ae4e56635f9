// Command, item-array and collection objects of the host model: the HART command with its
// transactions, data items and response codes; the item array with its elements; the named
// collection with its members. Lists are read by position from 0 to Count() - 1.
#pragma once

#include "host/Model.h"

namespace kvx {

// One field of a request or reply.
class DDDataItem {
public:
    virtual ~DDDataItem() = default;
    virtual void SetItemType(int32_t type) = 0;  // 0 constant, 1 reference to a variable
    virtual void SetConstant(const Variant& value) = 0;
    virtual void SetReference(Ref<ItemId> variable) = 0;  // may be empty (null)
    virtual void SetMask(int32_t mask) = 0;
    virtual void SetIsInfo(VBool on) = 0;
    virtual void SetIsIndex(VBool on) = 0;
};

// The fields of a request or reply in wire order; Add with Before = 1 puts the item in front.
class DataItemList {
public:
    virtual ~DataItemList() = default;
    virtual void Add(Ref<DDDataItem> item, int32_t before, int32_t after) = 0;
    virtual int32_t Count() const = 0;
    virtual Ref<DDDataItem> Item(int32_t position) const = 0;
};

class DDTransaction {
public:
    virtual ~DDTransaction() = default;
    virtual void SetNumber(int32_t number) = 0;
    virtual Ref<DataItemList> Request() = 0;
    virtual void SetRequest(Ref<DataItemList> fields) = 0;
    virtual Ref<DataItemList> Reply() = 0;
    virtual void SetReply(Ref<DataItemList> fields) = 0;
};

class TransactionList {
public:
    virtual ~TransactionList() = default;
    virtual void Add(Ref<DDTransaction> transaction) = 0;  // appends
    virtual int32_t Count() const = 0;
    virtual Ref<DDTransaction> Item(int32_t position) const = 0;
};

class DDResponseCode {
public:
    virtual ~DDResponseCode() = default;
    virtual void SetCode(int32_t code) = 0;
    virtual void SetType(int32_t type) = 0;
    virtual void SetDescription(std::string_view text) = 0;
    virtual void SetHelp(std::string_view text) = 0;
};

class ResponseCodeList {
public:
    virtual ~ResponseCodeList() = default;
    virtual void Add(Ref<DDResponseCode> code) = 0;  // appends
    virtual int32_t Count() const = 0;
    virtual Ref<DDResponseCode> Item(int32_t position) const = 0;
};

class DDHartCommand : public virtual DDItem {
public:
    virtual void SetNumber(int32_t number) = 0;
    virtual void SetOperation(int32_t operation) = 0;  // 0 read, 1 write, 2 command
    // The command's own list: the procedure appends to it.
    virtual Ref<TransactionList> Transactions() = 0;
    virtual Ref<ResponseCodeList> ResponseCodes() = 0;
    virtual void SetResponseCodes(Ref<ResponseCodeList> codes) = 0;
};

class DDArrayElement {
public:
    virtual ~DDArrayElement() = default;
    virtual void SetIndex(int16_t index) = 0;
    virtual int16_t Index() const = 0;
    virtual void SetReference(Ref<ItemId> item) = 0;
    virtual void SetDescription(std::string_view text) = 0;
    virtual void SetHelp(std::string_view text) = 0;
};

// Elements in the order added; Add with Before = After = 0 appends.
class ElementList {
public:
    virtual ~ElementList() = default;
    virtual void Add(Ref<DDArrayElement> element, int32_t before, int32_t after) = 0;
    virtual int32_t Count() const = 0;
    virtual Ref<DDArrayElement> Item(int32_t position) const = 0;
};

class DDItemArray : public virtual DDItem {
public:
    virtual void SetHelp(std::string_view text) = 0;
    virtual Ref<ElementList> Elements() = 0;
    virtual void SetElements(Ref<ElementList> elements) = 0;
};

class DDNamedCollectionMember {
public:
    virtual ~DDNamedCollectionMember() = default;
    virtual void SetMemberName(std::string_view name) = 0;
    virtual void SetReference(Ref<ItemId> variable) = 0;
    virtual void SetDescription(std::string_view text) = 0;
    virtual void SetHelp(std::string_view text) = 0;
};

class MemberList {
public:
    virtual ~MemberList() = default;
    virtual void Add(Ref<DDNamedCollectionMember> member) = 0;  // appends
    virtual int32_t Count() const = 0;
    virtual Ref<DDNamedCollectionMember> Item(int32_t position) const = 0;
};

class DDNamedCollection : public virtual DDItem {
public:
    virtual void SetLabel(std::string_view text) = 0;
    virtual Ref<MemberList> Members() = 0;
    virtual void SetMembers(Ref<MemberList> members) = 0;
};

Ref<DDHartCommand> NewDDHartCommand();
Ref<DDTransaction> NewDDTransaction();
Ref<DDDataItem> NewDDDataItem();
Ref<DDResponseCode> NewDDResponseCode();
Ref<DataItemList> NewDataItemList();
Ref<TransactionList> NewTransactionList();
Ref<ResponseCodeList> NewResponseCodeList();
Ref<DDItemArray> NewDDItemArray();
Ref<DDArrayElement> NewDDArrayElement();
Ref<ElementList> NewElementList();
Ref<DDNamedCollection> NewDDNamedCollection();
Ref<DDNamedCollectionMember> NewDDNamedCollectionMember();
Ref<MemberList> NewMemberList();

}  // namespace kvx
