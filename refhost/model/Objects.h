// The reference host's basic objects: identifiers, lists, the item collection, the kernel, the
// component model and its diagnostics log, and the part that every item class shares.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/Com.h"
#include "refhost/model/Recorder.h"

namespace kvx::ref {

// Keeps the name and kind given to Define. Name and Kind read them back inline and log no call.
class ItemIdObj final : public ItemId, public Recorded {
public:
    ItemIdObj() : Recorded("ItemId") {}
    void Define(std::string_view name, int32_t kind) override;
    const std::string& Name() const override { return name_; }
    int32_t Kind() const override { return kind_; }

private:
    std::string name_;
    int32_t kind_ = 0;
};

// An ordered list of identifiers. Count is the size of entries_ and is read without recording a
// call.
class ItemRefListObj final : public ItemRefList, public Recorded {
public:
    ItemRefListObj() : Recorded("ItemRefList") {}
    void Add(Ref<ItemId> id, int32_t before, int32_t after) override;
    int32_t Count() const override { return static_cast<int32_t>(entries_.size()); }
    Ref<ItemId> At(int32_t index) const override;
    // Gives the host the entries directly, with no Call logged.
    const std::vector<Ref<ItemId>>& entries() const { return entries_; }

private:
    std::vector<Ref<ItemId>> entries_;
};

// The part of every item object: its identifier and the conversions between its forms.
class ItemCommon : public virtual DDItem, public Recorded, public std::enable_shared_from_this<ItemCommon> {
public:
    // The class name is used twice: as the recording class passed to Recorded, and as class_,
    // which className returns.
    explicit ItemCommon(std::string_view className) : Recorded(className), class_(className) {}
    Ref<ItemId> Id() override;
    void SetId(Ref<ItemId> id) override;
    Ref<DDItem> AsItem() override;
    Ref<DDVariable> AsVariable() override;
    Ref<DDMethod> AsMethod() override;
    Ref<DDItemArray> AsItemArray() override;
    Ref<DDNamedCollection> AsCollection() override;
    // Without recording: for the host's own use.
    const Ref<ItemId>& id() const { return id_; }
    const std::string& className() const { return class_; }

private:
    template <class T>
    Ref<T> as(std::string_view op);
    // Starts as an empty reference. id() returns it as it stands, without recording a call.
    Ref<ItemId> id_;
    std::string class_;
};

// Each registered item is held twice: in byKey_ for lookup by name and kind, and in order_ in the
// order of registration. Count and items() go by order_.
class ItemCollectionObj final : public ItemCollection, public Recorded {
public:
    ItemCollectionObj() : Recorded("ItemCollection") {}
    void Add(Ref<DDItem> item) override;
    Ref<DDItem> Item(const Ref<ItemId>& id) override;
    int32_t Count() const override { return static_cast<int32_t>(order_.size()); }
    // Without recording: the registered item of that name and kind, or null.
    Ref<DDItem> find(std::string_view name, int32_t kind) const;
    const std::vector<Ref<DDItem>>& items() const { return order_; }

private:
    // "KIND:NAME", written into `into`.
    static void key(std::string_view name, int32_t kind, std::string& into);
    // Found by a key in a buffer kept per thread: a lookup allocates nothing.
    struct KeyHash {
        using is_transparent = void;
        // Hashing through string_view makes a stored std::string key and a string_view probe hash
        // alike. Together with is_transparent and std::equal_to<>, this lets the map's find take a
        // string_view without building a std::string.
        size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    };
    std::unordered_map<std::string, Ref<DDItem>, KeyHash, std::equal_to<>> byKey_;
    // Registration order, which items() exposes and Count measures.
    std::vector<Ref<DDItem>> order_;
};

class DiagnosticsObj final : public DiagnosticLog, public Recorded {
public:
    DiagnosticsObj() : Recorded("Diagnostics") {}
    void LogError(std::string_view text) override;
    // Public, so the host and tests can read the messages held.
    std::vector<std::string> messages;
};

// Only declared, so that ComponentModelObj can hold a reference to it.
class HostModel;

class ComponentModelObj final : public ComponentModel, public Recorded {
public:
    explicit ComponentModelObj(HostModel& host);
    Ref<ItemCollection> Items() override;
    Ref<DiagnosticLog> Diagnostics() override;
    Ref<MethodContext> GetMethodContext(const Ref<DDMethod>& obj, std::string_view name) override;
    const Ref<ItemCollectionObj>& items() const { return items_; }
    const Ref<DiagnosticsObj>& diagnostics() const { return diagnostics_; }

private:
    // Held by reference, so the HostModel must outlive this object.
    HostModel& host_;
    Ref<ItemCollectionObj> items_;
    Ref<DiagnosticsObj> diagnostics_;
};

class KernelObj final : public Kernel, public Recorded {
public:
    // Holds the collection by reference, so the collection must outlive the kernel.
    explicit KernelObj(ItemCollectionObj& items) : Recorded("Kernel"), items_(items) {}
    Ref<DDVariable> GetVariable(const Ref<ItemId>& id) override;
    Ref<DDItemArray> GetArray(const Ref<ItemId>& id) override;
    Ref<DDNamedCollection> GetCollection(const Ref<ItemId>& id) override;
    Ref<DDMethod> GetMethod(const Ref<ItemId>& id) override;
    Ref<DDItem> GetArrayElement(const Ref<DDItemArray>& array, const Variant& index) override;
    Ref<DDItem> GetCollectionMember(const Ref<DDNamedCollection>& collection, std::string_view memberName) override;

private:
    Ref<DDItem> lookup(const Ref<ItemId>& id, int32_t kind, std::string_view op);
    ItemCollectionObj& items_;
};

class CompilerAttrsObj final : public CompilerAttrs, public Recorded {
public:
    CompilerAttrsObj() : Recorded("CompilerAttrs") {}
    // Always reports zero attributes.
    int32_t Count() const override { return 0; }
};

}  // namespace kvx::ref
