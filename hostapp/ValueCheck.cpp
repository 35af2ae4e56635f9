// The checks a host makes before it stores a value.
#include "hostapp/ValueCheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hostapp/Commands.h"
#include "hostapp/Config.h"
#include "hostapp/Json.h"
#include "hostapp/Session.h"
#include "hostapp/TextLayout.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/Texts.h"

namespace kvx::hostapp {

namespace {

// Only the integer kinds I2, I4 and UI1 count as whole. Bool, reals and text do not.
bool Whole(const Variant& v) { return v.kind() == VarKind::I2 || v.kind() == VarKind::I4 || v.kind() == VarKind::UI1; }

// %g keeps six significant digits, so 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
std::string Number(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

// Returns null when the variable's type is not a VarTypeObj.
const ref::VarTypeObj* TypeOf(const ref::VariableObj& obj) {
    return dynamic_cast<const ref::VarTypeObj*>(obj.type.get());
}

// A min and a max with the same index form one interval. A min alone is open above and a max alone
// is open below, and a value passes if any interval holds it. For example, mins {0:0, 1:100} and
// maxs {0:10}: 5 passes, 50 fails, 150 passes. With no limits at all, every value passes.
bool InRanges(const ref::VarTypeObj& type, double v) {
    if (type.mins.empty() && type.maxs.empty()) return true;
    for (const auto& [i, lo] : type.mins) {
        auto hi = type.maxs.find(i);
        if (v >= lo.number() && (hi == type.maxs.end() || v <= hi->second.number())) return true;
    }
    for (const auto& [i, hi] : type.maxs)
        if (!type.mins.contains(i) && v <= hi.number()) return true;
    return false;
}

// The variant of a multi-language text in every language, for matching typed entry texts.
bool NamesEntry(std::string_view description, const std::string& text, const std::string& language) {
    // The session's language is tried first, then "en". Both sides are uppercased, so "on" matches
    // "On".
    for (std::string_view lang : {std::string_view(language), std::string_view("en")})
        if (Upper(std::string(ref::PickLanguage(description, lang))) == Upper(text)) return true;
    return false;
}

}  // namespace

// Intervals pair up as in InRanges. The example there gives "0 to 10 or 100 to any", and a lone
// max of 5 gives "up to 5". The unit follows after a space.
std::string Ranges(const ref::VarTypeObj& type, const std::string& unit) {
    std::string out;
    for (const auto& [i, lo] : type.mins) {
        auto hi = type.maxs.find(i);
        if (!out.empty()) out += " or ";
        out += Number(lo.number()) + " to " + (hi == type.maxs.end() ? "any" : Number(hi->second.number()));
    }
    for (const auto& [i, hi] : type.maxs)
        if (!type.mins.contains(i)) out += (out.empty() ? "up to " : " or up to ") + Number(hi.number());
    return unit.empty() ? out : out + " " + unit;
}

// Each entry reads "label (value)", joined by ", ". With no entries the list is "none".
std::string EntryList(const ref::VarTypeObj& type, const std::string& language) {
    std::string out;
    for (const auto& e : type.enums) {
        if (!out.empty()) out += ", ";
        out += std::string(ref::PickLanguage(e->Description(), language)) + " (" + std::to_string(e->Value()) + ")";
    }
    return out.empty() ? "none" : out;
}

// Returns no value when the value is acceptable. Otherwise it returns a phrase meant to follow the
// variable's name. Validity is read before VarAttrs runs the attributes.
std::optional<std::string> Refusal(Session& session, const std::string& var, const Variant& value,
                                   const ValueCheck& check) {
    const bool valid = session.Validity(var) != 0;
    session.VarAttrs(var);
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    if (!obj) return "not a variable of the component";
    if (check.access) {
        if (!valid) return "is not valid in this configuration";
        // A variable counts as read-only only when its handling was set and write is off.
        if (obj->handlingTouched && !obj->write) return "is read-only";
    }
    const ref::VarTypeObj* type = TypeOf(*obj);
    // Without a type code, nothing more is checked, not even emptiness.
    if (type == nullptr || !type->code) return std::nullopt;
    const std::string unit = obj->unit ? std::string(ref::PickLanguage(*obj->unit, check.language)) : "";
    if (value.isEmpty()) return "needs a value";
    // With limits off, only the shape of the value is checked. For example, 3.5 for an integer
    // type gives "takes a whole number", while a float type accepts any non-text value.
    if (!check.limits) {
        const bool text = *type->code == kTypeAscii || *type->code == kTypePackedAscii;
        if (text && value.kind() != VarKind::Str) return "takes a text";
        if (!text && (value.kind() == VarKind::Str || (*type->code != kTypeFloat && !Whole(value))))
            return *type->code == kTypeFloat ? "takes a number" : "takes a whole number";
        return std::nullopt;
    }
    switch (*type->code) {
    case kTypeFloat:
        // A Bool is refused even though it counts as numeric.
        if (!value.isNumeric() || value.kind() == VarKind::Bool) return "takes a number";
        if (!std::isfinite(value.number())) return "takes a finite number";
        if (!InRanges(*type, value.number())) return "is outside its range: " + Ranges(*type, unit);
        return std::nullopt;
    case kTypeInteger:
    case kTypeUnsigned:
    case kTypeIndex: {
        if (!Whole(value)) return "takes a whole number";
        const double v = value.number();
        if (*type->code == kTypeUnsigned && v < 0) return "takes a whole number from 0";
        // Unsigned types of 1 to 3 bytes are capped at 2^(8*size)-1, so size 2 gives 65535. This
        // check comes before the declared ranges.
        if (type->size && *type->size > 0 && *type->size < 4 && *type->code == kTypeUnsigned &&
            v > std::ldexp(1.0, 8 * *type->size) - 1)
            return "is outside its range: 0 to " + Number(std::ldexp(1.0, 8 * *type->size) - 1);
        if (!InRanges(*type, v)) return "is outside its range: " + Ranges(*type, unit);
        // An index value must name an element of its array. The check is skipped when the array or
        // its element list is not of the expected type.
        if (*type->code == kTypeIndex && type->indexArray) {
            auto* array = dynamic_cast<const ref::ItemArrayObj*>(type->indexArray.get());
            auto* elements = array ? dynamic_cast<const ref::ElementListObj*>(array->elements.get()) : nullptr;
            if (elements != nullptr && elements->find(static_cast<int32_t>(v)) == nullptr)
                return "is not an element index of its item array";
        }
        return std::nullopt;
    }
    case kTypeEnumerated: {
        if (!Whole(value)) return "takes a whole number, one of its entries: " + EntryList(*type, check.language);
        for (const auto& e : type->enums)
            if (e->Value() == static_cast<int32_t>(value.number())) return std::nullopt;
        return "has no entry " + std::to_string(static_cast<int64_t>(value.number())) +
               " in this configuration; allowed: " + EntryList(*type, check.language);
    }
    case kTypeBitEnumerated: {
        // Allowed is the OR of every bit value. For example, bits 1 and 4 give allowed = 5, so 5
        // passes and 6 is refused.
        if (!Whole(value) || value.number() < 0) return "takes a set of its bits";
        int64_t allowed = 0;
        for (const auto& b : type->bits)
            if (auto* bit = dynamic_cast<const ref::BitEnumValueObj*>(b.get())) allowed |= bit->value;
        if ((static_cast<int64_t>(value.number()) & ~allowed) != 0) return "sets bits it does not have";
        return std::nullopt;
    }
    case kTypeAscii:
    case kTypePackedAscii: {
        if (value.kind() != VarKind::Str) return "takes a text";
        const std::string& t = value.text();
        if (type->size && *type->size > 0) {
            const size_t limit = static_cast<size_t>(*type->size);  // in characters, packed or not
            if (t.size() > limit)
                return "is longer than its " + std::to_string(limit) + " characters (" + std::to_string(t.size()) +
                       " given)";
        }
        // Characters are checked after Upper, so lowercase letters pass, and anything outside
        // 0x20..0x5F is refused.
        if (*type->code == kTypePackedAscii)
            for (char c : Upper(t))
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x5F)
                    return "holds a character packed ASCII cannot hold ('" + std::string(1, c) +
                           "'; letters, digits, space and !\"#$%&'()*+,-./:;<=>?@[\\]^_ only)";
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

// The hint is the label, or the name when there is none, plus one detail chosen in this order:
// entries for enumerated types, a length for text types with a size, ranges, or else the unit in
// parentheses. It is empty for an unknown variable.
std::string ValueHint(Session& session, const std::string& var, const std::string& language) {
    session.VarAttrs(var);
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    if (!obj) return "";
    std::string hint = obj->label ? std::string(ref::PickLanguage(*obj->label, language)) : var;
    const std::string unit = obj->unit ? std::string(ref::PickLanguage(*obj->unit, language)) : "";
    const ref::VarTypeObj* type = TypeOf(*obj);
    if (type != nullptr && type->code && *type->code == kTypeEnumerated)
        return hint + "; one of: " + EntryList(*type, language);
    if (type != nullptr && type->code && (*type->code == kTypeAscii || *type->code == kTypePackedAscii) && type->size)
        return hint + "; text of up to " + std::to_string(*type->size) + " characters";
    if (type != nullptr && (!type->mins.empty() || !type->maxs.empty())) return hint + "; " + Ranges(*type, unit);
    return unit.empty() ? hint : hint + " (" + unit + ")";
}

Variant CheckedValue(Session& session, const std::string& var, const std::string& text, const ValueCheck& check) {
    session.Validity(var);
    session.VarAttrs(var);
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    const ref::VarTypeObj* type = obj ? TypeOf(*obj) : nullptr;
    // -1 matches no type constant, so a variable with no type takes the parse path and skips entry
    // matching.
    const int32_t code = type && type->code ? *type->code : -1;
    Variant value;
    // Text types keep the input exactly as typed, so "12" stays text.
    if (code == kTypeAscii || code == kTypePackedAscii) {
        value = Variant::str(text);
    } else {
        try {
            value = ConfigValue(ParseJson(text), "VALUE", "");
        } catch (const std::exception&) {
            value = Variant::str(text);
        }
        // An entry named by its text.
        if (code == kTypeEnumerated && value.kind() == VarKind::Str)
            for (const auto& e : type->enums)
                if (NamesEntry(e->Description(), text, check.language)) value = Variant::integer(e->Value());
    }
    // The error reads "VAR reason (TEXT given)" and quotes the text exactly as typed.
    if (auto why = Refusal(session, var, value, check)) throw InputError(var + " " + *why + " (" + text + " given)");
    return value;
}

}  // namespace kvx::hostapp
