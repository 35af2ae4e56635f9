// Method attribute, validity and body procedures.
#include "generated/methods/Catalogue.h"

namespace kvx::meth {

Ref<DDMethod> MethodAttributes(size_t, Kernel&, ComponentModel&, const Ref<DDMethod>& obj) { return obj; }
void MethodValidity(size_t, Kernel&, ComponentModel&, const Ref<DDMethod>&) {}
void MethodBody(size_t, const Ref<Kernel>&, const Ref<ComponentModel>&, const std::string&, Ref<DDMethod>&, VBool&) {}

}  // namespace kvx::meth
