// Writing a picture object as a Windows bitmap file that any image viewer opens.
#pragma once

#include <string>

#include "host/Com.h"

namespace kvx::hostapp {

// The bytes of the bitmap file.
std::string Bmp(const Picture& picture);

}  // namespace kvx::hostapp
