// Pieces that rows of every group share: the common class sets, the update-notice action list
// and the OFF/ON switch entries.
#pragma once

#include <cstdint>
#include <string_view>

#include "catalogue/variables/VariableRow.h"

namespace kvx::vars {

// Variable class codes, named for what they mark in this catalogue. Codes 4 and 8 are set on a few
// standard and block-table variables only and keep their numbers.
inline constexpr uint8_t kDeviceClass = 2;       // a parameter of the transmitter itself
inline constexpr uint8_t kHartClass = 7;         // the protocol's own: identity, polling address, status, response
inline constexpr uint8_t kDynamicClass = 9;      // changes by itself: measured, actual and status values
inline constexpr uint8_t kDiagnosticClass = 10;  // status and response bytes
inline constexpr uint8_t kLocalClass = 12;       // held by the host alone, never read from the device

// Class sets, each in the order in which its classes are set (the host sees that order).
inline constexpr uint8_t kDeviceParameter[] = {kDeviceClass};
inline constexpr uint8_t kDynamicDeviceValue[] = {kDeviceClass, kDynamicClass};
inline constexpr uint8_t kHostOnly[] = {kLocalClass};
inline constexpr uint8_t kClass8[] = {8};
inline constexpr std::string_view kGiveUpdateNotice[] = {"give_update_notice"};
inline constexpr Entry kOffOn[] = {E(0, "OFF"), E(1, "ON")};

}  // namespace kvx::vars
