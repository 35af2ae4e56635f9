// The reference host's menu and refresh-relation objects.
#pragma once

#include "refhost/Objects.h"

namespace kvx::ref {

class MenuObj final : public DDMenu, public ItemCommon {
public:
    MenuObj() : ItemCommon("DDMenu") {}
};

class RelationObj final : public DDRefreshRelation, public ItemCommon {
public:
    RelationObj() : ItemCommon("DDRefreshRelation") {}
};

}  // namespace kvx::ref
