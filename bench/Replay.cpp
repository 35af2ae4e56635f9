// Replaying recorded host operations: one entry per operation that the component can call, the
// reference host's class behind each interface, and the binding of recorded arguments.
#include "bench/Replay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "refhost/model/CommandObjects.h"
#include "refhost/methods/MethodRuntime.h"
#include "refhost/model/Objects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::bench {

using Slot = ReplayObjects::Slot;

// slot() checks the serial's range before bound_ is written, so a serial out of range throws and
// changes nothing.
void ReplayObjects::bind(uint64_t serial, Slot object) {
    slot(serial) = std::move(object);
    bound_[serial] = true;
}

// Calls slot() only for its range check. The slot stays empty until the step that returns the
// object fills it at run time.
void ReplayObjects::markBound(uint64_t serial) {
    slot(serial);
    bound_[serial] = true;
}

// Serial 0 stands for "no object" in recordings and is never a valid slot. A valid serial must
// also be below slots_.size().
Slot& ReplayObjects::slot(uint64_t serial) {
    if (serial == 0 || serial >= slots_.size())
        throw std::runtime_error("serial " + std::to_string(serial) + " out of range");
    return slots_[serial];
}

namespace {

// The seven item classes. Their operations may also be found under "item" in Find, and DDItem
// parameters accept any of them.
constexpr std::string_view kItemClasses[] = {"DDVariable",        "DDHartCommand", "DDMenu",           "DDMethod",
                                             "DDRefreshRelation", "DDItemArray",   "DDNamedCollection"};

// The class in an object's label: "DDVarType#12", "DDVariable:TAG"; the host's two lists carry
// their own names.
std::string_view ClassOf(std::string_view label) {
    // For example, "DDVarType#12" gives "DDVarType" and "DDVariable:TAG" gives "DDVariable". A
    // label with neither '#' nor ':' is returned whole.
    if (label == "CommandList" || label == "RelationList") return "ItemRefList";
    return label.substr(0, label.find_first_of("#:"));
}

// The reference host's class behind each interface that the component calls or hands over. Each
// interface has one such class, so a slot's object is turned into the interface the operation
// needs without a run-time cast (items seen as DDItem are ItemCommon).
template <class Interface>
struct HostClass;
// Each specialization names the reference class behind an interface and the class text that
// ClassOf must yield for an object to be taken as that interface.
#define KVX_HOST_CLASS(Interface, Class, Label)          \
    template <>                                          \
    struct HostClass<Interface> {                        \
        using type = ref::Class;                         \
        static constexpr std::string_view label = Label; \
    };
KVX_HOST_CLASS(ItemId, ItemIdObj, "ItemId")
KVX_HOST_CLASS(ItemRefList, ItemRefListObj, "ItemRefList")
KVX_HOST_CLASS(DDItem, ItemCommon, "item")
KVX_HOST_CLASS(ItemCollection, ItemCollectionObj, "ItemCollection")
KVX_HOST_CLASS(DiagnosticLog, DiagnosticsObj, "Diagnostics")
KVX_HOST_CLASS(ComponentModel, ComponentModelObj, "ComponentModel")
KVX_HOST_CLASS(Kernel, KernelObj, "Kernel")
KVX_HOST_CLASS(CompilerAttrs, CompilerAttrsObj, "CompilerAttrs")
KVX_HOST_CLASS(DDVarClassSet, VarClassSetObj, "DDVarClassSet")
KVX_HOST_CLASS(DDOutputStatus, OutputStatusObj, "DDOutputStatus")
KVX_HOST_CLASS(DDOutputStatusList, OutputStatusListObj, "DDOutputStatusList")
KVX_HOST_CLASS(DDStatusClassSet, StatusClassSetObj, "DDStatusClassSet")
KVX_HOST_CLASS(DDEnumValue, EnumValueObj, "DDEnumValue")
KVX_HOST_CLASS(DDBitEnumValue, BitEnumValueObj, "DDBitEnumValue")
KVX_HOST_CLASS(DDValueList, ValueListObj, "DDValueList")
KVX_HOST_CLASS(DDVarType, VarTypeObj, "DDVarType")
KVX_HOST_CLASS(DDVariable, VariableObj, "DDVariable")
KVX_HOST_CLASS(DDDataItem, DataItemObj, "DDDataItem")
KVX_HOST_CLASS(DataItemList, DataItemListObj, "DataItemList")
KVX_HOST_CLASS(DDTransaction, TransactionObj, "DDTransaction")
KVX_HOST_CLASS(TransactionList, TransactionListObj, "TransactionList")
KVX_HOST_CLASS(DDResponseCode, ResponseCodeObj, "DDResponseCode")
KVX_HOST_CLASS(ResponseCodeList, ResponseCodeListObj, "ResponseCodeList")
KVX_HOST_CLASS(DDHartCommand, CommandObj, "DDHartCommand")
KVX_HOST_CLASS(DDArrayElement, ArrayElementObj, "DDArrayElement")
KVX_HOST_CLASS(ElementList, ElementListObj, "ElementList")
KVX_HOST_CLASS(DDItemArray, ItemArrayObj, "DDItemArray")
KVX_HOST_CLASS(DDNamedCollectionMember, CollectionMemberObj, "DDNamedCollectionMember")
KVX_HOST_CLASS(MemberList, MemberListObj, "MemberList")
KVX_HOST_CLASS(DDNamedCollection, CollectionObj, "DDNamedCollection")
KVX_HOST_CLASS(DDMenuItem, MenuItemObj, "DDMenuItem")
KVX_HOST_CLASS(MenuItemList, MenuItemListObj, "MenuItemList")
KVX_HOST_CLASS(DDMenu, MenuObj, "DDMenu")
KVX_HOST_CLASS(RelationItemList, RelationItemListObj, "RelationItemList")
KVX_HOST_CLASS(DDRefreshRelation, RelationObj, "DDRefreshRelation")
KVX_HOST_CLASS(DDMethodClassSet, MethodClassSetObj, "DDMethodClassSet")
KVX_HOST_CLASS(DDMethod, MethodObj, "DDMethod")
#undef KVX_HOST_CLASS

template <class Interface>
Interface* As(ref::Recorded* object) {
    // Casts the recorded object down to its host class, then converts it up to the interface. This
    // is right only if the object really is of that class, which OfHostClass checks once at
    // binding time.
    return static_cast<typename HostClass<Interface>::type*>(object);
}

bool IsItemClass(std::string_view cls) {
    return std::find(std::begin(kItemClasses), std::end(kItemClasses), cls) != std::end(kItemClasses);
}

// The object labelled `label` is of the class that As<Interface> assumes.
template <class Interface>
bool OfHostClass(std::string_view label) {
    // For example, a DDVariable parameter accepts "DDVariable:TAG". A DDItem parameter accepts a
    // label of any of the seven item classes, since ClassOf never yields "item".
    std::string_view cls = ClassOf(label);
    return std::is_same_v<Interface, DDItem> ? IsItemClass(cls) : cls == HostClass<Interface>::label;
}

// A returned object as a slot. DDItem is a virtual base of the item classes: only there does the
// way back need a run-time cast.
template <class Interface>
Slot ToSlot(Ref<Interface>&& object) {
    // An empty reference becomes an empty slot.
    if (!object) return nullptr;
    ref::Recorded* own;
    // A static_cast cannot leave a virtual base, so the way from DDItem to ItemCommon is a
    // dynamic_cast.
    if constexpr (std::is_same_v<Interface, DDItem>)
        own = dynamic_cast<ref::ItemCommon*>(object.get());
    else
        own = static_cast<typename HostClass<Interface>::type*>(object.get());
    // The slot shares ownership with the returned reference but points at the object's Recorded
    // part, which As casts from later.
    return Slot(std::move(object), own);
}

// Tells the operations that return an object (a Ref, which is a std::shared_ptr) apart from those
// returning a value or nothing.
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<std::shared_ptr<T>> : std::true_type {};

std::string Describe(const ref::Call& call) { return call.target + "." + call.op; }

// Every binding error goes through here, so the message always names the recorded call, such as
// "DDVarType#12.TypeCode".
[[noreturn]] void Fail(const ref::Call& call, const std::string& why) {
    throw std::runtime_error("cannot replay " + Describe(call) + ": " + why);
}

// What binding a call needs besides the call: the objects, and room for the call's texts right
// after its step.
struct Context {
    ReplayObjects& objects;
    // A cursor into the bytes right after the step. Each text parameter copies its text there and
    // moves the cursor on.
    char* text;
};

// One recorded argument, ready to be passed as a parameter of type P.
template <class P>
struct Param;

template <class P, VarKind Kind>
struct NumberParam {
    P value;
    // The recorded kind must match the parameter's kind exactly, with no conversion: an I2 value
    // recorded for an int32_t parameter fails. Any object serial on the argument also fails.
    NumberParam(const ref::Call& call, size_t k, Context&) {
        const Variant& v = call.args[k];
        if (v.kind() != Kind || call.objects[k] != 0)
            Fail(call, "argument " + std::to_string(k) + " is not of the parameter's type");
        if constexpr (std::is_floating_point_v<P>)
            value = static_cast<P>(v.realValue());
        else
            value = static_cast<P>(v.intValue());
    }
    P get() const { return value; }
};
template <>
struct Param<int32_t> : NumberParam<int32_t, VarKind::I4> {
    using NumberParam::NumberParam;
};
template <>
struct Param<int16_t> : NumberParam<int16_t, VarKind::I2> {
    using NumberParam::NumberParam;
};
template <>
struct Param<double> : NumberParam<double, VarKind::R8> {
    using NumberParam::NumberParam;
};
template <>
struct Param<float> : NumberParam<float, VarKind::R4> {
    using NumberParam::NumberParam;
};

template <>
struct Param<std::string_view> {
    std::string_view text;
    // The text is copied into the step's own bytes, so the view stays valid for the life of the
    // program without depending on the recording.
    Param(const ref::Call& call, size_t k, Context& ctx) {
        const Variant& v = call.args[k];
        if (v.kind() != VarKind::Str || call.objects[k] != 0)
            Fail(call, "argument " + std::to_string(k) + " is not a text");
        std::memcpy(ctx.text, v.text().data(), v.text().size());
        text = std::string_view(ctx.text, v.text().size());
        ctx.text += v.text().size();
    }
    static size_t room(const Variant& v) { return v.text().size(); }
    std::string_view get() const { return text; }
};

template <>
struct Param<Variant> {
    Variant value;
    // The whole Variant is copied as recorded, with no check of its kind.
    Param(const ref::Call& call, size_t k, Context&) : value(call.args[k]) {}
    const Variant& get() const { return value; }
};

// An object argument: the slot of the object that an earlier call made or returned, or none.
template <class Interface>
struct Param<Ref<Interface>> {
    Slot* slot = nullptr;
    Param(const ref::Call& call, size_t k, Context& ctx) {
        const uint64_t serial = call.objects[k];
        // Serial 0 is accepted only where the recording printed the argument as "null"; it is
        // passed as an empty reference.
        if (serial == 0) {
            if (call.args[k].text() != "null") Fail(call, "argument " + std::to_string(k) + " is not an object");
            return;
        }
        // Binding follows the recorded order, so the object must come from an earlier call or have
        // been bound before the program was built.
        if (!ctx.objects.bound(serial)) Fail(call, "argument " + std::to_string(k) + " was never made or returned");
        if (!OfHostClass<Interface>(call.args[k].text()))
            Fail(call, "argument " + std::to_string(k) + " is not of the parameter's class");
        // Only the slot is kept. The object itself is read from the slot when the step runs, after
        // an earlier step has filled it.
        slot = &ctx.objects.slot(serial);
    }
    // Shares the slot's ownership and points at the interface.
    Ref<Interface> get() const {
        if (slot == nullptr) return nullptr;
        return Ref<Interface>(*slot, As<Interface>(slot->get()));
    }
};

// Strips const and references, so that parameters such as const Ref<X>& and Ref<X> both map to the
// same Param.
template <class P>
using ParamOf = Param<std::remove_cvref_t<P>>;

// Bytes a parameter keeps after its step.
template <class P>
size_t Room(const ref::Call& call, size_t k) {
    // Only text parameters keep bytes after the step, one per character of the recorded text.
    // Place adds these sizes up over all parameters.
    if constexpr (std::is_same_v<ParamOf<P>, Param<std::string_view>>)
        return call.args[k].text().size();
    else
        return 0;
}

// The shape of an operation: the interface it is called on (void for the New... functions), its
// result and its parameters.
template <class F>
struct Signature;
// A member operation's target is its class. The const form below forwards to this one, and free
// New... functions get void as their target.
template <class Self, class R, class... P>
struct Signature<R (Self::*)(P...)> {
    using Target = Self;
    using Result = R;
    using Params = std::tuple<P...>;
};
template <class Self, class R, class... P>
struct Signature<R (Self::*)(P...) const> : Signature<R (Self::*)(P...)> {};
template <class R, class... P>
struct Signature<R (*)(P...)> {
    using Target = void;
    using Result = R;
    using Params = std::tuple<P...>;
};

template <class T>
void Use(const T& value) {
    benchmark::DoNotOptimize(value);
}

// One bound call of the operation M, followed in the program by its texts and by the slots it
// lets go of afterwards.
template <auto M, class Target, class R, class... P>
struct Bound : ReplayProgram::Step {
    // Points into the program's objects table, not at an object.
    Slot* target;  // unused for the New... functions
    Slot* result;  // null: the result is dropped (a value, nothing, or an object already in its slot)
    // Points into this step's own trailing bytes, laid out by Place.
    Slot** released;
    uint32_t releasedCount;
    std::tuple<ParamOf<P>...> params;

