// Menu and refresh-relation objects of the host model.
#pragma once

#include "host/Model.h"

namespace kvx {

class DDMenu : public virtual DDItem {};
class DDRefreshRelation : public virtual DDItem {};

Ref<DDMenu> NewDDMenu();
Ref<DDRefreshRelation> NewDDRefreshRelation();

}  // namespace kvx
