// Menu pages from the session: rows and variable details, each computed when asked for.
#include "hostapp/session/MenuModel.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "hostapp/device/Parameters.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/ValueCheck.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/MethodObjects.h"
#include "refhost/model/PresentationObjects.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

using ref::PickLanguage;

namespace {

// Stands in for the value of any variable the session reports as secret; Shown returns it before
// looking at the value, and Detail then leaves raw empty.
constexpr std::string_view kSecret = "****";
// Shown for a variable whose Variant is empty, so a missing value is never printed as 0 or "".
constexpr std::string_view kNoValue = "—";

// Gives nullptr when the variable has no type or its type is not a VarTypeObj; callers then treat
// the type code as -1 and the kind as "other".
const ref::VarTypeObj* TypeOf(const ref::VariableObj& var) {
    return dynamic_cast<const ref::VarTypeObj*>(var.type.get());
}

// Untouched handling always reads as read/write, whatever the flags say; with handling touched,
// read only gives read-only, write only gives write-only, and neither gives no access.
std::string AccessText(const ref::VariableObj& var, const std::string& lang) {
    using ref::HostText;
    // A variable whose handling the component leaves alone keeps the description's default.
    HostText access = !var.handlingTouched || (var.read && var.write) ? HostText::ReadWrite
                      : var.read                                      ? HostText::ReadOnly
                      : var.write                                     ? HostText::WriteOnly
                                                                      : HostText::NoAccess;
    return std::string(ref::Say(access, lang));
}

// Follows the same rule as AccessText, so every row shown read/write or write-only is also
// writable.
bool Writable(const ref::VariableObj& var) { return !var.handlingTouched || var.write; }

// The number is cut to int32 and compared with each entry's value in order, and the first match's
// text is used; e.g. 7 with no entry 7 gives "7 (no such entry)".
std::string Enumerated(const ref::VarTypeObj& type, const Variant& v, const std::string& lang) {
    if (!v.isNumeric()) return "\"" + v.text() + "\"";
    auto key = static_cast<int32_t>(v.number());
    for (const auto& e : type.enums)
        if (e->Value() == key) return std::string(PickLanguage(e->Description(), lang));
    return std::to_string(key) + " (no such entry)";
}

// Each BitEnumValueObj whose mask overlaps the value adds its text, in the type's order; e.g. 5
// with bits 1, 2 and 4 gives "text1, text4". Entries of other classes are skipped, and no match
// gives "none set".
std::string Bits(const ref::VarTypeObj& type, const Variant& v, const std::string& lang) {
    if (!v.isNumeric()) return "\"" + v.text() + "\"";
    auto bits = static_cast<int64_t>(v.number());
    std::string out;
    for (const auto& b : type.bits) {
        auto* bit = dynamic_cast<const ref::BitEnumValueObj*>(b.get());
        if (bit == nullptr || (bits & bit->value) == 0) continue;
        if (!out.empty()) out += ", ";
        out += PickLanguage(bit->description, lang);
    }
    return out.empty() ? "none set" : out;
}

// The order matters: a secret shows "****" even when empty, and enumerated and bit types use entry
// texts before the string case is reached. Numbers are integral unless the kind is R4 or R8, and
// the unit follows after a space only when it is non-empty.
std::string Shown(Session& session, const std::string& name, const ref::VariableObj& var, const std::string& lang) {
    if (session.IsSecret(name)) return std::string(kSecret);
    const Variant& v = var.value();
    if (v.isEmpty()) return std::string(kNoValue);
    auto* type = TypeOf(var);
    int32_t code = type != nullptr && type->code ? *type->code : -1;
    if (code == kTypeEnumerated) return Enumerated(*type, v, lang);
    if (code == kTypeBitEnumerated) return Bits(*type, v, lang);
    if (v.kind() == VarKind::Str) return "\"" + v.text() + "\"";
    const bool integral = v.kind() != VarKind::R4 && v.kind() != VarKind::R8;
    std::string text = DisplayNumber(v.number(), integral, type != nullptr ? type->display : std::nullopt);
    std::string unit = var.unit ? std::string(PickLanguage(*var.unit, lang)) : "";
    return unit.empty() ? text : text + " " + unit;
}

// A null list gives no names; otherwise the names come in list order.
std::vector<std::string> ActionNames(const Ref<ItemRefList>& list) {
    std::vector<std::string> names;
    if (!list) return names;
    for (int32_t i = 0; i < list->Count(); ++i) names.push_back(list->At(i)->Name());
    return names;
}

}  // namespace

