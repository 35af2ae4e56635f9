// Drives the data model through the reference host with whatever the input says: item names
// (known, mutated, random bytes), variable values of every type (empty, integer limits, NaN,
// infinities, huge numbers, texts, booleans), Compute calls of every member on registered or
// fresh objects, and method runs with a scripted user (aborts at any step, any entries) and a
// device answering with any response code. Checks what the component promises:
//   - a known name returns the very object it was given;
//   - an unknown name leaves the object exactly as it was: no call on any host object (the
//     validity members only read the object's validity) and every field unchanged;
//   - a method body releases every context it obtained and never writes InAbort;
//   - after the host has released the data model, DllCanUnloadNow reports true;
//   - a HostError ends a call only where the host legitimately refuses (below).
// Anything else (a crash, a sanitizer report, an unexpected error) aborts the run.
//
// Input: bytes read front to back (little-endian; past the end every read gives 0 and the run
// stops after the operation under way). Byte 0 holds setup flags: bit 0 computes every item
// array and collection first (so that commands and the simulated device find parameters), bit 1
// applies an access level and fitted modules (4 bytes, as operation 4). Then operations, each
// one byte (modulo 5) followed by its arguments:
//   0 set a variable's value     u16 variable, value
//   1 a Compute call             u8 member, name, u8 object choice, u16 object index
//   2 run a method               name, u8 object choice, u16 object index, script
//   3 a full pass of one kind    u8 kind
//   4 configuration preset       u8 access level, 3 x u8 module choice
// name: u8 choice (0-1 known name of the member's kind: u16 index; 2 known name of any kind: u8
// kind, u16 index; 3 mutated known name: u8 kind, u16 index, u8 mutation, u8 position, u8 byte;
// 4 raw bytes: u8 length, bytes; 5 special: u8 which).
// value: u8 kind (modulo 12), then its payload (see Value()).
// script: u8 flags (bit 0 InAbort, bit 1 an edit-action variable: u16, bit 2 host abort methods:
// u8 count, names), u8 language, u8 count + u8 abort steps, u8 count + (u8 command, u8 code kind,
// u32 code), u8 count + (u16 variable, value) entries.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "frame/Component.h"
#include "fuzz/InputFormat.h"
#include "fuzz/ObjectState.h"
#include "catalogue/commands/Catalogue.h"
#include "catalogue/methods/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "catalogue/variables/VariableProcedures.h"
#include "refhost/model/HostModel.h"
#include "refhost/methods/MethodRuntime.h"
#include "resources/TypeLibrary.h"

extern "C" int32_t DllGetClassObject(const kvx::Guid& clsid, const kvx::Guid& iid, void** out);
extern "C" int32_t DllCanUnloadNow();

namespace kvx::fuzz {
namespace {

// The host's refusal to convert a value to the type a builtin returns (the value is not a
// number it can represent): a legitimate end of a method run.
constexpr int32_t kErrCannotConvert = static_cast<int32_t>(0x8002000A);

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string Describe(const HostError& e) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(e.code()));
    return std::string("HostError ") + code + " from " + e.source() + ": " + e.what();
}

std::string Printable(const std::string& name) {
    std::string s = "'";
    for (unsigned char c : name.substr(0, 80)) {
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        }
    }
    return s + (name.size() > 80 ? "...'" : "'");
}

// A call for an unknown name, which has nothing to fail on.
template <class Call>
auto Unfailing(const std::string& name, Call call) {
    try {
        return call();
    } catch (const HostError& e) {
        Fail("unknown name " + Printable(name) + " raised " + Describe(e));
    }
}

