// The reference host's method objects and method contexts.
#include "refhost/MethodObjects.h"

#include "refhost/HostModel.h"

namespace kvx::ref {

Ref<MethodContext> MakeMethodContext(HostModel&, const Ref<DDMethod>&, std::string_view) { return nullptr; }

}  // namespace kvx::ref

namespace kvx {

Ref<DDMethod> NewDDMethod() { return std::make_shared<ref::MethodObj>(); }

}  // namespace kvx