    // Destroy is left null when every parameter is trivially destructible, so ~ReplayProgram skips
    // those steps. size starts at 0 and is filled in by Place.
    template <size_t... K>
    Bound(Slot* t, Slot* r, const ref::Call& call, Context& ctx, std::index_sequence<K...>)
        : Step{&Run, &RunWithoutHost, std::is_trivially_destructible_v<std::tuple<ParamOf<P>...>> ? nullptr : &Destroy,
               0},
          target(t),
          result(r),
          released(nullptr),
          releasedCount(0),
          params(ParamOf<P>(call, K, ctx)...) {}

    // Calls the free function, or the member on the target slot's object through As. An object
    // result is stored in its slot only when the result is bound here for the first time.
    static void Run(const Step* step) {
        const Bound& b = *static_cast<const Bound*>(step);
        auto call = [&b](const ParamOf<P>&... p) -> R {
            if constexpr (std::is_void_v<Target>)
                return M(p.get()...);
            else
                return (As<Target>(b.target->get())->*M)(p.get()...);
        };
        if constexpr (IsRef<R>::value) {
            R r = std::apply(call, b.params);
            if (b.result != nullptr) *b.result = ToSlot(std::move(r));
        } else {
            std::apply(call, b.params);
        }
        // The replay's references are dropped after the call that mentions them last. The next
        // step that returned such an object would otherwise find it still held.
        for (uint32_t i = 0; i < b.releasedCount; ++i) b.released[i]->reset();
    }
    // Does everything Run does except the host call: it casts the target, reads every parameter
    // and moves the result through its slot. The released slots are not reset.
    static void RunWithoutHost(const Step* step) {
        const Bound& b = *static_cast<const Bound*>(step);
        if constexpr (!std::is_void_v<Target>) {
            Target* self = As<Target>(b.target->get());
            benchmark::DoNotOptimize(self);
        }
        std::apply([](const ParamOf<P>&... p) { (Use(p.get()), ...); }, b.params);
        if (b.result != nullptr) {  // the result's way into its slot, leaving the slot as it was
            Slot kept = std::move(*b.result);
            *b.result = std::move(kept);
        }
    }
    // Steps are built with placement new in raw bytes, so their destructors must be run by hand.
    static void Destroy(Step* step) { static_cast<Bound*>(step)->~Bound(); }
};

// Where each object of a program is last mentioned, for the objects that the program itself
// makes or receives: after that call the replay lets go of it.
class LastUses {
public:
    // Built before any call of the program is bound, so bound() is true here only for objects from
    // before this program, and those are never released. Later mentions overwrite earlier ones.
    // For example, an object made at call 3 and last passed at call 9 is released after step 9.
    LastUses(const std::vector<ref::Call>& calls, const ReplayObjects& objects) {
        for (size_t i = 0; i < calls.size(); ++i) {
            note(calls[i].self, i, objects);
            note(calls[i].result, i, objects);
            for (uint64_t o : calls[i].objects) note(o, i, objects);
        }
        for (const auto& [serial, at] : last_) releasedAt_[at].push_back(serial);
    }
    // Calls that release nothing share one static empty list.
    const std::vector<uint64_t>& at(size_t call) const {
        static const std::vector<uint64_t> none;
        auto it = releasedAt_.find(call);
        return it == releasedAt_.end() ? none : it->second;
    }

private:
    void note(uint64_t serial, size_t call, const ReplayObjects& objects) {
        if (serial != 0 && !objects.bound(serial)) last_[serial] = call;
    }
    std::unordered_map<uint64_t, size_t> last_;
    std::unordered_map<size_t, std::vector<uint64_t>> releasedAt_;
};

template <auto M, class Target, class R, class... P, size_t... K>
void Place(const ref::Call& call, ReplayObjects& objects, const std::vector<uint64_t>& release, ReplayProgram& program,
           std::tuple<P...>*, std::index_sequence<K...> ks) {
    using B = Bound<M, Target, R, P...>;
    // Every argument needs its recorded object serial, with 0 for a plain value. A recording
    // without these, or with another argument count, cannot be bound.
    if (call.args.size() != sizeof...(P) || call.objects.size() != sizeof...(P))
        Fail(call, "recorded without identities, or with another number of arguments");
    Slot* target = nullptr;
    if constexpr (!std::is_void_v<Target>) {
        if (!objects.bound(call.self)) Fail(call, "the object was never made or returned");
        if (!OfHostClass<Target>(call.target)) Fail(call, "the replay entry is for another class");
        target = &objects.slot(call.self);
    }
    Slot* result = nullptr;
    // The first call to return an object marks its serial bound at binding time, so later calls
    // can take it as a parameter. If the serial was already bound, the result is left null and Run
    // drops the returned reference.
    if constexpr (IsRef<R>::value) {
        if (call.result != 0 && !objects.bound(call.result)) {
            objects.markBound(call.result);
            result = &objects.slot(call.result);
        }
    } else if (call.result != 0) {
        Fail(call, "returns no object, yet the recording names one");
    }
    constexpr size_t kAlign = alignof(std::max_align_t);
    // The layout is the step, then its texts, padded to Slot* alignment, then the released slot
    // pointers, padded to max_align_t so the next step starts aligned. For example, a 72-byte step
    // with texts of 5 and 3 bytes gives 80; two released slots bring it to 96, which is already
    // aligned to 16.
    const size_t releasedAt = (sizeof(B) + (Room<P>(call, K) + ... + 0) + alignof(Slot*) - 1) & ~(alignof(Slot*) - 1);
    const size_t bytes = (releasedAt + release.size() * sizeof(Slot*) + kAlign - 1) & ~(kAlign - 1);
    auto* where = static_cast<std::byte*>(program.place(bytes));
    // Text parameters copy their texts starting right after the step object.
    Context ctx{objects, reinterpret_cast<char*>(where + sizeof(B))};
    B* step = new (where) B(target, result, call, ctx, ks);
    // The stored size lets run and the destructor step from this step to the next.
    step->size = static_cast<uint32_t>(bytes);
    step->released = reinterpret_cast<Slot**>(where + releasedAt);
    step->releasedCount = static_cast<uint32_t>(release.size());
    // slot() also checks each released serial's range.
    for (size_t i = 0; i < release.size(); ++i) step->released[i] = &objects.slot(release[i]);
}

using Binder = void (*)(const ref::Call&, ReplayObjects&, const std::vector<uint64_t>&, ReplayProgram&);

template <auto M>
void Bind(const ref::Call& call, ReplayObjects& objects, const std::vector<uint64_t>& release, ReplayProgram& program) {
    using S = Signature<decltype(M)>;
    using Params = typename S::Params;
    // The null tuple pointer exists only to deduce the parameter pack; the index sequence numbers
    // the arguments.
    Place<M, typename S::Target, typename S::Result>(call, objects, release, program, static_cast<Params*>(nullptr),
                                                     std::make_index_sequence<std::tuple_size_v<Params>>());
}

// One operation as recorded: the class in the object's label, the operation's name, the number
// of its arguments (a getter and a setter may share a name), and how to call it.
struct Entry {
    // The class text that ClassOf yields for the target, "item" for the operations shared by item
    // classes, or "host" for the New... functions.
    std::string_view cls;
    std::string_view op;
    // Part of the lookup key, so a getter and a setter of the same name, such as DDArrayElement's
    // two "Index" entries, each find their own entry.
    size_t arity;
    Binder bind;
};

template <auto M>
constexpr Entry Op(std::string_view cls, std::string_view op) {
    // The arity is the operation's parameter count.
    return Entry{cls, op, std::tuple_size_v<typename Signature<decltype(M)>::Params>, &Bind<M>};
}

// Every operation the component's creation routines and Compute members call. "item" holds the
// operations common to the item classes; "host" the New... functions.
const Entry kEntries[] = {
    Op<&NewItemId>("host", "NewItemId"),
    Op<&NewItemRefList>("host", "NewItemRefList"),
    Op<&NewCompilerAttrs>("host", "NewCompilerAttrs"),
    Op<&NewDDVariable>("host", "NewDDVariable"),
    Op<&NewDDVarType>("host", "NewDDVarType"),
    Op<&NewDDEnumValue>("host", "NewDDEnumValue"),
    Op<&NewDDBitEnumValue>("host", "NewDDBitEnumValue"),
    Op<&NewDDStatusClassSet>("host", "NewDDStatusClassSet"),
    Op<&NewDDOutputStatusList>("host", "NewDDOutputStatusList"),
    Op<&NewDDOutputStatus>("host", "NewDDOutputStatus"),
    Op<&NewDDValueList>("host", "NewDDValueList"),
    Op<&NewDDHartCommand>("host", "NewDDHartCommand"),
    Op<&NewDDTransaction>("host", "NewDDTransaction"),
    Op<&NewDDDataItem>("host", "NewDDDataItem"),
    Op<&NewDDResponseCode>("host", "NewDDResponseCode"),
    Op<&NewDataItemList>("host", "NewDataItemList"),
    Op<&NewTransactionList>("host", "NewTransactionList"),
    Op<&NewResponseCodeList>("host", "NewResponseCodeList"),
    Op<&NewDDItemArray>("host", "NewDDItemArray"),
    Op<&NewDDArrayElement>("host", "NewDDArrayElement"),
    Op<&NewElementList>("host", "NewElementList"),
    Op<&NewDDNamedCollection>("host", "NewDDNamedCollection"),
    Op<&NewDDNamedCollectionMember>("host", "NewDDNamedCollectionMember"),
    Op<&NewMemberList>("host", "NewMemberList"),
    Op<&NewDDMenu>("host", "NewDDMenu"),
    Op<&NewMenuItemList>("host", "NewMenuItemList"),
    Op<&NewDDMenuItem>("host", "NewDDMenuItem"),
    Op<&NewDDRefreshRelation>("host", "NewDDRefreshRelation"),
    Op<&NewRelationItemList>("host", "NewRelationItemList"),
    Op<&NewDDMethod>("host", "NewDDMethod"),

    Op<&ItemId::Define>("ItemId", "Define"),
    Op<&ItemRefList::Add>("ItemRefList", "Add"),
    Op<&ItemCollection::Add>("ItemCollection", "Add"),
    Op<&ItemCollection::Item>("ItemCollection", "Item"),
    Op<&DiagnosticLog::LogError>("Diagnostics", "LogError"),
    Op<&ComponentModel::Items>("ComponentModel", "Items"),
    Op<&ComponentModel::Diagnostics>("ComponentModel", "Diagnostics"),
    Op<&Kernel::GetVariable>("Kernel", "GetVariable"),
    Op<&Kernel::GetArray>("Kernel", "GetArray"),
    Op<&Kernel::GetCollection>("Kernel", "GetCollection"),
    Op<&Kernel::GetMethod>("Kernel", "GetMethod"),
    Op<&Kernel::GetArrayElement>("Kernel", "GetArrayElement"),
    Op<&Kernel::GetCollectionMember>("Kernel", "GetCollectionMember"),

    Op<&DDItem::Id>("item", "Id"),
    Op<&DDItem::SetId>("item", "SetId"),
    Op<&DDItem::AsItem>("item", "AsItem"),
    Op<&DDItem::AsVariable>("item", "AsVariable"),
    Op<&DDItem::AsMethod>("item", "AsMethod"),
    Op<&DDItem::AsItemArray>("item", "AsItemArray"),
    Op<&DDItem::AsCollection>("item", "AsCollection"),

    Op<&DDVarClassSet::SetClass>("DDVarClassSet", "SetClass"),
    Op<&DDOutputStatus::SetOutputKind>("DDOutputStatus", "OutputKind"),
    Op<&DDOutputStatus::SetOutputClass>("DDOutputStatus", "SetOutputClass"),
    Op<&DDOutputStatusList::Add>("DDOutputStatusList", "Add"),
    Op<&DDStatusClassSet::SetStatusClass>("DDStatusClassSet", "SetStatusClass"),
    Op<&DDStatusClassSet::OutputStatuses>("DDStatusClassSet", "OutputStatuses"),
    Op<&DDStatusClassSet::SetOutputStatuses>("DDStatusClassSet", "OutputStatuses="),
    Op<&DDEnumValue::SetValue>("DDEnumValue", "Value"),
    Op<&DDEnumValue::SetDescription>("DDEnumValue", "Description"),
    Op<&DDEnumValue::SetHelp>("DDEnumValue", "Help"),
    Op<&DDBitEnumValue::SetValue>("DDBitEnumValue", "Value"),
    Op<&DDBitEnumValue::SetDescription>("DDBitEnumValue", "Description"),
    Op<&DDBitEnumValue::SetHelp>("DDBitEnumValue", "Help"),
    Op<&DDBitEnumValue::SetAction>("DDBitEnumValue", "Action"),
    Op<&DDBitEnumValue::SetFunctionalClass>("DDBitEnumValue", "FunctionalClass"),
    Op<&DDBitEnumValue::Status>("DDBitEnumValue", "Status"),
    Op<&DDBitEnumValue::SetStatus>("DDBitEnumValue", "Status="),
    Op<&DDValueList::Add>("DDValueList", "Add"),
    Op<&DDVarType::SetTypeCode>("DDVarType", "TypeCode"),
    Op<&DDVarType::SetSize>("DDVarType", "Size"),
    Op<&DDVarType::SetNumericOption>("DDVarType", "NumericOption"),
    Op<&DDVarType::SetScalingFactor>("DDVarType", "ScalingFactor"),
    Op<&DDVarType::SetDisplayFormat>("DDVarType", "DisplayFormat"),
    Op<&DDVarType::SetEditFormat>("DDVarType", "EditFormat"),
    Op<&DDVarType::SetMinValue>("DDVarType", "SetMinValue"),
    Op<&DDVarType::SetMaxValue>("DDVarType", "SetMaxValue"),
    Op<&DDVarType::SetMaxEnumValue>("DDVarType", "MaxEnumValue"),
    Op<&DDVarType::SetMaxBitValue>("DDVarType", "MaxBitValue"),
    Op<&DDVarType::AddEnumValue>("DDVarType", "AddEnumValue"),
    Op<&DDVarType::AddBitEnumValue>("DDVarType", "AddBitEnumValue"),
    Op<&DDVarType::EnumValue>("DDVarType", "EnumValue"),
    Op<&DDVarType::IndexArray>("DDVarType", "IndexArray"),
    Op<&DDVarType::SetIndexArray>("DDVarType", "IndexArray="),
    Op<&DDVarType::IndexValues>("DDVarType", "IndexValues"),
    Op<&DDVarType::SetIndexValues>("DDVarType", "IndexValues="),
    Op<&DDVariable::ClassSet>("DDVariable", "ClassSet"),
    Op<&DDVariable::SetHandling>("DDVariable", "SetHandling"),
    Op<&DDVariable::SetLabel>("DDVariable", "Label"),
    Op<&DDVariable::SetHelp>("DDVariable", "Help"),
    Op<&DDVariable::SetConstantUnit>("DDVariable", "ConstantUnit"),
    Op<&DDVariable::TypeInfo>("DDVariable", "TypeInfo"),
    Op<&DDVariable::SetTypeInfo>("DDVariable", "TypeInfo="),
    Op<&DDVariable::SetValidity>("DDVariable", "SetValidity"),
    Op<&DDVariable::SetPreEditActions>("DDVariable", "PreEditActions="),
    Op<&DDVariable::SetPostEditActions>("DDVariable", "PostEditActions="),
    Op<&DDVariable::SetPostReadActions>("DDVariable", "PostReadActions="),
    Op<&DDVariable::SetPostWriteActions>("DDVariable", "PostWriteActions="),
    Op<&DDVariable::Value>("DDVariable", "Value"),

    Op<&DDDataItem::SetItemType>("DDDataItem", "ItemType"),
    Op<&DDDataItem::SetConstant>("DDDataItem", "Constant"),
    Op<&DDDataItem::SetReference>("DDDataItem", "Reference"),
    Op<&DDDataItem::SetMask>("DDDataItem", "Mask"),
    Op<&DDDataItem::SetIsInfo>("DDDataItem", "IsInfo"),
    Op<&DDDataItem::SetIsIndex>("DDDataItem", "IsIndex"),
    Op<&DataItemList::Add>("DataItemList", "Add"),
    Op<&DataItemList::Count>("DataItemList", "Count"),
    Op<&DataItemList::Item>("DataItemList", "Item"),
    Op<&DDTransaction::SetNumber>("DDTransaction", "Number"),
    Op<&DDTransaction::Request>("DDTransaction", "Request"),
    Op<&DDTransaction::SetRequest>("DDTransaction", "Request="),
    Op<&DDTransaction::Reply>("DDTransaction", "Reply"),
    Op<&DDTransaction::SetReply>("DDTransaction", "Reply="),
    Op<&TransactionList::Add>("TransactionList", "Add"),
    Op<&TransactionList::Count>("TransactionList", "Count"),
    Op<&TransactionList::Item>("TransactionList", "Item"),
    Op<&DDResponseCode::SetCode>("DDResponseCode", "Code"),
    Op<&DDResponseCode::SetType>("DDResponseCode", "Type"),
    Op<&DDResponseCode::SetDescription>("DDResponseCode", "Description"),
    Op<&DDResponseCode::SetHelp>("DDResponseCode", "Help"),
    Op<&ResponseCodeList::Add>("ResponseCodeList", "Add"),
    Op<&ResponseCodeList::Count>("ResponseCodeList", "Count"),
    Op<&ResponseCodeList::Item>("ResponseCodeList", "Item"),
    Op<&DDHartCommand::SetNumber>("DDHartCommand", "Number"),
    Op<&DDHartCommand::SetOperation>("DDHartCommand", "Operation"),
    Op<&DDHartCommand::Transactions>("DDHartCommand", "Transactions"),
    Op<&DDHartCommand::ResponseCodes>("DDHartCommand", "ResponseCodes"),
    Op<&DDHartCommand::SetResponseCodes>("DDHartCommand", "ResponseCodes="),
    Op<&DDArrayElement::SetIndex>("DDArrayElement", "Index"),
    Op<&DDArrayElement::Index>("DDArrayElement", "Index"),
    Op<&DDArrayElement::SetReference>("DDArrayElement", "Reference"),
    Op<&DDArrayElement::SetDescription>("DDArrayElement", "Description"),
    Op<&DDArrayElement::SetHelp>("DDArrayElement", "Help"),
    Op<&ElementList::Add>("ElementList", "Add"),
    Op<&ElementList::Count>("ElementList", "Count"),
    Op<&ElementList::Item>("ElementList", "Item"),
    Op<&DDItemArray::SetHelp>("DDItemArray", "Help"),
    Op<&DDItemArray::Elements>("DDItemArray", "Elements"),
    Op<&DDItemArray::SetElements>("DDItemArray", "Elements="),
    Op<&DDNamedCollectionMember::SetMemberName>("DDNamedCollectionMember", "MemberName"),
    Op<&DDNamedCollectionMember::SetReference>("DDNamedCollectionMember", "Reference"),
    Op<&DDNamedCollectionMember::SetDescription>("DDNamedCollectionMember", "Description"),
    Op<&DDNamedCollectionMember::SetHelp>("DDNamedCollectionMember", "Help"),
    Op<&MemberList::Add>("MemberList", "Add"),
    Op<&MemberList::Count>("MemberList", "Count"),
    Op<&MemberList::Item>("MemberList", "Item"),
    Op<&DDNamedCollection::SetLabel>("DDNamedCollection", "Label"),
    Op<&DDNamedCollection::Members>("DDNamedCollection", "Members"),
    Op<&DDNamedCollection::SetMembers>("DDNamedCollection", "Members="),

    Op<&DDMenuItem::SetReference>("DDMenuItem", "Reference="),
    Op<&DDMenuItem::SetQualifier>("DDMenuItem", "SetQualifier"),
    Op<&MenuItemList::Add>("MenuItemList", "Add"),
    Op<&DDMenu::SetLabel>("DDMenu", "Label"),
    Op<&DDMenu::MenuItems>("DDMenu", "MenuItems"),
    Op<&DDMenu::SetMenuItems>("DDMenu", "MenuItems="),
    Op<&RelationItemList::Add>("RelationItemList", "Add"),
    Op<&DDRefreshRelation::UpdateItems>("DDRefreshRelation", "UpdateItems"),
    Op<&DDRefreshRelation::SetUpdateItems>("DDRefreshRelation", "UpdateItems="),
    Op<&DDRefreshRelation::TriggerItems>("DDRefreshRelation", "TriggerItems"),
    Op<&DDRefreshRelation::SetTriggerItems>("DDRefreshRelation", "TriggerItems="),

    Op<&DDMethodClassSet::SetClass>("DDMethodClassSet", "SetClass"),
    Op<&DDMethod::SetLabel>("DDMethod", "Label"),
    Op<&DDMethod::SetHelp>("DDMethod", "Help"),
    Op<&DDMethod::ClassSet>("DDMethod", "ClassSet"),
    Op<&DDMethod::Validity>("DDMethod", "Validity"),
};

// For example, "DDVarType.TypeCode/1".
std::string Key(std::string_view cls, std::string_view op, size_t arity) {
    return std::string(cls) + "." + std::string(op) + "/" + std::to_string(arity);
}

const Entry& Find(const ref::Call& call) {
    // Built once, on the first call. Where two entries give the same key, emplace keeps the first.
    static const std::unordered_map<std::string, const Entry*> table = [] {
        std::unordered_map<std::string, const Entry*> t;
        for (const Entry& e : kEntries) t.emplace(Key(e.cls, e.op, e.arity), &e);
        return t;
    }();
    std::string_view cls = ClassOf(call.target);
    auto it = table.find(Key(cls, call.op, call.args.size()));
    // An item class whose own key misses is looked up again under "item", so DDVariable.Id
    // resolves to the shared item.Id entry.
    if (it == table.end())
        for (std::string_view item : kItemClasses)
            if (cls == item) it = table.find(Key("item", call.op, call.args.size()));
    if (it == table.end()) Fail(call, "no replay entry for this operation");
    return *it->second;
}

}  // namespace

