// Writing a picture object as a Windows bitmap file that any image viewer opens.
#pragma once

#include <string>

#include "host/Com.h"

namespace kvx::hostapp {

void WriteBmp(const std::string& path, const Picture& picture);

}  // namespace kvx::hostapp
