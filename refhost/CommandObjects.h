// The reference host's command, item-array and collection objects.
#pragma once

#include "refhost/Objects.h"

namespace kvx::ref {

class CommandObj final : public DDHartCommand, public ItemCommon {
public:
    CommandObj() : ItemCommon("DDHartCommand") {}
};

class ItemArrayObj final : public DDItemArray, public ItemCommon {
public:
    ItemArrayObj() : ItemCommon("DDItemArray") {}
};

class CollectionObj final : public DDNamedCollection, public ItemCommon {
public:
    CollectionObj() : ItemCommon("DDNamedCollection") {}
};

// The kernel's element and member lookups: the registered item the element or member refers
// to, or null when there is none.
Ref<DDItem> FindArrayElement(ItemCollectionObj& items, DDItemArray& array, const Variant& index);
Ref<DDItem> FindCollectionMember(ItemCollectionObj& items, DDNamedCollection& collection, std::string_view member);

}  // namespace kvx::ref