ReplayProgram::ReplayProgram(const std::vector<ref::Call>& calls, ReplayObjects& objects, bool releasing) {
    // Last uses are computed before anything is bound, so objects made inside this program count
    // as the program's own.
    const LastUses lastUses(calls, objects);
    const std::vector<uint64_t> none;
    for (size_t i = 0; i < calls.size(); ++i) {
        // Without releasing, no step lets go of anything, and the program's objects stay in their
        // slots.
        const std::vector<uint64_t>& release = releasing ? lastUses.at(i) : none;
        // Counted before bind, because Place marks a new result bound and the test would then fail
        // for it.
        results_ += calls[i].result != 0 && !objects.bound(calls[i].result);
        releases_ += release.size();
        // Calls are bound in recorded order. The objects table then reflects, call by call, which
        // objects an earlier step will have made.
        Find(calls[i]).bind(calls[i], objects, release, *this);
    }
}

ReplayProgram::~ReplayProgram() {
    // Walks each block's steps by their sizes, up to the bytes used. The blocks themselves are
    // freed afterwards with blocks_.
    for (Block& b : blocks_)
        for (size_t at = 0; at < b.used;) {
            auto* step = reinterpret_cast<Step*>(b.bytes.get() + at);
            at += step->size;
            if (step->destroy != nullptr) step->destroy(step);
        }
}

