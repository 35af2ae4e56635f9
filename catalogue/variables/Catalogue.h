// The variable catalogue: every group of rows, in the order in which the variables are created
// and dispatched. The creation order is the dispatch order and the host sees it.
#pragma once

#include <array>
#include <span>

#include "catalogue/variables/Auxiliary.h"
#include "catalogue/variables/DisplayProcess.h"
#include "catalogue/variables/OutputsInputs.h"
#include "catalogue/variables/SensorAmpFilter.h"
#include "catalogue/variables/Standard.h"

namespace kvx::vars {

inline constexpr std::span<const VariableRow> kVariableGroups[] = {
    kStandardRows,     kAuxiliaryRows, kDisplayMeasRows, kPulseFreqStatusRows, kSupervisionUnitTotRows,
    kVersionRows,      kAmplifierRows, kServiceRows,     kSensorRows,          kProcessRows,
    kFilterRows,       kHartCommRows,  kCurrentOutputRows, kHeaderRows,
};

consteval size_t CountVariables() {
    size_t n = 0;
    for (auto g : kVariableGroups) n += g.size();
    return n;
}
inline constexpr size_t kVariableCount = CountVariables();
static_assert(kVariableCount == 406);

// Every row, flat, in creation order.
inline constexpr std::array<const VariableRow*, kVariableCount> kVariables = [] {
    std::array<const VariableRow*, kVariableCount> all{};
    size_t i = 0;
    for (auto g : kVariableGroups)
        for (const VariableRow& row : g) all[i++] = &row;
    return all;
}();

}  // namespace kvx::vars
