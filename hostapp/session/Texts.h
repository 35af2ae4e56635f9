// The host's own texts in the languages it speaks, for the layers above the library.
#pragma once

#include "refhost/model/Texts.h"

namespace kvx::hostapp {

using ref::HostText;
using ref::Say;

}  // namespace kvx::hostapp