void* ReplayProgram::place(size_t bytes) {
    // A new block is started whenever the step would run past 1 MiB. A step larger than that gets
    // a block of its own size. Steps therefore never span two blocks.
    constexpr size_t kBlock = size_t{1} << 20;
    if (blocks_.empty() || blocks_.back().used + bytes > kBlock) {
        blocks_.push_back(Block{std::make_unique<std::byte[]>(std::max(kBlock, bytes)), 0});
    }
    Block& b = blocks_.back();
    void* where = b.bytes.get() + b.used;
    b.used += bytes;
    // One call of place per step, so count_ counts steps.
    ++count_;
    return where;
}

// Runs the steps block by block in the order they were placed, which is the recorded order,
// hopping by each step's stored size.
void ReplayProgram::run() const {
    for (const Block& b : blocks_) {
        const std::byte* at = b.bytes.get();
        const std::byte* end = at + b.used;
        while (at < end) {
            auto* step = reinterpret_cast<const Step*>(at);
            step->run(step);
            at += step->size;
        }
    }
}

// The same walk as run, taking each step's path without the host.
void ReplayProgram::runWithoutHost() const {
    for (const Block& b : blocks_) {
        const std::byte* at = b.bytes.get();
        const std::byte* end = at + b.used;
        while (at < end) {
            auto* step = reinterpret_cast<const Step*>(at);
            step->runWithoutHost(step);
            at += step->size;
        }
    }
}

