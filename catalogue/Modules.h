// The I/O modules of the transmitter: the code the block table (HWBLOCKTABLEENTRY2 to
// HWBLOCKTABLEENTRY4, one slot each) holds for each, and the rules on which of them are fitted,
// whose texts are made from these codes.
#pragma once

#include <cstdint>

#include "catalogue/ComposedText.h"
#include "catalogue/Rules.h"

namespace kvx::modules {

// The module codes, in the order in which the rules on "any I/O module" compare them.
inline constexpr int16_t kCurrentOutput = 96;  // the second current output
inline constexpr int16_t kPulseFrequencyOutput = 68;
inline constexpr int16_t kStatusOutput = 72;  // status (relay) output
inline constexpr int16_t kStatusInput = 76;
inline constexpr int16_t kIoModules[] = {kCurrentOutput, kPulseFrequencyOutput, kStatusOutput, kStatusInput};

// "HWBLOCKTABLEENTRY<slot> == <code>" for each slot in the order given, joined by "or".
template <int16_t code, int... slots>
constexpr void WriteFittedIn(TextWriter& w) {
    std::string_view separator;
    ((w << separator << "HWBLOCKTABLEENTRY" << slots << " == " << code, separator = " or "), ...);
}

// "(HWBLOCKTABLEENTRY<slot> == <code> or ...)" for every I/O module code.
template <int slot>
constexpr void WriteAnyModuleIn(TextWriter& w) {
    std::string_view separator = "(";
    for (int16_t code : kIoModules) {
        w << separator << "HWBLOCKTABLEENTRY" << slot << " == " << code;
        separator = " or ";
    }
    w << ")";
}

// The module `code` sits in one of `slots`; they are read in this order.
template <int16_t code, int... slots>
inline constexpr Rule kFittedIn = kComposedText<WriteFittedIn<code, slots...>>.data();

// Slot `slot` holds one of the I/O modules.
template <int slot>
inline constexpr Rule kAnyModuleIn = kComposedText<WriteAnyModuleIn<slot>>.data();

inline constexpr Rule kSecondCurrentOutputFitted = kFittedIn<kCurrentOutput, 2, 3>;
inline constexpr Rule kPulseFrequencyOutputFitted = kFittedIn<kPulseFrequencyOutput, 2, 3>;
inline constexpr Rule kStatusOutputFitted = kFittedIn<kStatusOutput, 3>;
inline constexpr Rule kStatusInputFitted = kFittedIn<kStatusInput, 4>;

}  // namespace kvx::modules
