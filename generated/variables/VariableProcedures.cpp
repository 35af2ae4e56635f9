// Interpreters of variable rows.
#include "generated/variables/VariableProcedures.h"

namespace kvx::vars {

void ApplyValidity(const VariableRow& row, Kernel& kernel, DDVariable& var) {
    switch (row.validity.shape()) {
    case Rule::Shape::None: return;
    case Rule::Shape::True: var.SetValidity(kTrue); return;
    case Rule::Shape::Expression:
    case Rule::Shape::Guarded:
        // Valid while the rule is being evaluated: a failing read leaves the variable valid.
        var.SetValidity(kTrue);
        var.SetValidity(toVBool(row.validity.holds(kernel)));
        return;
    }
}

Ref<DDVariable> ComputeAttributes(const VariableRow& row, Kernel& kernel, ComponentModel&,
                                  const Ref<DDVariable>& var) {
    ApplyValidity(row, kernel, *var);
    return var;
}

}  // namespace kvx::vars
