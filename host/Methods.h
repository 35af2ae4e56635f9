// Method objects of the host model: the method item and the context a body runs in.
#pragma once

#include "host/Model.h"

namespace kvx {

class DDMethod : public virtual DDItem {
public:
    virtual VBool Validity() const = 0;
};
class MethodContext {
public:
    virtual ~MethodContext() = default;
};

Ref<DDMethod> NewDDMethod();

}  // namespace kvx
