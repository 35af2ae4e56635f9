// The component module's entry points: class factories, registration and unloading.
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <new>

#include "frame/Component.h"
#include "catalogue/HostDefaults.h"
#include "catalogue/variables/Catalogue.h"
#include "host/ModuleDescription.h"
#include "host/Registry.h"
#include "resources/Resources.h"

namespace kvx::frame {

// Exports the entry points a host uses to create, describe, register and unload the component.
// DllGetClassObject hands out one of two function-static factories, and their CreateInstance
// builds a KernelInformation or DDDataModel and queries it for the requested interface. This
// counter is created on first use and read by DllCanUnloadNow; LockServer moves it. Its address
// also serves dladdr as a point inside the module, so the module's file can be found.
// KvxModuleDescription builds its answer once, and registration gathers every key in one map
// before a single registry write.
std::atomic<long>& LiveObjects() {
    static std::atomic<long> count{0};
    return count;
}

namespace {

// One factory per class for the life of the module: handing one out allocates nothing, and a
// factory is not a live object (only LockServer keeps the module loaded).
template <class Class>
class ClassFactory final : public IClassFactory {
public:
    // The counts are fixed because each factory is a function static in DllGetClassObject:
    // references taken or dropped never free it, and Release answering 1 tells callers an owner
    // remains.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    int32_t QueryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return kErrPointer;
        if (iid == kIID_IUnknown || iid == kIID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return kOk;
        }
        *out = nullptr;
        return kErrNoInterface;
    }
    int32_t CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
        // out is cleared before the aggregation check, so every failure below leaves it null.
        if (out == nullptr) return kErrPointer;
        *out = nullptr;
        // Aggregation is refused outright; only a null outer object creates an instance.
        if (outer != nullptr) return kErrNoAggregation;
        // A nothrow new turns allocation failure into a null pointer and a returned code, instead
        // of an exception crossing the C entry point.
        auto* object = new (std::nothrow) Class();
        if (object == nullptr) return static_cast<int32_t>(0x8007000E);
        // The result of QueryInterface is returned as it is, so an unsupported iid gives
        // kErrNoInterface with out null. Release follows in either case, leaving the caller only
        // the reference QueryInterface added on success.
        int32_t hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    // Each lock must be matched by an unlock before DllCanUnloadNow can report kOk again.
    int32_t LockServer(bool lock) override {
        if (lock)
            ++LiveObjects();
        else
            --LiveObjects();
        return kOk;
    }
};

std::string ModuleFile() {
    // dladdr on the counter's address names the shared object that contains this code, whichever
    // path the host loaded it by.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LiveObjects), &info) == 0 || info.dli_fname == nullptr) return "";
    std::error_code ec;
    // Symlinks are resolved where possible; on error the name is used exactly as dladdr gave it,
    // possibly relative. An empty result means the file is unknown, and DllRegisterServer fails on
    // it.
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

// The version block's texts as the descriptive export hands them out (the block's texts are
// literals, so each view ends in a terminating zero).
constexpr size_t kVersionFieldCount = [] {
    // Counted at compile time, skipping empty keys: a table whose keys are A, B, empty, empty
    // gives 2.
    size_t n = 0;
    for (const auto& f : res::kVersion.strings)
        if (!f.key.empty()) ++n;
    return n;
}();

const ModuleVersionField* VersionFields() {
    // The array is filled once, on the first call; skipping empty keys exactly as the count does
    // keeps i below its size.
    static const auto fields = [] {
        std::array<ModuleVersionField, kVersionFieldCount> out{};
        size_t i = 0;
        for (const auto& f : res::kVersion.strings)
            if (!f.key.empty()) out[i++] = {f.key.data(), f.value.data()};
        return out;
    }();
    return fields.data();
}

// Every variable's type code, from the catalogue rows (their names are literals).
const auto kVariableTypes = [] {
    // There is one entry per catalogue row, in row order, so entry i describes kVariables[i].
    std::array<ModuleVariableType, vars::kVariableCount> types{};
    for (size_t i = 0; i < vars::kVariableCount; ++i)
        types[i] = {vars::kVariables[i]->name.data(), static_cast<int32_t>(vars::kVariables[i]->type)};
    return types;
}();

// The class id's text is prefixed with CLSID\\, the key under which DllRegisterServer writes and
// DllUnregisterServer removes.
std::string ClassKey(const Guid& clsid) { return "CLSID\\" + clsid.ToString(); }
std::string TypeLibKey() { return "TypeLib\\" + typelib::kLibrary.ToString(); }

}  // namespace

}  // namespace kvx::frame

using kvx::Guid;
using namespace kvx::frame;
namespace typelib = kvx::typelib;

