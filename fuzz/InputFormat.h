// The fuzzer's input format, shared by the target and the seed-corpus generator: which data-model
// member a member byte selects.
#pragma once

#include <cstdint>

namespace kvx::fuzz {

// Members in the order of the fuzzer's member byte.
enum Member : uint8_t {
    kVarAttrs,
    kVarType,
    kVarValidity,
    kCmdAttrs,
    kArrayAttrs,
    kCollectionAttrs,
    kMenuAttrs,
    kRelationAttrs,
    kMethodAttrs,
    kMethodValidity,
    kEditDisplayAttrs,
    kUnitSpecifier,
    kWriteAsOneSpecifier,
    kMemberCount
};

}  // namespace kvx::fuzz
