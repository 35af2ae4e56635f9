// Shift operators of the description language on 8-, 16- and 32-bit values. Both shifts are
// logical: a negative value is shifted as its bit pattern. A count of 0 returns the value as it
// is; a negative count shifts the other way; counts beyond the width give a zero of the value's
// type. Any other value type raises 0x80070057 "wrong data type".
#pragma once

#include <cstdint>

#include "host/Variant.h"

namespace kvx::catalogue {

Variant RShift(const Variant& value, int32_t count);
Variant LShift(const Variant& value, int32_t count);

}  // namespace kvx::catalogue
