// Command, item-array and collection objects of the host model.
#pragma once

#include "host/Model.h"

namespace kvx {

class DDHartCommand : public virtual DDItem {};
class DDItemArray : public virtual DDItem {};
class DDNamedCollection : public virtual DDItem {};

Ref<DDHartCommand> NewDDHartCommand();
Ref<DDItemArray> NewDDItemArray();
Ref<DDNamedCollection> NewDDNamedCollection();

}  // namespace kvx
