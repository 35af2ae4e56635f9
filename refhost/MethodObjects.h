// The reference host's method objects and method contexts.
#pragma once

#include "refhost/Objects.h"

namespace kvx::ref {

class MethodObj final : public DDMethod, public ItemCommon {
public:
    MethodObj() : ItemCommon("DDMethod") {}
    VBool Validity() const override { return validity ? kTrue : kFalse; }
    bool validity = true;
};

class HostModel;

// The context in which the method `name` runs on `host`.
Ref<MethodContext> MakeMethodContext(HostModel& host, const Ref<DDMethod>& method, std::string_view name);

}  // namespace kvx::ref
