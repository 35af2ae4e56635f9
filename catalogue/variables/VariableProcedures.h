// The interpreters that turn a variable's catalogue row into the host calls of its attribute
// and validity procedures.
#pragma once

#include <array>
#include <string_view>

#include "catalogue/variables/Catalogue.h"
#include "host/Variables.h"

namespace kvx::vars {

// Variable names in creation order, taken from the rows.
inline constexpr std::array<std::string_view, kVariableCount> kVariableNames = [] {
    std::array<std::string_view, kVariableCount> names{};
    for (size_t i = 0; i < kVariableCount; ++i) names[i] = kVariables[i]->name;
    return names;
}();

// The validity rule: nothing for no statement; true; or true, then the rule's result.
void ApplyValidity(const VariableRow& row, Kernel& kernel, DDVariable& var);

// Clears the class codes 0 to 12, in that order.
void ApplyClassDefaults(Kernel& kernel, ComponentModel& model, DDVarClassSet& classes);

// Clears the write flag, then the read flag.
void ApplyHandlingDefaults(Kernel& kernel, ComponentModel& model, DDVariable& var);

// The whole attribute procedure of the variable: validity first, then the row's steps in the
// order its `order` letters give.
Ref<DDVariable> ComputeAttributes(const VariableRow& row, Kernel& kernel, ComponentModel& model,
                                  const Ref<DDVariable>& var);

}  // namespace kvx::vars
