// Creation routines and dispatchers. Items are created, entered in the lists and dispatched in
// the order of their catalogue rows; that order is what the host sees.
#include "catalogue/Dispatch.h"

#include <bit>

#include "catalogue/NameIndex.h"
#include "catalogue/commands/Catalogue.h"
#include "catalogue/methods/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "catalogue/variables/VariableProcedures.h"

namespace kvx::catalogue {

namespace {

// Each index is built at compile time from one catalogue's name list. find returns the row
// position, which selects the row's procedure below, or kNotFound.
constexpr NameIndex kVariableIndex(vars::kVariableNames);
constexpr NameIndex kCommandIndex(cmds::kCommandNames);
constexpr NameIndex kArrayIndex(cmds::kArrayNames);
constexpr NameIndex kCollectionIndex(cmds::kCollectionNames);
constexpr NameIndex kMenuIndex(pres::kMenuNames);
constexpr NameIndex kRelationIndex(pres::kRelationNames);
constexpr NameIndex kMethodIndex(meth::kMethodNames);

// Creates one item: a new object and ItemId, Define, (the list entry), SetId, Items.Add.
template <class T>
void CreateItem(ComponentModel& model, const Ref<T>& item, std::string_view name, int32_t kind,
                ItemRefList* list = nullptr) {
    // The id gets its name and kind before it enters the list and is attached to the item. Adding
    // to the model's Items comes last.
    Ref<ItemId> id = NewItemId();
    id->Define(name, kind);
    // Only commands and relations pass a list here; each entry is added with two zero arguments.
    if (list != nullptr) list->Add(id, 0, 0);
    item->SetId(id);
    model.Items()->Add(item->AsItem());
}

template <class Names, class Factory>
void CreateAll(ComponentModel& model, const Names& names, int32_t kind, Factory make, ItemRefList* list = nullptr) {
    // Items are created in name-list order, so the model's order is the catalogue's row order.
    for (std::string_view name : names) CreateItem(model, make(), name, kind, list);
}

}  // namespace

void InitVariables(ComponentModel& model) { CreateAll(model, vars::kVariableNames, kVariable, NewDDVariable); }
void InitCommands(ComponentModel& model, ItemRefList& commandList) {
    CreateAll(model, cmds::kCommandNames, kCommand, NewDDHartCommand, &commandList);
}
void InitCollections(ComponentModel& model) {
    CreateAll(model, cmds::kCollectionNames, kCollection, NewDDNamedCollection);
}
void InitMenus(ComponentModel& model) { CreateAll(model, pres::kMenuNames, kMenu, NewDDMenu); }
void InitMethods(ComponentModel& model) { CreateAll(model, meth::kMethodNames, kMethod, NewDDMethod); }
void InitRelations(ComponentModel& model, ItemRefList& relationList) {
    CreateAll(model, pres::kRelationNames, kRelation, NewDDRefreshRelation, &relationList);
}
void InitArrays(ComponentModel& model) { CreateAll(model, cmds::kArrayNames, kItemArray, NewDDItemArray); }

// For an unknown name, obj is returned untouched. Otherwise the procedure's result replaces obj
// through the reference and is also returned.
Ref<DDVariable> ComputeVarAttrs(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDVariable>& obj) {
    int i = kVariableIndex.find(name);
    if (i != kNotFound) obj = vars::ComputeAttributes(*vars::kVariables[static_cast<size_t>(i)], kernel, model, obj);
    return obj;
}

// Validity is applied to *obj in place. The result is read from obj whether or not the name was
// found.
VBool ComputeVarValidity(Kernel& kernel, ComponentModel&, const std::string& name, Ref<DDVariable>& obj) {
    int i = kVariableIndex.find(name);
    if (i != kNotFound) vars::ApplyValidity(*vars::kVariables[static_cast<size_t>(i)], kernel, *obj);
    return obj->Validity();
}

Ref<DDHartCommand> ComputeCmdAttrs(Kernel& kernel, ComponentModel& model, const std::string& name,
                                   Ref<DDHartCommand>& obj) {
    int i = kCommandIndex.find(name);
    if (i != kNotFound) obj = cmds::CommandProcedure(static_cast<size_t>(i), kernel, model, obj);
    return obj;
}

Ref<DDItemArray> ComputeArrayAttrs(Kernel& kernel, ComponentModel& model, const std::string& name,
                                   Ref<DDItemArray>& obj) {
    int i = kArrayIndex.find(name);
    if (i != kNotFound) obj = cmds::ArrayProcedure(static_cast<size_t>(i), kernel, model, obj);
    return obj;
}

Ref<DDNamedCollection> ComputeCollectionAttrs(Kernel& kernel, ComponentModel& model, const std::string& name,
                                              Ref<DDNamedCollection>& obj) {
    int i = kCollectionIndex.find(name);
    if (i != kNotFound) obj = cmds::CollectionProcedure(static_cast<size_t>(i), kernel, model, obj);
    return obj;
}

Ref<DDMenu> ComputeMenuAttrs(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDMenu>& obj) {
    int i = kMenuIndex.find(name);
    if (i != kNotFound) obj = pres::MenuProcedure(static_cast<size_t>(i), kernel, model, obj);
    return obj;
}

Ref<DDRefreshRelation> ComputeRefreshSpecifier(Kernel& kernel, ComponentModel& model, const std::string& name,
                                               Ref<DDRefreshRelation>& obj) {
    int i = kRelationIndex.find(name);
    if (i != kNotFound) obj = pres::RelationProcedure(static_cast<size_t>(i), kernel, model, obj);
    return obj;
}

Ref<DDMethod> ComputeMethodAttrs(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDMethod>& obj) {
    int i = kMethodIndex.find(name);
    if (i != kNotFound) obj = meth::MethodAttributes(static_cast<size_t>(i), kernel, model, obj);
    return obj;
}

// MethodValidity's effect is read back through obj's Validity, as for variables.
VBool ComputeMethodValidity(Kernel& kernel, ComponentModel& model, const std::string& name, Ref<DDMethod>& obj) {
    int i = kMethodIndex.find(name);
    if (i != kNotFound) meth::MethodValidity(static_cast<size_t>(i), kernel, model, obj);
    return obj->Validity();
}

// An unknown name runs nothing and leaves inAbort as it was.
void ExecuteMethodBody(const Ref<Kernel>& kernel, const Ref<ComponentModel>& model, const std::string& name,
                       Ref<DDMethod>& obj, VBool& inAbort) {
    int i = kMethodIndex.find(name);
    if (i != kNotFound) meth::MethodBody(static_cast<size_t>(i), kernel, model, name, obj, inAbort);
}

// Tests whether the exponent field in the high 32 bits is all ones. For 1.0 the high word is
// 0x3FF00000, which differs from the mask, so the result is false.
VBool IsNaN(double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    return toVBool((static_cast<uint32_t>(bits >> 32) & 0x7FF00000u) == 0x7FF00000u);
}

// Picks the index for the item kind. Kinds without a catalogue give kNotFound.
int IndexOf(int32_t kind, std::string_view name) {
    switch (kind) {
    case kVariable: return kVariableIndex.find(name);
    case kCommand: return kCommandIndex.find(name);
    case kMenu: return kMenuIndex.find(name);
    case kMethod: return kMethodIndex.find(name);
    case kRelation: return kRelationIndex.find(name);
    case kItemArray: return kArrayIndex.find(name);
    case kCollection: return kCollectionIndex.find(name);
    default: return kNotFound;
    }
}

}  // namespace kvx::catalogue
