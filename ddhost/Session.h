// One host session: the component loaded, both classes created, a fresh host component model
// with every item created by the Init members, and the configuration's values stored.
#pragma once

#include <memory>
#include <string>

#include "ddhost/Config.h"
#include "refhost/HostModel.h"
#include "refhost/Module.h"

namespace kvx::ddhost {

class Session {
public:
    // Loads the component from `componentPath`, or through the registry when it is empty.
    explicit Session(const std::string& componentPath);
    ~Session();

    // Every Init member of the data model, once.
    void InitAll();
    // Stores the configuration's values in the host model (after InitAll).
    void Apply(const Config& config);
    // Whether `name` is one of the component's variables (after InitAll).
    bool IsVariable(const std::string& name) const;

    ref::HostModel& host() { return *host_; }
    IDDDataModel& dataModel() { return *dataModel_; }
    IKernelInformation& kernelInfo() { return *kernelInfo_; }
    ref::ComponentModule& module() { return *module_; }

    // Compute calls on one item's own registered object.
    VBool Validity(const std::string& variable);
    void VarAttrs(const std::string& variable);
    void CmdAttrs(const std::string& command);
    void MenuAttrs(const std::string& menu);
    void MethodAttrs(const std::string& method);
    VBool MethodValidity(const std::string& method);
    void RelationAttrs(const std::string& relation);
    void ArrayAttrs(const std::string& array);
    void CollectionAttrs(const std::string& collection);

private:
    std::unique_ptr<ref::ComponentModule> module_;
    std::unique_ptr<ref::HostModel> host_;
    std::unique_ptr<IDDDataModel, ref::Released<IDDDataModel>> dataModel_;
    std::unique_ptr<IKernelInformation, ref::Released<IKernelInformation>> kernelInfo_;
};

// The default component file next to the tool (as built), or "" to use the registry.
std::string DefaultComponentPath();

}  // namespace kvx::ddhost
