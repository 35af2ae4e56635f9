// Menu and refresh-relation procedures.
#include "generated/presentation/Catalogue.h"

namespace kvx::pres {

// Both procedures ignore every argument but the object and hand it back unchanged.
Ref<DDMenu> MenuProcedure(size_t, Kernel&, ComponentModel&, const Ref<DDMenu>& obj) { return obj; }
Ref<DDRefreshRelation> RelationProcedure(size_t, Kernel&, ComponentModel&, const Ref<DDRefreshRelation>& obj) {
    return obj;
}

}  // namespace kvx::pres
