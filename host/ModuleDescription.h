// What a component module says about itself through one descriptive export, so that a host can
// show and use a module it has just loaded without knowing it in advance: its class identifiers,
// its version block, the configuration of a typical fitting and the variables whose values are
// secrets, and each variable's type. A plain, versioned structure of pointers into the module's static data; the host
// frees nothing in it and reads it only while the module is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/Com.h"

namespace kvx {

inline constexpr uint32_t kModuleDescriptionVersion = 1;
inline constexpr const char* kModuleDescriptionExport = "KvxModuleDescription";

struct ModuleVersionField {
    const char* key;
    const char* value;
};

// A variable's name and the type code its attributes give (the host's type codes: 0 float,
// 2 integer, 3 unsigned, 4 enumerated, 5 bit-enumerated, 6 index, 7 ASCII, 8 packed ASCII,
// 11 date), for checking values before any attribute is computed.
struct ModuleVariableType {
    const char* name;
    int32_t typeCode;
};

struct ModuleDescription {
    uint32_t version;  // kModuleDescriptionVersion
    const char* name;  // the module's registered name: the prefix of its ProgIDs
    Guid kernelInformationClass;
    Guid dataModelClass;
    Guid typeLibrary;
    uint16_t fileVersion[4];
    uint16_t productVersion[4];
    uint16_t language;
    uint16_t codePage;
    const ModuleVersionField* versionStrings;
    size_t versionStringCount;
    const char* defaultConfiguration;  // a configuration document (JSON) of a typical fitting
    const char* const* secretVariables;
    size_t secretVariableCount;
    const ModuleVariableType* variableTypes;  // every variable, in creation order
    size_t variableTypeCount;
};

using ModuleDescriptionFn = const ModuleDescription* (*)();

}  // namespace kvx
