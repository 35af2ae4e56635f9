// Component module loading.
#include "refhost/platform/Module.h"

#include <dlfcn.h>

#include <string_view>
#include <vector>

#include "host/Registry.h"

namespace kvx::ref {

ComponentModule::ComponentModule(const std::string& path) : path_(path) {
    // A path is a file: without a slash, the loader would search its library folders instead.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw HostError(kErrFail, "loader", "cannot load component " + path + ": " + (why ? why : "unknown error"));
    }
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle_, "DllGetClassObject"));
    canUnload_ = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, "DllCanUnloadNow"));
    register_ = reinterpret_cast<DllRegisterServerFn>(dlsym(handle_, "DllRegisterServer"));
    unregister_ = reinterpret_cast<DllUnregisterServerFn>(dlsym(handle_, "DllUnregisterServer"));
    if (!getClassObject_ || !canUnload_ || !register_ || !unregister_) {
        dlclose(handle_);
        handle_ = nullptr;
        throw HostError(kErrFail, "loader", path + " is not a component module (entry points missing)");
    }
    auto describe = reinterpret_cast<ModuleDescriptionFn>(dlsym(handle_, kModuleDescriptionExport));
    description_ = describe ? describe() : nullptr;
    if (description_ == nullptr || description_->version != kModuleDescriptionVersion) {
        dlclose(handle_);
        handle_ = nullptr;
        throw HostError(kErrFail, "loader",
                        path + " does not describe itself in a form this host reads (" +
                            (description_ ? "description version " + std::to_string(description_->version)
                                          : std::string("no ") + kModuleDescriptionExport) +
                            ")");
    }
}

ComponentModule::~ComponentModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::string ComponentModule::RegisteredPath() {
    // Registered data-model classes are found by their ProgID entries ("NAME.DDDataModel\CLSID").
    constexpr std::string_view kSuffix = ".DDDataModel\\CLSID";
    std::vector<std::string> found;
    for (const auto& [key, value] : registry::Load()) {
        if (!key.ends_with(kSuffix)) continue;
        std::string path = registry::Get("CLSID\\" + value + "\\InprocServer32");
        if (!path.empty()) found.push_back(path);
    }
    if (found.empty())
        throw HostError(kErrClassNotAvailable, "loader", "no component is registered in " + registry::Location());
    if (found.size() > 1) {
        std::string list;
        for (const auto& f : found) list += (list.empty() ? "" : ", ") + f;
        throw HostError(kErrClassNotAvailable, "loader",
                        "several components are registered (" + list + "); choose one with --component");
    }
    return found.front();
}

void* ComponentModule::create(const Guid& clsid, const Guid& iid) {
    IClassFactory* factory = nullptr;
    int32_t hr = getClassObject_(clsid, kIID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (hr != kOk || factory == nullptr)
        throw HostError(hr, "loader", "the component offers no class " + clsid.ToString());
    void* object = nullptr;
    hr = factory->CreateInstance(nullptr, iid, &object);
    factory->Release();
    if (hr != kOk || object == nullptr) throw HostError(hr, "loader", "cannot create " + clsid.ToString());
    return object;
}

IKernelInformation* ComponentModule::CreateKernelInformation(const Guid& clsid) {
    return static_cast<IKernelInformation*>(create(clsid, kIID_IKernelInformation));
}

IDDDataModel* ComponentModule::CreateDataModel(const Guid& clsid) {
    return static_cast<IDDDataModel*>(create(clsid, kIID_IDDDataModel));
}

}  // namespace kvx::ref
