// Command, item-array and collection procedures.
#include "generated/commands/Catalogue.h"

namespace kvx::cmds {

// All three ignore the position, kernel and model and return the object they were given, so a call
// leaves the item unchanged.
Ref<DDHartCommand> CommandProcedure(size_t, Kernel&, ComponentModel&, const Ref<DDHartCommand>& obj) { return obj; }
Ref<DDItemArray> ArrayProcedure(size_t, Kernel&, ComponentModel&, const Ref<DDItemArray>& obj) { return obj; }
Ref<DDNamedCollection> CollectionProcedure(size_t, Kernel&, ComponentModel&, const Ref<DDNamedCollection>& obj) {
    return obj;
}

}  // namespace kvx::cmds
