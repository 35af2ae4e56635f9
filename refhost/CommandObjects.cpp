// The reference host's command, item-array and collection objects.
#include "refhost/CommandObjects.h"

namespace kvx::ref {

Ref<DDItem> FindArrayElement(ItemCollectionObj&, DDItemArray&, const Variant&) { return nullptr; }
Ref<DDItem> FindCollectionMember(ItemCollectionObj&, DDNamedCollection&, std::string_view) { return nullptr; }

}  // namespace kvx::ref

namespace kvx {

Ref<DDHartCommand> NewDDHartCommand() { return std::make_shared<ref::CommandObj>(); }
Ref<DDItemArray> NewDDItemArray() { return std::make_shared<ref::ItemArrayObj>(); }
Ref<DDNamedCollection> NewDDNamedCollection() { return std::make_shared<ref::CollectionObj>(); }

}  // namespace kvx
