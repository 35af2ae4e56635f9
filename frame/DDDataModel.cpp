// The data model class: Init members create the items, Compute members and ExecuteMethodBody
// pass their arguments unchanged to the dispatchers.
#include "frame/Component.h"
#include "catalogue/Dispatch.h"

namespace kvx::frame {

// Answers QueryInterface for IUnknown and IDDDataModel only, handing out the IDDDataModel view
// with one added reference. The host calls the Init members to register items in the model, then
// the Compute members by item name, then ExecuteMethodBody to run a method. Each Init and Compute
// member forwards to the catalogue function of the same name, dereferencing the kernel and model
// references. ExecuteMethodBody passes those references as they are. Members for kinds the device
// lacks call nothing, and ComputeVarType reuses the full variable procedure.
int32_t DDDataModel::QueryInterface(const Guid& iid, void** out) {
    // A null out pointer is refused before anything is written, so the caller gets kErrPointer and
    // no reference.
    if (out == nullptr) return kErrPointer;
    // Both accepted ids yield the same pointer, the IDDDataModel view, so an IUnknown request and
    // an IDDDataModel request compare equal.
    if (iid == kIID_IUnknown || iid == kIID_IDDDataModel) {
        *out = static_cast<IDDDataModel*>(this);
        // The reference handed out belongs to the caller, who must Release it; returning kOk
        // without this AddRef would let the object go while still in use.
        AddRef();
        return kOk;
    }
    *out = nullptr;
    // A refused iid leaves out null and adds no reference, so a caller that ignores the result
    // cannot misuse a stale pointer.
    return kErrNoInterface;
}

// Each call builds a new attributes object through NewCompilerAttrs; nothing is cached between
// calls.
Ref<CompilerAttrs> DDDataModel::GetCompilerAttrs() { return NewCompilerAttrs(); }

void DDDataModel::InitVariables(const ModelRef& model, const ListRef&, const ListRef&) {
    catalogue::InitVariables(*model);
}
// This is the only Init member that uses the second list, the command list; every other member
// ignores it.
void DDDataModel::InitCommands(const ModelRef& model, const ListRef& commandList, const ListRef&) {
    catalogue::InitCommands(*model, *commandList);
}
void DDDataModel::InitCollections(const ModelRef& model, const ListRef&, const ListRef&) {
    catalogue::InitCollections(*model);
}
void DDDataModel::InitMenus(const ModelRef& model, const ListRef&, const ListRef&) { catalogue::InitMenus(*model); }
// The device has no edit displays.
void DDDataModel::InitEditDisplays(const ModelRef&, const ListRef&, const ListRef&) {}
void DDDataModel::InitMethods(const ModelRef& model, const ListRef&, const ListRef&) { catalogue::InitMethods(*model); }
// This member reads the third argument, the relation list, not the second; swapping them would
// hand the dispatcher the command list.
void DDDataModel::InitRelations(const ModelRef& model, const ListRef&, const ListRef& relationList) {
    catalogue::InitRelations(*model, *relationList);
}
void DDDataModel::InitArrays(const ModelRef& model, const ListRef&, const ListRef&) { catalogue::InitArrays(*model); }

// The object goes by reference, so the catalogue function sees the caller's own Ref, and its
// return value is passed back unchanged.
Ref<DDItemArray> DDDataModel::ComputeArrayAttrs(const KernelRef& kernel, const ModelRef& model,
                                                const std::string& name, Ref<DDItemArray>& obj) {
    return catalogue::ComputeArrayAttrs(*kernel, *model, name, obj);
}
Ref<DDHartCommand> DDDataModel::ComputeCmdAttrs(const KernelRef& kernel, const ModelRef& model,
                                                const std::string& name, Ref<DDHartCommand>& obj) {
    return catalogue::ComputeCmdAttrs(*kernel, *model, name, obj);
}
Ref<DDNamedCollection> DDDataModel::ComputeCollectionAttrs(const KernelRef& kernel, const ModelRef& model,
                                                           const std::string& name, Ref<DDNamedCollection>& obj) {
    return catalogue::ComputeCollectionAttrs(*kernel, *model, name, obj);
}
// The device has no edit displays, unit relations or write-as-one relations: these three
// answer with the object they are given.
Ref<DDItem> DDDataModel::ComputeEditDisplayAttrs(const KernelRef&, const ModelRef&, const std::string&,
                                                 Ref<DDItem>& obj) {
    return obj;
}
Ref<DDMenu> DDDataModel::ComputeMenuAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                          Ref<DDMenu>& obj) {
    return catalogue::ComputeMenuAttrs(*kernel, *model, name, obj);
}
Ref<DDMethod> DDDataModel::ComputeMethodAttrs(const KernelRef& kernel, const ModelRef& model,
                                              const std::string& name, Ref<DDMethod>& obj) {
    return catalogue::ComputeMethodAttrs(*kernel, *model, name, obj);
}
Ref<DDRefreshRelation> DDDataModel::ComputeRefreshSpecifier(const KernelRef& kernel, const ModelRef& model,
                                                            const std::string& name, Ref<DDRefreshRelation>& obj) {
    return catalogue::ComputeRefreshSpecifier(*kernel, *model, name, obj);
}
Ref<DDItem> DDDataModel::ComputeUnitSpecifier(const KernelRef&, const ModelRef&, const std::string&, Ref<DDItem>& obj) {
    return obj;
}
Ref<DDVariable> DDDataModel::ComputeVarAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                             Ref<DDVariable>& obj) {
    return catalogue::ComputeVarAttrs(*kernel, *model, name, obj);
}
Ref<DDItem> DDDataModel::ComputeWriteAsOneSpecifier(const KernelRef&, const ModelRef&, const std::string&,
                                                    Ref<DDItem>& obj) {
    return obj;
}
void DDDataModel::ExecuteMethodBody(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                    Ref<DDMethod>& obj, VBool& inAbort) {
    // Unlike the Compute members, the kernel and model references are passed without
    // dereferencing, and inAbort is passed by reference together with the method object.
    catalogue::ExecuteMethodBody(kernel, model, name, obj, inAbort);
}
VBool DDDataModel::ComputeMethodValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                         Ref<DDMethod>& obj) {
    // The validity comes straight from the catalogue; this member adds no default of its own.
    return catalogue::ComputeMethodValidity(*kernel, *model, name, obj);
}
// The type is part of the whole attribute procedure.
Ref<DDVariable> DDDataModel::ComputeVarType(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                            Ref<DDVariable>& obj) {
    // The whole variable attribute computation runs, so the object receives every attribute and
    // not only its type; a change to ComputeVarAttrs changes this member too.
    return ComputeVarAttrs(kernel, model, name, obj);
}
VBool DDDataModel::ComputeVarValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                      Ref<DDVariable>& obj) {
    return catalogue::ComputeVarValidity(*kernel, *model, name, obj);
}

}  // namespace kvx::frame
