// The host component model as the component sees it: identifiers, items, lists, kernel and
// component model. The classes are implemented by the host library; the component only calls
// them and creates new instances through the New... functions the host library exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/HostError.h"
#include "host/Variant.h"

namespace kvx {

template <class T>
using Ref = std::shared_ptr<T>;

// Item kinds as the host numbers them.
enum ItemKind : int32_t {
    kVariable = 0,
    kCommand = 1,
    kMenu = 2,
    kMethod = 4,
    kRelation = 5,
    kItemArray = 8,
    kCollection = 9,
};

class DDVariable;
class DDHartCommand;
class DDMenu;
class DDMethod;
class DDRefreshRelation;
class DDItemArray;
class DDNamedCollection;
class MethodContext;

class ItemId {
public:
    virtual ~ItemId() = default;
    virtual void Define(std::string_view name, int32_t kind) = 0;
    virtual const std::string& Name() const = 0;
    virtual int32_t Kind() const = 0;
};

// The common view of every item; every item class is also a DDItem.
class DDItem {
public:
    virtual ~DDItem() = default;
    virtual Ref<ItemId> Id() = 0;
    virtual void SetId(Ref<ItemId> id) = 0;
    virtual Ref<DDItem> AsItem() = 0;
    virtual Ref<DDVariable> AsVariable() = 0;
    virtual Ref<DDMethod> AsMethod() = 0;
    virtual Ref<DDItemArray> AsItemArray() = 0;
    virtual Ref<DDNamedCollection> AsCollection() = 0;
};

class ItemCollection {
public:
    virtual ~ItemCollection() = default;
    virtual void Add(Ref<DDItem> item) = 0;
    virtual Ref<DDItem> Item(const Ref<ItemId>& id) = 0;
    virtual int32_t Count() const = 0;
};

// Ordered list of item identifiers: Before = 1 inserts in front, Before = After = 0 appends.
class ItemRefList {
public:
    virtual ~ItemRefList() = default;
    virtual void Add(Ref<ItemId> id, int32_t before, int32_t after) = 0;
    virtual int32_t Count() const = 0;
    virtual Ref<ItemId> At(int32_t index) const = 0;
};

class DiagnosticLog {
public:
    virtual ~DiagnosticLog() = default;
    virtual void LogError(std::string_view text) = 0;
};

class ComponentModel {
public:
    virtual ~ComponentModel() = default;
    virtual Ref<ItemCollection> Items() = 0;
    virtual Ref<DiagnosticLog> Diagnostics() = 0;
    virtual Ref<MethodContext> GetMethodContext(const Ref<DDMethod>& obj, std::string_view name) = 0;
};

class Kernel {
public:
    virtual ~Kernel() = default;
    // Each raises a HostError when no item of that name and kind is registered.
    virtual Ref<DDVariable> GetVariable(const Ref<ItemId>& id) = 0;
    virtual Ref<DDItemArray> GetArray(const Ref<ItemId>& id) = 0;
    virtual Ref<DDNamedCollection> GetCollection(const Ref<ItemId>& id) = 0;
    virtual Ref<DDMethod> GetMethod(const Ref<ItemId>& id) = 0;
    // Both return nothing (a null reference) when there is no such element or member.
    virtual Ref<DDItem> GetArrayElement(const Ref<DDItemArray>& array, const Variant& index) = 0;
    virtual Ref<DDItem> GetCollectionMember(const Ref<DDNamedCollection>& collection,
                                            std::string_view memberName) = 0;
};

// An empty collection object (the compiler attributes).
class CompilerAttrs {
public:
    virtual ~CompilerAttrs() = default;
    virtual int32_t Count() const = 0;
};

// Instantiation of host classes, exported by the host library.
Ref<ItemId> NewItemId();
Ref<ItemRefList> NewItemRefList();
Ref<CompilerAttrs> NewCompilerAttrs();

// A fresh identifier naming one item: the component makes one for every reference.
inline Ref<ItemId> MakeId(std::string_view name, int32_t kind) {
    Ref<ItemId> id = NewItemId();
    id->Define(name, kind);
    return id;
}

}  // namespace kvx
