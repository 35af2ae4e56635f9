// The reference host's menu and refresh-relation objects.
#include "refhost/PresentationObjects.h"

namespace kvx {

Ref<DDMenu> NewDDMenu() { return std::make_shared<ref::MenuObj>(); }
Ref<DDRefreshRelation> NewDDRefreshRelation() { return std::make_shared<ref::RelationObj>(); }

}  // namespace kvx
