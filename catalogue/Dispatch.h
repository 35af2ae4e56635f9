// Creation routines and dispatchers: one creation routine per item kind, and per question one
// dispatcher that finds the item's procedure by its exact name.
#pragma once

#include <string>

#include "host/Com.h"

namespace kvx::catalogue {

void InitVariables(ComponentModel& model);
void InitCommands(ComponentModel& model, ItemRefList& commandList);
void InitCollections(ComponentModel& model);
void InitMenus(ComponentModel& model);
void InitMethods(ComponentModel& model);
void InitRelations(ComponentModel& model, ItemRefList& relationList);
void InitArrays(ComponentModel& model);

// Each dispatcher stores the procedure's result back into `obj` and returns it; an unknown name
// leaves `obj` as it was.
Ref<DDVariable> ComputeVarAttrs(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDVariable>& obj);
VBool ComputeVarValidity(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDVariable>& obj);
Ref<DDHartCommand> ComputeCmdAttrs(Kernel& kernel, ComponentModel& model, const std::string& name,
                                   Ref<DDHartCommand>& obj);
Ref<DDItemArray> ComputeArrayAttrs(Kernel& kernel, ComponentModel& model, const std::string& name,
                                   Ref<DDItemArray>& obj);
Ref<DDNamedCollection> ComputeCollectionAttrs(Kernel& kernel, ComponentModel& model, const std::string& name,
                                              Ref<DDNamedCollection>& obj);
Ref<DDMenu> ComputeMenuAttrs(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDMenu>& obj);
Ref<DDRefreshRelation> ComputeRefreshSpecifier(Kernel& kernel, ComponentModel& model, const std::string& name,
                                               Ref<DDRefreshRelation>& obj);
Ref<DDMethod> ComputeMethodAttrs(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDMethod>& obj);
VBool ComputeMethodValidity(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDMethod>& obj);
void ExecuteMethodBody(const Ref<Kernel>& kernel, const Ref<ComponentModel>& model, const std::string& name,
                       Ref<DDMethod>& obj, VBool& inAbort);

// True (-1) when all eleven exponent bits of x are set: NaNs and both infinities.
VBool IsNaN(double x);

// Position of a name in its kind's creation order, or -1 (for tests and benchmarks).
int IndexOf(int32_t kind, std::string_view name);

}  // namespace kvx::catalogue
