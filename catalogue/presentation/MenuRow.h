// The shape of one menu of the catalogue: its label and its entries in list order. Each menu is
// one constexpr row; the menu interpreter (Procedures.cpp) turns a row into the host calls of
// the menu's attribute procedure.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/commands/Rows.h"
#include "catalogue/Rules.h"

namespace kvx::pres {

// A menu without a label keeps the default string_view (null data); its Label is never written.
inline constexpr std::string_view kNoLabel{};

// Menu-item qualifier codes set on an entry, code 0 before code 1.
enum Qualifiers : uint8_t { kNoQualifier = 0, Q0 = 1, Q1 = 2, Q01 = Q0 | Q1 };

struct MenuEntry {
    enum class Form : uint8_t {
        Item,              // a fixed item: `name` of kind `kind`
        ArrayMember,       // member `name` of element `element` of the item array `container`,
                           // checked: an unresolved one is logged and the entry stays empty
        CollectionMember,  // member `name` of the collection `container`, not checked
    };
    Form form = Form::Item;
    std::string_view name;
    int32_t kind = kVariable;
    uint8_t qualifiers = kNoQualifier;
    const Rule* only = nullptr;  // a conditional entry is added only while this holds
    std::string_view container{};
    int16_t element = 0;
    cmds::SourcePosition position{};  // ArrayMember: where the reference stands in the description
};

struct MenuRow {
    std::string_view name;
    std::string_view label;  // kNoLabel: the menu has none
    std::span<const MenuEntry> entries;
};

constexpr MenuEntry Var(std::string_view name, uint8_t qualifiers = kNoQualifier) {
    return MenuEntry{.name = name, .kind = kVariable, .qualifiers = qualifiers};
}
constexpr MenuEntry Menu(std::string_view name) { return MenuEntry{.name = name, .kind = kMenu}; }
constexpr MenuEntry Method(std::string_view name) { return MenuEntry{.name = name, .kind = kMethod}; }
// An entry that is added only while `rule` holds when the menu is asked for.
constexpr MenuEntry If(const Rule& rule, MenuEntry entry) {
    entry.only = &rule;
    return entry;
}
// `line` and `column` place the reference in the device's description source, for the host's log
// of description errors.
constexpr MenuEntry ArrayMember(std::string_view array, int16_t element, std::string_view member, uint8_t qualifiers,
                                int16_t line, int16_t column) {
    return MenuEntry{.form = MenuEntry::Form::ArrayMember,
                     .name = member,
                     .kind = kVariable,
                     .qualifiers = qualifiers,
                     .container = array,
                     .element = element,
                     .position = {cmds::kDeviceSource, line, column}};
}
constexpr MenuEntry CollectionMember(std::string_view collection, std::string_view member,
                                     uint8_t qualifiers = kNoQualifier) {
    return MenuEntry{.form = MenuEntry::Form::CollectionMember,
                     .name = member,
                     .kind = kVariable,
                     .qualifiers = qualifiers,
                     .container = collection};
}

}  // namespace kvx::pres
