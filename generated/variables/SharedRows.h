// Pieces that rows of every group share: the common class sets, the update-notice action list
// and the OFF/ON switch entries.
#pragma once

#include <cstdint>
#include <string_view>

#include "generated/variables/VariableRow.h"

namespace kvx::vars {

inline constexpr uint8_t kClass2[] = {2};
inline constexpr uint8_t kClass2And9[] = {2, 9};
inline constexpr std::string_view kGiveUpdateNotice[] = {"give_update_notice"};
inline constexpr Entry kOffOn[] = {E(0, "OFF"), E(1, "ON")};

}  // namespace kvx::vars