// ---------------------------------------------------------------------------------------------
// Reading the input.

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool exhausted() const { return pos_ >= size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32); }
    std::string bytes(size_t n) {
        std::string s;
        while (n-- > 0 && !exhausted()) s += static_cast<char>(u8());
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The catalogue's names, by kind.

constexpr int32_t kKinds[] = {kVariable, kCommand, kMenu, kMethod, kRelation, kItemArray, kCollection};

std::span<const std::string_view> Names(int32_t kind) {
    switch (kind) {
    case kVariable: return vars::kVariableNames;
    case kCommand: return cmds::kCommandNames;
    case kMenu: return pres::kMenuNames;
    case kMethod: return meth::kMethodNames;
    case kRelation: return pres::kRelationNames;
    case kItemArray: return cmds::kArrayNames;
    case kCollection: return cmds::kCollectionNames;
    default: return {};
    }
}

int32_t KindOf(uint8_t b) { return kKinds[b % std::size(kKinds)]; }

std::string KnownName(int32_t kind, uint16_t index) {
    auto names = Names(kind);
    return std::string(names[index % names.size()]);
}

std::string Mutated(std::string name, uint8_t how, uint8_t at, uint8_t byte) {
    const size_t pos = name.empty() ? 0 : at % name.size();
    switch (how % 10) {
    case 0:
        if (!name.empty()) name[pos] = static_cast<char>(name[pos] ^ 0x20);
        break;  // case of one letter
    case 1:
        if (!name.empty()) name.erase(pos, 1);
        break;
    case 2: name.insert(pos, 1, static_cast<char>(byte)); break;
    case 3:
        if (!name.empty()) name[pos] = static_cast<char>(byte);
        break;
    case 4: name.resize(pos); break;
    case 5: name += ' '; break;
    case 6: name += '\0'; break;
    case 7: name = " " + name; break;
    case 8: name += name; break;
    case 9: name.insert(pos, 1, '\0'); break;
    }
    return name;
}

std::string SpecialName(uint8_t which) {
    switch (which % 8) {
    case 0: return "";
    case 1: return " ";
    case 2: return std::string(1, '\0');
    case 3: return std::string(4096, 'A');
    case 4: return "MEASVARMASSFLOW\xff\xfe";
    case 5: return "measvarmassflow";
    case 6: return "__KVX__";
    default: return "root_menu\nroot_menu";
    }
}

std::string Name(Input& in, int32_t kind) {
    switch (in.u8() % 6) {
    case 0:
    case 1: {
        uint16_t i = in.u16();
        return kind >= 0 ? KnownName(kind, i) : KnownName(kVariable, i);
    }
    case 2: {
        int32_t k = KindOf(in.u8());
        return KnownName(k, in.u16());
    }
    case 3: {
        int32_t k = KindOf(in.u8());
        std::string base = KnownName(k, in.u16());
        uint8_t how = in.u8(), at = in.u8(), byte = in.u8();
        return Mutated(std::move(base), how, at, byte);
    }
    case 4: return in.bytes(in.u8() % 65);
    default: return SpecialName(in.u8());
    }
}

// ---------------------------------------------------------------------------------------------
// Values of every type.

constexpr int32_t kCodes[] = {0, 1, 2, 3, 7, 9, 17, 38, 68, 72, 76, 96, 2917, 2927, 3182, 3183, 255, 256};

Variant Value(Input& in) {
    switch (in.u8() % 12) {
    case 0: return Variant();
    case 1: {
        constexpr int16_t kLimits[] = {INT16_MIN, INT16_MAX, 0, -1, 1};
        uint8_t b = in.u8();
        return Variant::i2(b < 5 ? kLimits[b] : static_cast<int16_t>(in.u16()));
    }
    case 2: {
        constexpr int32_t kLimits[] = {INT32_MIN, INT32_MAX, 0, -1, 65536, INT16_MAX + 1, INT16_MIN - 1};
        uint8_t b = in.u8();
        return Variant::i4(b < 7 ? kLimits[b] : static_cast<int32_t>(in.u32()));
    }
    case 3: return Variant::ui1(in.u8());
    case 4: {
        const float kSpecial[] = {NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, FLT_TRUE_MIN, -0.0f, 0.5f, 4.0f, 20.0f};
        uint8_t b = in.u8();
        if (b < std::size(kSpecial)) return Variant::r4(kSpecial[b]);
        uint32_t bits = in.u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return Variant::r4(f);
    }
    case 5: {
        const double kSpecial[] = {NAN,     -NAN,     INFINITY,     -INFINITY, DBL_MAX,      -DBL_MAX,
                                   1e300,   -1e300,   9.3e18,       -9.3e18,   2147483648.0, -2147483649.0,
                                   32768.0, -32769.0, DBL_TRUE_MIN, -0.0,      0.5,          2916.9999999};
        uint8_t b = in.u8();
        if (b < std::size(kSpecial)) return Variant::r8(kSpecial[b]);
        uint64_t bits = in.u64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Variant::r8(d);
    }
    case 6: return Variant::boolean(in.u8() & 1);
    case 7: {
        const char* kTexts[] = {"",     "0",     "2917", "68",  " 7",       "7 ",   "nan", "inf",
                                "-inf", "1e999", "0x44", "abc", "\xff\xfe", "96.0", "-0"};
        uint8_t b = in.u8();
        if (b < std::size(kTexts)) return Variant::str(kTexts[b]);
        return Variant::str(in.bytes(in.u8() % 33));
    }
    case 8: return Variant::i2(static_cast<int16_t>(in.u8() % 32));
    case 9: return Variant::integer(kCodes[in.u8() % std::size(kCodes)]);
    case 10: return Variant::r8(kCodes[in.u8() % std::size(kCodes)]);
    default: return Variant::str(std::to_string(kCodes[in.u8() % std::size(kCodes)]));
    }
}

// ---------------------------------------------------------------------------------------------
// The host side of one run.


// The kind of item a member asks about; -1 for the members the device has no items for.
int32_t KindFor(Member m) {
    switch (m) {
    case kVarAttrs:
    case kVarType:
    case kVarValidity: return kVariable;
    case kCmdAttrs: return kCommand;
    case kArrayAttrs: return kItemArray;
    case kCollectionAttrs: return kCollection;
    case kMenuAttrs: return kMenu;
    case kRelationAttrs: return kRelation;
    case kMethodAttrs:
    case kMethodValidity: return kMethod;
    default: return -1;
    }
}

// A new object of the class a member is handed, never registered with the host.
template <class T>
Ref<T> Fresh() {
    if constexpr (std::is_same_v<T, DDVariable> || std::is_same_v<T, DDItem>)
        return NewDDVariable();
    else if constexpr (std::is_same_v<T, DDHartCommand>)
        return NewDDHartCommand();
    else if constexpr (std::is_same_v<T, DDItemArray>)
        return NewDDItemArray();
    else if constexpr (std::is_same_v<T, DDNamedCollection>)
        return NewDDNamedCollection();
    else if constexpr (std::is_same_v<T, DDMenu>)
        return NewDDMenu();
    else if constexpr (std::is_same_v<T, DDRefreshRelation>)
        return NewDDRefreshRelation();
    else
        return NewDDMethod();
}

class Run {
public:
    Run() : kernel_(host_.kernel()), model_(host_.model()) {
        // Calls are recorded only where a check needs them: for unknown names.
        host_.recorder().enabled = false;
        IClassFactory* factory = nullptr;
        if (DllGetClassObject(typelib::kDataModelClass, kIID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
                kOk ||
            factory == nullptr)
            Fail("no class factory for the data model");
        void* object = nullptr;
        int32_t hr = factory->CreateInstance(nullptr, kIID_IDDDataModel, &object);
        factory->Release();
        if (hr != kOk || object == nullptr) Fail("the data model cannot be created");
        dm_ = static_cast<IDDDataModel*>(object);
        ListRef commands = host_.commandList(), relations = host_.relationList();
        dm_->InitVariables(model_, commands, relations);
        dm_->InitCommands(model_, commands, relations);
        dm_->InitCollections(model_, commands, relations);
        dm_->InitMenus(model_, commands, relations);
        dm_->InitEditDisplays(model_, commands, relations);
        dm_->InitMethods(model_, commands, relations);
        dm_->InitRelations(model_, commands, relations);
        dm_->InitArrays(model_, commands, relations);
        runtime_ = std::make_shared<ref::MethodRuntime>(host_);
        host_.methods = runtime_;
        host_.recorder().clear();
    }

    ~Run() {
        dm_->Release();
        if (DllCanUnloadNow() != kOk) Fail("DllCanUnloadNow is false after the host released the data model");
    }

    void Execute(Input& in) {
        const uint8_t setup = in.u8();
        if (setup & 1) {
            ComputeAll(kItemArray);
            ComputeAll(kCollection);
        }
        if (setup & 2) Preset(in);
        for (int ops = 0; ops < 256 && !in.exhausted(); ++ops) {
            switch (in.u8() % 5) {
            case 0: {
                std::string var = KnownName(kVariable, in.u16());
                host_.setValue(var, Value(in));
                break;
            }
            case 1: Compute(in); break;
            case 2: RunMethod(in); break;
            case 3: ComputeAll(KindOf(in.u8())); break;
            default: Preset(in); break;
            }
            host_.recorder().clear();
        }
    }

private:
    // An access level and the fitted modules, as a host would hold them.
    void Preset(Input& in) {
        constexpr int16_t kModules[] = {0, 68, 72, 76, 96};
        host_.setValue("HMISTATELOCKING", Variant::i2(static_cast<int16_t>(in.u8() % 4)));
        for (const char* slot : {"HWBLOCKTABLEENTRY2", "HWBLOCKTABLEENTRY3", "HWBLOCKTABLEENTRY4"})
            host_.setValue(slot, Variant::i2(kModules[in.u8() % std::size(kModules)]));
    }

    template <class T>
    Ref<T> Registered(int32_t kind, std::string_view name) {
        Ref<T> obj = host_.findAs<T>(name, kind);
        if (!obj) Fail("the registered item " + std::string(name) + " is missing");
        return obj;
    }

    // The object a Compute call or method run is handed: the item's own, another registered
    // item's of the same kind, or a fresh one.
    template <class T>
    Ref<T> Object(Input& in, int32_t kind, const std::string& name) {
        const uint8_t choice = in.u8() % 3;
        const uint16_t index = in.u16();
        if (kind < 0) {
            if (choice == 2) return Fresh<T>();
            int32_t k = KindOf(static_cast<uint8_t>(index));
            return Registered<T>(k, KnownName(k, static_cast<uint16_t>(index >> 3)));
        }
        if (choice == 0) {
            if (Ref<T> own = host_.findAs<T>(name, kind)) return own;
        }
        if (choice == 1) return Registered<T>(kind, KnownName(kind, index));
        return Fresh<T>();
    }

    // One Compute call, checked: `call` makes it with the given object.
    template <class T, class Call>
    void Checked(Member member, const std::string& name, Ref<T> obj, Call call) {
        const int32_t kind = KindFor(member);
        const bool known = kind >= 0 && host_.find(name, kind) != nullptr;
        const Ref<T> given = obj;
        const std::string before = known ? std::string() : ObjectState::Of(obj);
        auto& recorder = host_.recorder();
        recorder.clear();
        recorder.enabled = !known;
        const std::string label = ref::LabelOf(obj);
        auto result = known ? call(obj) : Unfailing(name, [&] { return call(obj); });
        recorder.enabled = false;
        if (obj != given) Fail("member " + std::to_string(member) + " replaced the object for " + Printable(name));
        if constexpr (std::is_same_v<decltype(result), VBool>) {
            auto* flag = dynamic_cast<const ref::VariableObj*>(obj.get());
            auto* method = dynamic_cast<const ref::MethodObj*>(obj.get());
            bool held = flag ? flag->validity : method ? method->validity : true;
            if (result != toVBool(held))
                Fail("a validity member returned something else than the object's validity for " + Printable(name));
        } else {
            if (result != given)
                Fail("member " + std::to_string(member) + " returned another object for " + Printable(name));
        }
        if (known) return;
        // An unknown name: no call on any host object, except that the validity members read
        // the validity the object holds.
        for (const ref::Call& c : recorder.calls)
            if (!(c.op == "Validity" && c.target == label && (member == kVarValidity || member == kMethodValidity)))
                Fail("unknown name " + Printable(name) + " made the host call " + c.target + "." + c.op);
        if (ObjectState::Of(obj) != before) Fail("unknown name " + Printable(name) + " changed the object");
    }

    void Compute(Input& in) {
        const auto member = static_cast<Member>(in.u8() % kMemberCount);
        const int32_t kind = KindFor(member);
        const std::string name = Name(in, kind);
        IDDDataModel& dm = *dm_;
        try {
            switch (member) {
            case kVarAttrs:
                Checked(member, name, Object<DDVariable>(in, kind, name),
                        [&](Ref<DDVariable>& o) { return dm.ComputeVarAttrs(kernel_, model_, name, o); });
                break;
            case kVarType:
                Checked(member, name, Object<DDVariable>(in, kind, name),
                        [&](Ref<DDVariable>& o) { return dm.ComputeVarType(kernel_, model_, name, o); });
                break;
            case kVarValidity:
                Checked(member, name, Object<DDVariable>(in, kind, name),
                        [&](Ref<DDVariable>& o) { return dm.ComputeVarValidity(kernel_, model_, name, o); });
                break;
            case kCmdAttrs:
                Checked(member, name, Object<DDHartCommand>(in, kind, name),
                        [&](Ref<DDHartCommand>& o) { return dm.ComputeCmdAttrs(kernel_, model_, name, o); });
                break;
            case kArrayAttrs:
                Checked(member, name, Object<DDItemArray>(in, kind, name),
                        [&](Ref<DDItemArray>& o) { return dm.ComputeArrayAttrs(kernel_, model_, name, o); });
                break;
            case kCollectionAttrs:
                Checked(member, name, Object<DDNamedCollection>(in, kind, name),
                        [&](Ref<DDNamedCollection>& o) { return dm.ComputeCollectionAttrs(kernel_, model_, name, o); });
                break;
            case kMenuAttrs:
                Checked(member, name, Object<DDMenu>(in, kind, name),
                        [&](Ref<DDMenu>& o) { return dm.ComputeMenuAttrs(kernel_, model_, name, o); });
                break;
            case kRelationAttrs:
                Checked(member, name, Object<DDRefreshRelation>(in, kind, name), [&](Ref<DDRefreshRelation>& o) {
                    return dm.ComputeRefreshSpecifier(kernel_, model_, name, o);
                });
                break;
            case kMethodAttrs:
                Checked(member, name, Object<DDMethod>(in, kind, name),
                        [&](Ref<DDMethod>& o) { return dm.ComputeMethodAttrs(kernel_, model_, name, o); });
                break;
            case kMethodValidity:
                Checked(member, name, Object<DDMethod>(in, kind, name),
                        [&](Ref<DDMethod>& o) { return dm.ComputeMethodValidity(kernel_, model_, name, o); });
                break;
            case kEditDisplayAttrs:
                Checked(member, name, Object<DDItem>(in, kind, name),
                        [&](Ref<DDItem>& o) { return dm.ComputeEditDisplayAttrs(kernel_, model_, name, o); });
                break;
            case kUnitSpecifier:
                Checked(member, name, Object<DDItem>(in, kind, name),
                        [&](Ref<DDItem>& o) { return dm.ComputeUnitSpecifier(kernel_, model_, name, o); });
                break;
            default:
                Checked(member, name, Object<DDItem>(in, kind, name),
                        [&](Ref<DDItem>& o) { return dm.ComputeWriteAsOneSpecifier(kernel_, model_, name, o); });
                break;
            }
        } catch (const HostError& e) {
            if (!Legitimate(e, name))
                Fail("member " + std::to_string(member) + " for " + Printable(name) + " failed: " + Describe(e));
        }
    }

    // Every registered item can be read and every value compared, so a Compute call has two
    // reasons to fail, both the host's objects lacking what the component takes from them
    // unchecked: the connection menu takes the tag and polling address from the members of the
    // collection DTMData, and three variables copy their entries' descriptions from a code
    // table's entries; the host has not computed these (or has computed another item's
    // attributes on their objects).
    bool Legitimate(const HostError& e, const std::string& name) const {
        if (e.source() == "DTMData" && e.code() == kErrPointer) {
            auto dtm = host_.findAs<ref::CollectionObj>("DTMData", kCollection);
            auto* members = dtm ? dynamic_cast<const ref::MemberListObj*>(dtm->members.get()) : nullptr;
            return members == nullptr || members->find("TAG") == nullptr || members->find("ADDRESSNr") == nullptr;
        }
        const char* table = name == "write_protect"             ? "write_protect_code"
                            : name == "physical_signaling_code" ? "physical_signaling_codes"
                            : name == "device_flags"            ? "flag_assignment"
                                                                : nullptr;
        const bool missingEntry = (e.source() == "DDVarType" && e.code() == kErrInvalidArg) ||
                                  (table != nullptr && e.source() == table && e.code() == kErrPointer);
        if (table == nullptr || !missingEntry) return false;
        // "... entry <value>...": the code table's object must really lack that entry.
        const std::string what = e.what();
        const size_t at = what.find("entry ");
        if (at == std::string::npos) return false;
        const int32_t value = std::atoi(what.c_str() + at + 6);
        auto var = host_.findAs<ref::VariableObj>(table, kVariable);
        auto* type = var ? dynamic_cast<const ref::VarTypeObj*>(var->type.get()) : nullptr;
        if (type == nullptr) return true;
        for (const auto& entry : type->enums)
            if (entry->Value() == value) return false;
        return true;
    }

    // Every Compute member of every item of one kind, on the registered objects.
    void ComputeAll(int32_t kind) {
        IDDDataModel& dm = *dm_;
        for (std::string_view n : Names(kind)) {
            const std::string name(n);
            try {
                switch (kind) {
                case kVariable: {
                    auto o = Registered<DDVariable>(kind, name);
                    dm.ComputeVarValidity(kernel_, model_, name, o);
                    dm.ComputeVarAttrs(kernel_, model_, name, o);
                    break;
                }
                case kCommand: {
                    auto o = Registered<DDHartCommand>(kind, name);
                    dm.ComputeCmdAttrs(kernel_, model_, name, o);
                    break;
                }
                case kMenu: {
                    auto o = Registered<DDMenu>(kind, name);
                    dm.ComputeMenuAttrs(kernel_, model_, name, o);
                    break;
                }
                case kMethod: {
                    auto o = Registered<DDMethod>(kind, name);
                    dm.ComputeMethodAttrs(kernel_, model_, name, o);
                    dm.ComputeMethodValidity(kernel_, model_, name, o);
                    break;
                }
                case kRelation: {
                    auto o = Registered<DDRefreshRelation>(kind, name);
                    dm.ComputeRefreshSpecifier(kernel_, model_, name, o);
                    break;
                }
                case kItemArray: {
                    auto o = Registered<DDItemArray>(kind, name);
                    dm.ComputeArrayAttrs(kernel_, model_, name, o);
                    break;
                }
                default: {
                    auto o = Registered<DDNamedCollection>(kind, name);
                    dm.ComputeCollectionAttrs(kernel_, model_, name, o);
                    break;
                }
                }
            } catch (const HostError& e) {
                if (!Legitimate(e, name)) Fail("the request for " + Printable(name) + " failed: " + Describe(e));
            }
        }
    }

    void RunMethod(Input& in) {
        const std::string name = Name(in, kMethod);
        Ref<DDMethod> obj = Object<DDMethod>(in, kMethod, name);
        const bool known = host_.find(name, kMethod) != nullptr;

        // The script: the user, the device and the host's own settings for this run.
        const uint8_t flags = in.u8();
        std::set<int> aborts;
        std::map<int32_t, int32_t> codes;
        std::map<std::string, Variant> entries;
        runtime_->actionVariable.reset();
        if (flags & 2) runtime_->actionVariable = KnownName(kVariable, in.u16());
        runtime_->hostAbortMethods.clear();
        bool unknownAbortMethod = false;
        if (flags & 4) {
            for (int n = in.u8() % 4; n > 0; --n) {
                std::string m = Name(in, kMethod);
                unknownAbortMethod = unknownAbortMethod || host_.find(m, kMethod) == nullptr;
                runtime_->hostAbortMethods.push_back(std::move(m));
            }
        }
        constexpr const char* kLanguages[] = {"en", "de", "fr", "it", "kt", "xx"};
        runtime_->language = kLanguages[in.u8() % std::size(kLanguages)];
        for (int n = in.u8() % 8; n > 0; --n) aborts.insert(in.u8());
        for (int n = in.u8() % 6; n > 0; --n) {
            constexpr int16_t kCommands[] = {174, 175, 38, 48, 0, 13, 181, 255};
            const int16_t command = kCommands[in.u8() % std::size(kCommands)];
            const uint8_t codeKind = in.u8() % 4;
            const uint32_t raw = in.u32();
            constexpr int32_t kSpecial[] = {INT32_MIN, -1, INT32_MAX, 256, 1, 0, 2, 64};
            codes[command] = codeKind == 0   ? static_cast<int32_t>(raw & 0xFF)
                             : codeKind == 1 ? static_cast<int32_t>(raw)
                                             : kSpecial[raw % std::size(kSpecial)];
        }
        for (int n = in.u8() % 4; n > 0; --n) {
            std::string var = KnownName(kVariable, in.u16());
            entries[var] = Value(in);
        }
        runtime_->user = std::make_unique<ref::ScriptUser>(std::move(aborts), std::move(entries));
        runtime_->device = std::make_unique<ref::SimulatedDevice>(std::move(codes));
        runtime_->calls.clear();

        const VBool inAbort = toVBool(flags & 1);
        VBool flag = inAbort;
        const Ref<DDMethod> given = obj;
        const std::string before = known ? std::string() : ObjectState::Of(obj);
        host_.recorder().clear();
        host_.recorder().enabled = !known;
        try {
            if (known)
                dm_->ExecuteMethodBody(kernel_, model_, name, obj, flag);
            else
                Unfailing(name, [&] {
                    dm_->ExecuteMethodBody(kernel_, model_, name, obj, flag);
                    return 0;
                });
        } catch (const HostError& e) {
            const bool cannotConvert = e.source() == "MethodContext" && e.code() == kErrCannotConvert;
            const bool noSuchAbortMethod =
                unknownAbortMethod && e.source() == "ItemCollection" && e.code() == kErrNotFound;
            if (!known || !(cannotConvert || noSuchAbortMethod))
                Fail("method " + Printable(name) + " failed: " + Describe(e));
        }
        host_.recorder().enabled = false;
        if (flag != inAbort) Fail("method " + Printable(name) + " wrote InAbort");
        if (obj != given) Fail("method " + Printable(name) + " replaced the method object");
        if (runtime_->running()) Fail("method " + Printable(name) + " kept a method context");
        if (known) return;
        if (!host_.recorder().calls.empty() || !runtime_->calls.empty())
            Fail("unknown method " + Printable(name) + " made host calls");
        if (ObjectState::Of(obj) != before) Fail("unknown method " + Printable(name) + " changed the object");
    }

    ref::HostModel host_;
    KernelRef kernel_;
    ModelRef model_;
    std::shared_ptr<ref::MethodRuntime> runtime_;
    IDDDataModel* dm_ = nullptr;
};

}  // namespace
}  // namespace kvx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kvx::fuzz::Input in(data, size);
    kvx::fuzz::Run run;
    run.Execute(in);
    return 0;
}
