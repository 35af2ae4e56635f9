// The shapes of the command, item-array and collection catalogues. Each item is one constexpr
// row; the interpreters in Procedures.cpp turn a row into the host calls of its procedure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/Model.h"

namespace kvx::cmds {

// A text that is never assigned (a default string_view); "" is the empty text.
inline constexpr std::string_view kNoText{};

// ---------------------------------------------------------------------------------------------
// Source positions of references.
//
// A reference that goes through an item array or a collection carries the position at which it
// stands in a description source file; when it finds nothing, the host's diagnostics log receives
// the position followed by the reason:
//     <file> ":" <line, right-aligned in 4> "," <column, right-aligned in 3> <reason>
// for instance "...UNIV5.DDL: 694, 94: reference evaluates to Nothing". The file paths are kept
// exactly as the description compiler wrote them into its messages, every backslash doubled.

struct SourcePosition {
    std::string_view file;
    int16_t line = 0;
    int16_t column = 0;
};

// The universal commands' description file.
inline constexpr std::string_view kUniversalSource = "00\\\\02\\\\0501\\\\UNIV5.DDL";
// The device's own description file: manufacturer 0x11, device type 0x50, device revision 04,
// description revision 01.
inline constexpr std::string_view kDeviceSource = "11\\\\50\\\\0401\\\\CORVEX80.DDL";

inline constexpr std::string_view kEvaluatesToNothing = ": reference evaluates to Nothing";
inline constexpr std::string_view kMustBeVariable = ": reference must evaluate to variable";

// ---------------------------------------------------------------------------------------------
// Commands.

// One field of a request or reply.
struct Field {
    enum class Kind : uint8_t {
        Constant,          // `value`
        Variable,          // the variable `item`, with `mask` and qualifiers
        ArrayElement,      // item array `item`, element selected by the variable `selector`
        CollectionMember,  // item array `item`, fixed element `value`, its collection's member `selector`
    };
    Kind kind = Kind::Variable;
    int16_t value = 0;
    std::string_view item;
    std::string_view selector;
    int32_t mask = 0;
    bool info = false;
    bool index = false;
    SourcePosition at{};
};

constexpr Field Const(int16_t value) { return {.kind = Field::Kind::Constant, .value = value}; }
constexpr Field Var(std::string_view variable, int32_t mask = 0) { return {.item = variable, .mask = mask}; }
constexpr Field Info(std::string_view variable) { return {.item = variable, .info = true}; }
constexpr Field InfoIndex(std::string_view variable) { return {.item = variable, .info = true, .index = true}; }
// array[indexVariable]
constexpr Field Element(std::string_view array, std::string_view indexVariable, SourcePosition at) {
    return {.kind = Field::Kind::ArrayElement, .item = array, .selector = indexVariable, .at = at};
}
// array[element].member
constexpr Field Member(std::string_view array, int16_t element, std::string_view member, SourcePosition at) {
    return {.kind = Field::Kind::CollectionMember, .value = element, .item = array, .selector = member, .at = at};
}

// The reply fields listed in a transaction follow the status pair that begins every reply.
struct Transaction {
    int32_t number;
    std::span<const Field> request;
    std::span<const Field> reply;
};

enum class Op : int32_t { Read = 0, Write = 1, Command = 2 };

// Response-code classes.
enum ResponseClass : int32_t {
    kSuccess = 0,
    kWarning = 2,
    kDataEntryError = 3,
    kModeError = 4,
    kMiscError = 6,
};

// Codes 6 and 8 have different texts in different commands; each command names the group whose
// texts it carries.
enum CodeTexts : uint8_t {
    kStandard = 1,          // universal and common-practice commands: code 6 "Field device specific error"
    kReadPv = 2,            // command 2: code 6 as kStandard, code 8 "Update fail"
    kAdditionalStatus = 4,  // command 48: code 6 as kStandard, code 8 "Update In progress"
    kParameterAccess = 8,   // commands 174 to 181: code 6 "INVALID VALUE SELECTION"
    kAllCommands = 15,
};

struct ResponseCodeText {
    int32_t code;
    ResponseClass type;
    uint8_t groups;  // CodeTexts bits: the commands that carry this text
    std::string_view description;
};

// A command's response codes: rows of the shared response-code table, in ascending code order.
struct ResponseCodes {
    std::array<uint8_t, 8> rows{};
    uint8_t count = 0;
};

struct CommandRow {
    std::string_view name;
    int32_t number;
    Op operation;
    std::span<const Transaction> transactions;
    ResponseCodes responseCodes;
};

// ---------------------------------------------------------------------------------------------
// Item arrays.

// An element of a fixed array: the item of the array's element kind that stands at `index`.
struct ArrayElement {
    int16_t index;
    std::string_view item;
};

// An element resolved whenever the array is computed: the item that element `fixed` (or, when
// `indexVariable` is given, the element that variable's current value selects) of `array` is.
struct ResolvedElement {
    int16_t index;
    std::string_view array;
    std::string_view indexVariable;
    int16_t fixed;
    SourcePosition at;
    std::string_view description;
    std::string_view help;
};

struct ArrayRow {
    std::string_view name;
    std::string_view help = kNoText;  // set first when given
    ItemKind elementKind = kVariable;
    std::span<const ArrayElement> elements{};
    std::span<const ResolvedElement> resolved{};
};

// ---------------------------------------------------------------------------------------------
// Collections.

struct CollectionMember {
    std::string_view name;
    std::string_view variable;
    std::string_view description;
    std::string_view help;
};

struct CollectionRow {
    std::string_view name;
    std::string_view label = kNoText;  // set first when given
    std::span<const CollectionMember> members{};
};

// ---------------------------------------------------------------------------------------------

// The item names of a catalogue, in row order: the creation and dispatch order.
template <class Row, size_t N>
consteval std::array<std::string_view, N> NamesOf(const Row (&rows)[N]) {
    std::array<std::string_view, N> names{};
    for (size_t i = 0; i < N; ++i) names[i] = rows[i].name;
    return names;
}

}  // namespace kvx::cmds
