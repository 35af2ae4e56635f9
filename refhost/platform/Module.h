// Loading a component module and creating its two classes: through the registry (by class
// identifier) or from a given file.
#pragma once

#include <string>

#include "host/Com.h"
#include "host/ModuleDescription.h"

namespace kvx::ref {

class ComponentModule {
public:
    // Loads the module file; a HostError naming the file when it cannot be loaded or does not
    // export the component entry points.
    explicit ComponentModule(const std::string& path);
    // The file of the one component registered in the registry; a HostError when there is none
    // or several.
    static std::string RegisteredPath();
    ~ComponentModule();
    ComponentModule(const ComponentModule&) = delete;
    ComponentModule& operator=(const ComponentModule&) = delete;

    // What the module says about itself (valid while it is loaded).
    const ModuleDescription& description() const { return *description_; }

    // A new object of the module's class, as the interface asked for; the caller releases it.
    IKernelInformation* CreateKernelInformation() {
        return CreateKernelInformation(description_->kernelInformationClass);
    }
    IDDDataModel* CreateDataModel() { return CreateDataModel(description_->dataModelClass); }
    IKernelInformation* CreateKernelInformation(const Guid& clsid);
    IDDDataModel* CreateDataModel(const Guid& clsid);

    int32_t CanUnloadNow() const { return canUnload_(); }
    int32_t Register() const { return register_(); }
    int32_t Unregister() const { return unregister_(); }
    const std::string& path() const { return path_; }

private:
    void* create(const Guid& clsid, const Guid& iid);
    std::string path_;
    void* handle_ = nullptr;
    const ModuleDescription* description_ = nullptr;
    DllGetClassObjectFn getClassObject_ = nullptr;
    DllCanUnloadNowFn canUnload_ = nullptr;
    DllRegisterServerFn register_ = nullptr;
    DllUnregisterServerFn unregister_ = nullptr;
};

// Releases a component object when it goes out of scope.
template <class T>
struct Released {
    void operator()(T* p) const {
        if (p) p->Release();
    }
};

}  // namespace kvx::ref