extern "C" {

// out is cleared first, and the factories are built on the first call. An unknown class id gives
// kErrClassNotAvailable. The factory's QueryInterface accepts only IUnknown or IClassFactory.
__attribute__((visibility("default"))) int32_t DllGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
    if (out == nullptr) return kvx::kErrPointer;
    *out = nullptr;
    static ClassFactory<KernelInformation> kernelInformationFactory;
    static ClassFactory<DDDataModel> dataModelFactory;
    kvx::IClassFactory* factory = nullptr;
    if (clsid == typelib::kKernelInformationClass)
        factory = &kernelInformationFactory;
    else if (clsid == typelib::kDataModelClass)
        factory = &dataModelFactory;
    else
        return kvx::kErrClassNotAvailable;
    return factory->QueryInterface(iid, out);
}

// Who the module is, for hosts that load it by file (see host/ModuleDescription.h).
__attribute__((visibility("default"))) const kvx::ModuleDescription* KvxModuleDescription() {
    // The description is built once; the returned pointer, and the arrays it points to, stay valid
    // while the module is loaded.
    static const kvx::ModuleDescription description = [] {
        const auto& v = kvx::res::kVersion;
        kvx::ModuleDescription d{};
        d.version = kvx::kModuleDescriptionVersion;
        d.name = kvx::res::kInternalName.data();
        d.kernelInformationClass = typelib::kKernelInformationClass;
        d.dataModelClass = typelib::kDataModelClass;
        d.typeLibrary = typelib::kLibrary;
        // The four parts of both versions are copied one by one.
        for (int i = 0; i < 4; ++i) {
            d.fileVersion[i] = v.fileVersion[i];
            d.productVersion[i] = v.productVersion[i];
        }
        d.language = v.language;
        d.codePage = v.codePage;
        d.versionStrings = VersionFields();
        d.versionStringCount = kVersionFieldCount;
        d.defaultConfiguration = kvx::catalogue::kDefaultConfiguration;
        d.secretVariables = kvx::catalogue::kSecretVariables;
        d.secretVariableCount = std::size(kvx::catalogue::kSecretVariables);
        d.variableTypes = kVariableTypes.data();
        d.variableTypeCount = kVariableTypes.size();
        return d;
    }();
    return &description;
}

__attribute__((visibility("default"))) int32_t DllCanUnloadNow() {
    // Any count other than zero, negative included, answers kFalseResult.
    return LiveObjects().load() == 0 ? kvx::kOk : kvx::kFalseResult;
}

// Writes both classes (apartment threaded) and the type library into the registry.
__attribute__((visibility("default"))) int32_t DllRegisterServer() {
    // Only a HostError is turned into a result code; its message goes to stderr and its code is
    // returned.
    try {
        std::string file = ModuleFile();
        if (file.empty()) return kvx::kErrFail;
        // The folder of the module file becomes the type library's HELPDIR.
        std::string folder = std::filesystem::path(file).parent_path().string();
        std::map<std::string, std::string> e;
        // For each class this writes six entries, for example ProgID "<internal name>.DDDataModel"
        // under the class key, and its reverse key, the ProgID's CLSID entry.
        auto cls = [&](const Guid& id, const std::string& name) {
            std::string k = ClassKey(id);
            const std::string progId = std::string(kvx::res::kInternalName) + "." + name;
            e[k] = progId;
            e[k + "\\InprocServer32"] = file;
            e[k + "\\InprocServer32\\ThreadingModel"] = "Apartment";
            e[k + "\\ProgID"] = progId;
            e[k + "\\TypeLib"] = typelib::kLibrary.ToString();
            e[progId + "\\CLSID"] = id.ToString();
        };
        cls(typelib::kKernelInformationClass, "KernelInformation");
        cls(typelib::kDataModelClass, "DDDataModel");
        std::string t = TypeLibKey() + "\\1.0";
        e[t] = std::string(kvx::res::kInternalName);
        e[t + "\\409\\linux"] = file;
        e[t + "\\FLAGS"] = "0";
        e[t + "\\HELPDIR"] = folder;
        // Every entry is written in one call after the map is complete, so a failure while
        // building it writes nothing.
        kvx::registry::Set(e);
        return kvx::kOk;
    } catch (const kvx::HostError& err) {
        std::fprintf(stderr, "DllRegisterServer: %s\n", err.what());
        return err.code();
    }
}

// Removes exactly what DllRegisterServer wrote.
__attribute__((visibility("default"))) int32_t DllUnregisterServer() {
    try {
        std::string k1 = ClassKey(typelib::kKernelInformationClass), k2 = ClassKey(typelib::kDataModelClass),
                    t = TypeLibKey();
        const std::string progIds = std::string(kvx::res::kInternalName) + ".";
        // The ProgID keys carry a trailing backslash, matching the ProgID\\CLSID entries
        // DllRegisterServer writes under them.
        kvx::registry::Remove({k1, k2, t, progIds + "KernelInformation\\", progIds + "DDDataModel\\"});
        return kvx::kOk;
    } catch (const kvx::HostError& err) {
        std::fprintf(stderr, "DllUnregisterServer: %s\n", err.what());
        return err.code();
    }
}

}  // extern "C"
