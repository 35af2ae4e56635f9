// The shape of one variable of the catalogue. Each variable is one constexpr row; small
// interpreters (VariableProcedures.cpp) turn a row into the host calls of its attribute
// procedure. Texts are stored as the host receives them, or as the English part of an entry
// whose stored multi-language text lives once in StoredTexts.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/variables/StoredTexts.h"
#include "catalogue/Rules.h"

namespace kvx::vars {

// A text that was never assigned is a default string_view (null data); "" is the empty text.
inline constexpr std::string_view kNoText{};

enum class Type : uint8_t {
    Float = 0, Int = 2, Uint = 3, Enum = 4, BitEnum = 5, Index = 6, Ascii = 7, Packed = 8, Date = 11,
};

enum class Handling : uint8_t {
    Host,          // neither handling routine is called
    R, W, RW,      // defaults cleared, then read and/or write
    RWWhile,       // defaults cleared, then read+write while `handlingRule` holds, else read alone
    HeaderStatus,  // header_status: one flag chosen by header_state while no communication error
};

// One enumeration entry (or one unit of a unit table).
struct Entry {
    enum class Form : uint8_t { Full, EnglishPart };
    int32_t value = 0;
    std::string_view text;  // the stored text (Full) or the English part, sent as "|en|" + text
    Form form = Form::Full;
    std::string_view help = "";
    Rule only;  // a conditional entry is added only while this holds; no rule = always
};

// An entry given by the English part of its description: the stored multi-language text when
// the table of stored entry texts has one, otherwise "|en|" and the English part.
consteval Entry E(int32_t value, const char* english, Rule only = {}) {
    std::string_view stored = StoredEntryText(english);
    if (stored.data() != nullptr) return Entry{value, stored, Entry::Form::Full, "", only};
    return Entry{value, english, Entry::Form::EnglishPart, "", only};
}
// An entry of a list marked "English only": always "|en|" and the English part.
consteval Entry EN(int32_t value, const char* english, Rule only = {}) {
    return Entry{value, english, Entry::Form::EnglishPart, "", only};
}
// An entry given by its whole stored text (and help).
consteval Entry T(int32_t value, const char* text, const char* help = "") {
    return Entry{value, text, Entry::Form::Full, help, {}};
}

// Status-class codes of bit entries.
enum StatusClass : uint8_t {
    HARDWARE = 0, SOFTWARE = 1, PROCESS = 2, MISC = 5, EVENT = 6, STATE = 7, CORRECTABLE = 9,
    MORE = 13, IGNORE_IN_TEMPORARY_MASTER = 15,
};

struct OutputStatus {
    int16_t kind;  // 0 dynamic variable, 2 analog output
    bool manual;
    bool bad;
};

struct Bit {
    int32_t value;
    std::string_view text;
    std::span<const uint8_t> classes;         // status classes in the order set
    std::span<const OutputStatus> outputs{};  // output statuses in list order
};

// A unit table chosen by the current value of one unit variable.
struct UnitTable {
    std::string_view variable;
    std::span<const Entry> units;  // ascending values
};

struct UnitBranch {
    int16_t when;             // value of the assignment variable
    const UnitTable* table;   // nullptr: the empty unit is assigned again
};

// A conditional unit: the empty unit first, then (while `module` holds) either the one table,
// or the table of the first branch whose value equals the assignment variable's.
struct UnitRule {
    const UnitTable* table = nullptr;
    std::string_view assign{};
    std::span<const UnitBranch> branches{};
    Rule module{};
};

struct Bound {
    enum class Kind : uint8_t { None, Integer, Real, Computed } kind = Kind::None;
    double value = 0;           // the constant, or the factor of `variable`
    std::string_view variable;  // Computed: factor times this variable's current value
};
constexpr Bound I(int64_t v) { return Bound{Bound::Kind::Integer, static_cast<double>(v), {}}; }
constexpr Bound R(double v) { return Bound{Bound::Kind::Real, v, {}}; }
constexpr Bound Times(double factor, std::string_view var) { return Bound{Bound::Kind::Computed, factor, var}; }

using Names = std::span<const std::string_view>;

struct Actions {
    Names preEdit{};
    Names postEdit{};
    Names postRead{};
    Names postWrite{};
};

// The order in which a procedure makes its steps after validity, one letter per step:
// C classes, L label, P help, H handling, U unit, A actions, T type descriptor.
inline constexpr std::string_view kDeviceOrder = "CLPHUAT";
inline constexpr std::string_view kStandardOrder = "HLCPAUT";

struct VariableRow {
    std::string_view name;
    Rule validity{};
    std::string_view order = kDeviceOrder;
    std::span<const uint8_t> classes{};
    std::string_view label = kNoText;
    std::string_view help = kNoText;
    Handling handling = Handling::RW;
    Rule handlingRule{};
    std::string_view unit = kNoText;    // a constant unit
    const UnitRule* unitRule = nullptr;  // a conditional unit
    Actions actions{};
    // Type descriptor.
    Type type = Type::Float;
    int16_t size = 0;  // 0: Size is not set
    std::string_view display = kNoText;
    std::string_view edit = kNoText;
    Bound min{};
    Bound max{};
    double scaling = 1;  // a factor other than 1 is set after the bounds
    int32_t maxEnum = 0;
    std::span<const Entry> entries{};
    std::string_view copyFrom = kNoText;  // entries whose descriptions are copied from a code table
    std::span<const Bit> bits{};
    bool bitStatus = true;                   // false: bits carry no status set (device_flags)
    std::string_view indexArray = kNoText;  // index variables: the item array they select in
};

}  // namespace kvx::vars