// A leading '%' is dropped and the last character becomes the conversion, leaving width and
// precision; e.g. "7.6f" with 1250.5 gives "1250.500000", and "4.0f" with 3 gives "   3", trimmed
// to "3".
std::string DisplayNumber(double d, bool integral, const std::optional<std::string>& format) {
    char buf[64];
    if (format && !format->empty()) {
        std::string width = format->front() == '%' ? format->substr(1) : *format;
        char conv = '\0';
        if (!width.empty()) {
            conv = width.back();
            width.pop_back();
        }
        // Only digits and dots may reach snprintf, so flags, '*' or length modifiers from the
        // description never become part of the format string.
        bool plain = width.find_first_not_of("0123456789.") == std::string::npos;
        int n = -1;
        // An integer shown in a general format ("%G") stays an integer: no exponent form.
        if (integral && (conv == 'g' || conv == 'G')) conv = 'd';
        // Float conversions get the double itself; integer conversions get "ll" and a long long
        // cast, because the vararg's type must match its conversion.
        if (plain && std::string_view("fFeEgG").find(conv) != std::string_view::npos)
            n = std::snprintf(buf, sizeof buf, ("%" + width + conv).c_str(), d);
        else if (plain && std::string_view("diuxX").find(conv) != std::string_view::npos)
            n = std::snprintf(buf, sizeof buf, ("%" + width + "ll" + conv).c_str(), static_cast<long long>(d));
        // n stays -1 when no conversion matched, so the code falls through to the plain forms;
        // output longer than the buffer is cut to 63 characters.
        if (n > 0) {
            std::string s = buf;
            return s.substr(s.find_first_not_of(' '));
        }
    }
    if (integral) return std::to_string(static_cast<long long>(d));
    // Tries precision 6 upward until the text reads back as the same double; e.g. 0.1 stops at 6,
    // while 1.0/3 needs 16 or 17, and 17 always round-trips.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

MenuModel::MenuModel(Session& session, std::string language) : session_(session), lang_(std::move(language)) {}

// find is checked first so MenuAttrs runs only for a menu that exists; the attributes are computed
// before the label is read, and an empty label in the language falls back to the name.
std::optional<std::string> MenuModel::Title(const std::string& name) {
    if (!session_.host().find(name, kMenu)) return std::nullopt;
    session_.MenuAttrs(name);
    auto menu = session_.host().findAs<ref::MenuObj>(name, kMenu);
    if (!menu) return std::nullopt;
    if (!menu->label) return "[" + name + "]";
    std::string_view picked = PickLanguage(*menu->label, lang_);
    return std::string(picked.empty() ? std::string_view(name) : picked);
}

// Submenu rows call Title, which computes that submenu's attributes, so a caller that walks down
// can pass computed = true. Entries in unread pile up across calls.
std::vector<MenuRow> MenuModel::Rows(const std::string& name, bool computed) {
    using Kind = MenuRow::Kind;
    std::vector<MenuRow> rows;
    if (!computed) session_.MenuAttrs(name);
    auto menu = session_.host().findAs<ref::MenuObj>(name, kMenu);
    auto* list = menu ? dynamic_cast<ref::MenuItemListObj*>(menu->items.get()) : nullptr;
    if (list == nullptr) return rows;
    auto& host = session_.host();
    // A missing text, or one that is empty in the language, falls back to the item's name.
    auto text = [this](const std::optional<std::string>& t, std::string_view fallback) {
        if (!t) return std::string(fallback);
        std::string_view picked = PickLanguage(*t, lang_);
        return std::string(picked.empty() ? fallback : picked);
    };
    for (const auto& e : list->entries) {
        auto* item = dynamic_cast<ref::MenuItemObj*>(e.get());
        // An entry that is not a MenuItemObj, or has no reference, becomes an Unresolved row with
        // no name.
        if (item == nullptr || !item->reference) {
            rows.push_back(MenuRow{Kind::Unresolved});
            continue;
        }
        const std::string& ref = item->reference->Name();
        switch (item->reference->Kind()) {
        case kVariable: {
            auto var = host.findAs<ref::VariableObj>(ref, kVariable);
            if (!var) {
                rows.push_back(MenuRow{Kind::Unknown, ref, "no such variable"});
                break;
            }
            // settle runs before Validity, so validity and attributes are computed from settings
            // just read; fetch runs only for a valid variable, and a failed read is noted but the
            // row is still made.
            if (settle) settle(ref);
            const bool valid = session_.Validity(ref) != 0;
            if (valid && fetch)
                if (auto why = fetch(ref)) unread.push_back(ref + ": " + *why);
            session_.VarAttrs(ref);
            rows.push_back(MenuRow{Kind::Variable, ref, text(var->label, ref), Shown(session_, ref, *var, lang_),
                                   AccessText(*var, lang_), valid,
                                   valid ? "" : std::string(ref::Say(ref::HostText::NotValid, lang_)), Writable(*var),
                                   session_.IsSecret(ref)});
            break;
        }
        case kMenu: {
            if (!host.find(ref, kMenu)) {
                rows.push_back(MenuRow{Kind::Unknown, ref, "no such menu"});
                break;
            }
            rows.push_back(MenuRow{Kind::Submenu, ref, Title(ref).value_or("[" + ref + "]")});
            break;
        }
        case kMethod: {
            auto method = host.findAs<ref::MethodObj>(ref, kMethod);
            if (!method) {
                rows.push_back(MenuRow{Kind::Unknown, ref, "no such method"});
                break;
            }
            session_.MethodAttrs(ref);
            const bool valid = session_.MethodValidity(ref) != 0;
            rows.push_back(MenuRow{Kind::Method, ref, text(method->label, ref), "", "", valid,
                                   valid ? "" : std::string(ref::Say(ref::HostText::NotAvailable, lang_))});
            break;
        }
        // An unexpected reference kind is kept as its number in the label, e.g. "kind 5".
        default: rows.push_back(MenuRow{Kind::Unknown, ref, "kind " + std::to_string(item->reference->Kind())}); break;
        }
    }
    return rows;
}

// Follows the same order as a variable's row: settle, then validity, then attributes, and only
// then label, help, unit and value.
std::optional<VariableDetail> MenuModel::Detail(const std::string& name) {
    auto var = session_.host().findAs<ref::VariableObj>(name, kVariable);
    if (!var) return std::nullopt;
    VariableDetail d;
    d.name = name;
    if (settle) settle(name);
    d.valid = session_.Validity(name) != 0;
    session_.VarAttrs(name);
    d.label = var->label ? std::string(PickLanguage(*var->label, lang_)) : name;
    if (d.label.empty()) d.label = name;
    d.help = var->help ? std::string(PickLanguage(*var->help, lang_)) : "";
    d.unit = var->unit ? std::string(PickLanguage(*var->unit, lang_)) : "";
    d.value = Shown(session_, name, *var, lang_);
    d.writable = Writable(*var);
    d.secret = session_.IsSecret(name);
    d.dynamic = var->classes && var->classes->Class(kDynamicClass);
    d.preEdit = ActionNames(var->preEdit);
    d.postEdit = ActionNames(var->postEdit);
    const Variant& v = var->value();
    // raw is left empty for secret or empty values; texts stay unquoted and numbers take the
    // shortest exact form, ignoring the display format, so that they can be typed back exactly.
    if (!d.secret && !v.isEmpty())
        d.raw = v.kind() == VarKind::Str
                    ? v.text()
                    : DisplayNumber(v.number(), v.kind() != VarKind::R4 && v.kind() != VarKind::R8, std::nullopt);
    const ref::VarTypeObj* type = TypeOf(*var);
    const int32_t code = type != nullptr && type->code ? *type->code : -1;
    switch (code) {
    case kTypeFloat: d.kind = "float"; break;
    case kTypeInteger: d.kind = "integer"; break;
    case kTypeUnsigned: d.kind = "unsigned"; break;
    case kTypeIndex: d.kind = "index"; break;
    case kTypeEnumerated: d.kind = "enum"; break;
    case kTypeBitEnumerated: d.kind = "bits"; break;
    case kTypeAscii:
    case kTypePackedAscii: d.kind = "text"; break;
    default: d.kind = "other"; break;
    }
    if (type == nullptr) return d;
    for (const auto& e : type->enums)
        d.entries.emplace_back(e->Value(), std::string(PickLanguage(e->Description(), lang_)));
    // Each minimum is paired with the maximum at the same key, or with none; a maximum that has no
    // minimum is not listed in ranges, but it still leads to a limits text.
    for (const auto& [i, lo] : type->mins) {
        auto hi = type->maxs.find(i);
        d.ranges.emplace_back(lo.number(), hi == type->maxs.end() ? std::nullopt : std::optional(hi->second.number()));
    }
    if (!type->mins.empty() || !type->maxs.empty()) d.limits = Ranges(*type, d.unit, lang_);
    // For a text with a positive size, the character count replaces any limits text from the
    // ranges.
    if (d.kind == "text" && type->size && *type->size > 0) {
        d.length = *type->size;
        d.limits = ref::Say(ref::HostText::UpToCharacters, lang_, std::to_string(*type->size));
    }
    return d;
}

// The attributes are computed first, so the label and help are the current ones; an empty label
// falls back to the method's name.
std::optional<std::pair<std::string, std::string>> MenuModel::MethodTexts(const std::string& name) {
    auto method = session_.host().findAs<ref::MethodObj>(name, kMethod);
    if (!method) return std::nullopt;
    session_.MethodAttrs(name);
    std::string label = method->label ? std::string(PickLanguage(*method->label, lang_)) : name;
    std::string help = method->help ? std::string(PickLanguage(*method->help, lang_)) : "";
    return std::make_pair(label.empty() ? name : label, help);
}

}  // namespace kvx::hostapp
