// The data model class: Init members create the items, Compute members and ExecuteMethodBody
// pass their arguments unchanged to the dispatchers.
#include "frame/Component.h"
#include "catalogue/Dispatch.h"

namespace kvx::frame {

int32_t DDDataModel::QueryInterface(const Guid& iid, void** out) {
    if (out == nullptr) return kErrPointer;
    if (iid == kIID_IUnknown || iid == kIID_IDDDataModel) {
        *out = static_cast<IDDDataModel*>(this);
        AddRef();
        return kOk;
    }
    *out = nullptr;
    return kErrNoInterface;
}

Ref<CompilerAttrs> DDDataModel::GetCompilerAttrs() { return NewCompilerAttrs(); }

void DDDataModel::InitVariables(const ModelRef& model, const ListRef&, const ListRef&) { gen::InitVariables(*model); }
void DDDataModel::InitCommands(const ModelRef& model, const ListRef& commandList, const ListRef&) {
    gen::InitCommands(*model, *commandList);
}
void DDDataModel::InitCollections(const ModelRef& model, const ListRef&, const ListRef&) {
    gen::InitCollections(*model);
}
void DDDataModel::InitMenus(const ModelRef& model, const ListRef&, const ListRef&) { gen::InitMenus(*model); }
// The device has no edit displays.
void DDDataModel::InitEditDisplays(const ModelRef&, const ListRef&, const ListRef&) {}
void DDDataModel::InitMethods(const ModelRef& model, const ListRef&, const ListRef&) { gen::InitMethods(*model); }
void DDDataModel::InitRelations(const ModelRef& model, const ListRef&, const ListRef& relationList) {
    gen::InitRelations(*model, *relationList);
}
void DDDataModel::InitArrays(const ModelRef& model, const ListRef&, const ListRef&) { gen::InitArrays(*model); }

Ref<DDItemArray> DDDataModel::ComputeArrayAttrs(const KernelRef& kernel, const ModelRef& model,
                                                const std::string& name, Ref<DDItemArray>& obj) {
    return gen::ComputeArrayAttrs(*kernel, *model, name, obj);
}
Ref<DDHartCommand> DDDataModel::ComputeCmdAttrs(const KernelRef& kernel, const ModelRef& model,
                                                const std::string& name, Ref<DDHartCommand>& obj) {
    return gen::ComputeCmdAttrs(*kernel, *model, name, obj);
}
Ref<DDNamedCollection> DDDataModel::ComputeCollectionAttrs(const KernelRef& kernel, const ModelRef& model,
                                                           const std::string& name, Ref<DDNamedCollection>& obj) {
    return gen::ComputeCollectionAttrs(*kernel, *model, name, obj);
}
// The device has no edit displays, unit relations or write-as-one relations: these three
// answer with the object they are given.
Ref<DDItem> DDDataModel::ComputeEditDisplayAttrs(const KernelRef&, const ModelRef&, const std::string&,
                                                 Ref<DDItem>& obj) {
    return obj;
}
Ref<DDMenu> DDDataModel::ComputeMenuAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                          Ref<DDMenu>& obj) {
    return gen::ComputeMenuAttrs(*kernel, *model, name, obj);
}
Ref<DDMethod> DDDataModel::ComputeMethodAttrs(const KernelRef& kernel, const ModelRef& model,
                                              const std::string& name, Ref<DDMethod>& obj) {
    return gen::ComputeMethodAttrs(*kernel, *model, name, obj);
}
Ref<DDRefreshRelation> DDDataModel::ComputeRefreshSpecifier(const KernelRef& kernel, const ModelRef& model,
                                                            const std::string& name, Ref<DDRefreshRelation>& obj) {
    return gen::ComputeRefreshSpecifier(*kernel, *model, name, obj);
}
Ref<DDItem> DDDataModel::ComputeUnitSpecifier(const KernelRef&, const ModelRef&, const std::string&, Ref<DDItem>& obj) {
    return obj;
}
Ref<DDVariable> DDDataModel::ComputeVarAttrs(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                             Ref<DDVariable>& obj) {
    return gen::ComputeVarAttrs(*kernel, *model, name, obj);
}
Ref<DDItem> DDDataModel::ComputeWriteAsOneSpecifier(const KernelRef&, const ModelRef&, const std::string&,
                                                    Ref<DDItem>& obj) {
    return obj;
}
void DDDataModel::ExecuteMethodBody(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                    Ref<DDMethod>& obj, VBool& inAbort) {
    gen::ExecuteMethodBody(kernel, model, name, obj, inAbort);
}
VBool DDDataModel::ComputeMethodValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                         Ref<DDMethod>& obj) {
    return gen::ComputeMethodValidity(*kernel, *model, name, obj);
}
// The type is part of the whole attribute procedure.
Ref<DDVariable> DDDataModel::ComputeVarType(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                            Ref<DDVariable>& obj) {
    return ComputeVarAttrs(kernel, model, name, obj);
}
VBool DDDataModel::ComputeVarValidity(const KernelRef& kernel, const ModelRef& model, const std::string& name,
                                      Ref<DDVariable>& obj) {
    return gen::ComputeVarValidity(*kernel, *model, name, obj);
}

}  // namespace kvx::frame
