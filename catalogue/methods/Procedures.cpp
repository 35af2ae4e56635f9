// Method attribute, validity and body procedures: small interpreters of the method rows.
#include "catalogue/methods/MethodFrame.h"

namespace kvx::meth {

namespace {

// The common method class defaults: every one of the eleven codes off, 0 to 10 in order.
void ApplyMethodClassDefaults(DDMethodClassSet& classes) {
    for (int32_t code = 0; code <= 10; ++code) classes.SetClass(code, kFalse);
}

}  // namespace

Ref<DDMethod> MethodAttributes(size_t index, Kernel&, ComponentModel&, const Ref<DDMethod>& obj) {
    const MethodRow& row = kMethods[index];
    obj->SetLabel(row.label);
    if (row.help.data() != nullptr) obj->SetHelp(row.help);
    if (row.classCode != kNoClass) {
        Ref<DDMethodClassSet> classes = obj->ClassSet();
        ApplyMethodClassDefaults(*classes);
        classes->SetClass(row.classCode, kTrue);
    }
    return obj;
}

// No method is conditional: the host's own validity stands.
void MethodValidity(size_t, Kernel&, ComponentModel&, const Ref<DDMethod>&) {}

void MethodBody(size_t index, const Ref<Kernel>& kernel, const Ref<ComponentModel>& model, const std::string& name,
                Ref<DDMethod>& obj, VBool& inAbort) {
    const MethodRow& row = kMethods[index];
    MethodFrame frame(row.locals, kernel, model, name, obj, inAbort);
    row.body(frame);
}

}  // namespace kvx::meth
