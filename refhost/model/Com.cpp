// The text form of a class identifier (Guid, declared in host/Com.h), built into the reference host.
#include "host/Com.h"

#include <cstdio>

namespace kvx {

std::string Guid::ToString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, d4[0], d4[1],
                  d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
    return buf;
}

}  // namespace kvx