// Slot checks throw for serials at or above the table size, so a table for these calls needs at
// least LargestSerial + 1 slots.
uint64_t LargestSerial(const std::vector<ref::Call>& calls) {
    uint64_t largest = 0;
    for (const ref::Call& c : calls) {
        largest = std::max({largest, c.self, c.result});
        for (uint64_t o : c.objects) largest = std::max(largest, o);
    }
    return largest;
}

namespace {

// A call as one line of text; with a renumbering, serials (also those inside labels) are
// replaced by their order of first mention.
class Renderer {
public:
    // FirstDifference gives each side its own Renderer, so each side numbers its serials
    // independently.
    explicit Renderer(bool renumbered) : renumbered_(renumbered) {}

    // A line reads as the target label and op, the arguments, then self, the object serials and
    // the result. Object arguments print as their labels, and others print as values.
    std::string line(const ref::Call& c) {
        std::string s = label(c.target) + "." + c.op + "(";
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (i > 0) s += ", ";
            const bool object = i < c.objects.size() && c.objects[i] != 0;
            s += object ? label(c.args[i].text()) : value(c.args[i]);
        }
        s += ") self=" + serial(c.self) + " objects=[";
        for (uint64_t o : c.objects) s += serial(o) + " ";
        return s + "] result=" + serial(c.result);
    }

private:
    // Serials are numbered by first mention. For example, 57, 90, 57 print as #1, #2, #1. Two
    // recordings that differ only in their absolute serials therefore render alike, and 0 always
    // stays 0.
    std::string serial(uint64_t n) {
        if (!renumbered_ || n == 0) return std::to_string(n);
        auto [it, added] = order_.emplace(n, order_.size() + 1);
        return "#" + std::to_string(it->second);
    }
    // Renumbered only when everything after the '#' is a number. For example, "DDVarType#57"
    // becomes "DDVarType#1" if 57 was mentioned first. "DDVariable:TAG" is left unchanged.
    std::string label(const std::string& text) {
        size_t hash = text.find('#');
        if (!renumbered_ || hash == std::string::npos) return text;
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(text.data() + hash + 1, text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size()) return text;
        return text.substr(0, hash) + serial(n);
    }
    // Numbers carry their kind before the colon, so equal values of different kinds still render
    // differently.
    std::string value(const Variant& v) {
        switch (v.kind()) {
        case VarKind::Empty: return "empty";
        case VarKind::Str: return "\"" + v.text() + "\"";
        case VarKind::R4:
        case VarKind::R8: return std::to_string(static_cast<int>(v.kind())) + ":" + std::to_string(v.realValue());
        default: return std::to_string(static_cast<int>(v.kind())) + ":" + std::to_string(v.intValue());
        }
    }

    bool renumbered_;
    std::map<uint64_t, uint64_t> order_;
};

}  // namespace

// Returns the empty text when the two lists render identically. Both renderers advance call by
// call, so their numberings stay in step until the first differing line.
std::string FirstDifference(const std::vector<ref::Call>& expected, const std::vector<ref::Call>& actual,
                            bool renumbered) {
    Renderer e(renumbered), a(renumbered);
    for (size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
        std::string le = e.line(expected[i]), la = a.line(actual[i]);
        if (le != la) return "call " + std::to_string(i) + ": expected " + le + ", got " + la;
    }
    // Reached only when the shorter list matches the start of the longer one; the difference is
    // then only in the count.
    if (expected.size() != actual.size())
        return std::to_string(expected.size()) + " calls expected, " + std::to_string(actual.size()) + " made";
    return "";
}

}  // namespace kvx::bench
