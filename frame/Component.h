// The component's two creatable classes and the bookkeeping of live objects behind
// DllCanUnloadNow.
#pragma once

#include <atomic>

#include "host/Com.h"
#include "resources/TypeLibrary.h"

namespace kvx::frame {

// Objects of the component that are alive, plus server locks: the module may be unloaded when
// this is zero.
std::atomic<long>& LiveObjects();

// Reference counting shared by the component's objects.
template <class Interface>
class ComObject : public Interface {
public:
    // Each object counts itself alive from construction to destruction, so LiveObjects (plus any
    // server locks) stays non-zero while any object exists.
    ComObject() { ++LiveObjects(); }
    virtual ~ComObject() { --LiveObjects(); }
    // Copying is deleted because a copy would start its own count at 1 and share nothing with the
    // original.
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    // The count after the increment is returned.
    uint32_t AddRef() override { return ++refs_; }
    // The atomic decrement lets only one caller see zero and delete. The virtual destructor then
    // destroys the whole derived object. The result is kept in a local because members are gone
    // after delete this.
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    // The count starts at 1: whoever creates the object with new holds the first reference, and no
    // AddRef is needed.
    std::atomic<uint32_t> refs_{1};
};

// Who the device is. Every answer is a constant or comes from the component's own resources and
// file location.
class KernelInformation final : public ComObject<IKernelInformation> {
public:
    // Writes the found interface through out and returns an int32_t status.
    int32_t QueryInterface(const Guid& iid, void** out) override;
    Ref<Picture> ManufacturerIcon() override;
    std::string ManufacturerName() override;
    Ref<Picture> DeviceIcon() override;
    std::string DeviceName() override;
    std::string DeviceDescription() override;
    std::string ExternalHelpFile() override;
    // Standard entries are looked up by menu id, extension entries by index.
    std::string StdMenuEntry(int32_t menuId) override;
    std::string ExtMenuEntry(int32_t index) override;
    // The application id, name and description come back through the reference parameters.
    void GetExtMenuDescription(int32_t index, int32_t& applicationId, std::string& name,
                               std::string& description) override;
    std::string ServerPath() override;
    std::string ServerName() override;
    std::string GetLocalVersion() override;
};

// The device description: creates every item and hands each question to its dispatcher.
class DDDataModel final : public ComObject<IDDDataModel> {
public:
    int32_t QueryInterface(const Guid& iid, void** out) override;
    Ref<CompilerAttrs> GetCompilerAttrs() override;
    // Every Init member takes the same three arguments: the model and the command and relation
    // lists.
    void InitVariables(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    void InitCommands(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    void InitCollections(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    void InitMenus(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    void InitEditDisplays(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    void InitMethods(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    void InitRelations(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    void InitArrays(const ModelRef& model, const ListRef& commandList, const ListRef& relationList) override;
    // Every Compute member gets the item's name and its registered object as the in-out obj, and
    // returns a Ref of that same type.
    Ref<DDItemArray> ComputeArrayAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                       Ref<DDItemArray>& obj) override;
    Ref<DDHartCommand> ComputeCmdAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                       Ref<DDHartCommand>& obj) override;
    Ref<DDNamedCollection> ComputeCollectionAttrs(const KernelRef& kernel, const ModelRef& model,
                                                  const std::string& name, Ref<DDNamedCollection>& obj) override;
    Ref<DDItem> ComputeEditDisplayAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                        Ref<DDItem>& obj) override;
    Ref<DDMenu> ComputeMenuAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                 Ref<DDMenu>& obj) override;
    Ref<DDMethod> ComputeMethodAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                     Ref<DDMethod>& obj) override;
    Ref<DDRefreshRelation> ComputeRefreshSpecifier(const KernelRef& kernel, const ModelRef& model,
                                                   const std::string& name, Ref<DDRefreshRelation>& obj) override;
    Ref<DDItem> ComputeUnitSpecifier(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                     Ref<DDItem>& obj) override;
    Ref<DDVariable> ComputeVarAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                    Ref<DDVariable>& obj) override;
    Ref<DDItem> ComputeWriteAsOneSpecifier(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                           Ref<DDItem>& obj) override;
    // Reports through inAbort, a VBool, instead of a return value.
    void ExecuteMethodBody(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                           Ref<DDMethod>& obj, VBool& inAbort) override;
    VBool ComputeMethodValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                Ref<DDMethod>& obj) override;
    Ref<DDVariable> ComputeVarType(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                   Ref<DDVariable>& obj) override;
    VBool ComputeVarValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                             Ref<DDVariable>& obj) override;
};

}  // namespace kvx::frame
