// Values in their display formats, for the menu view, watch and the report, and as data for CSV.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/Model.h"
#include "host/Variables.h"
#include "hostapp/session/MenuModel.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/ValueText.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

using ref::PickLanguage;

bool DecimalComma(const std::string& lang) { return ref::DecimalComma(lang); }

namespace {
// The length of the decimal number `text` starts with ("-12.5e3": sign, digits, mark, digits,
// exponent), 0 when it starts with none; the mark's position in `mark`.
size_t DecimalNumber(const std::string& text, char decimal, size_t& mark) {
    // An optional sign, digits, the mark, digits, then an optional exponent; a number without the
    // mark gives 0, so "12" and "12 s" count as no decimal number. "-12.5e3 s" with '.' gives mark
    // 3 and length 7.
    size_t i = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
    const auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (!digits() || i >= text.size() || text[i] != decimal) return 0;
    mark = i++;
    if (!digits()) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t e = i + 1;
        if (e < text.size() && (text[e] == '-' || text[e] == '+')) ++e;
        i = e;
        // An 'e' without digits after it makes the whole text no number, so "1.5e" gives 0.
        if (!digits()) return 0;
    }
    return i;
}
}  // namespace

std::string LocalNumber(std::string shown, const std::string& lang) {
    size_t mark = 0;
    // Only languages with a decimal comma look for a point to replace.
    const size_t end = DecimalComma(lang) ? DecimalNumber(shown, '.', mark) : 0;
    // The number must fill the text or end at a space: "2.5 s" becomes "2,5 s" but "2.5x" stays.
    if (end > 0 && (end == shown.size() || shown[end] == ' ')) shown[mark] = ',';
    return shown;
}

std::string TypedNumber(std::string typed, const std::string& lang) {
    size_t mark = 0;
    // Only a text that is exactly one number is converted: "2,5" becomes "2.5", while "2,5 s"
    // stays as typed.
    if (DecimalComma(lang) && DecimalNumber(typed, ',', mark) == typed.size()) typed[mark] = '.';
    return typed;
}

DisplayedValue DisplayValue(Session& session, const std::string& var, const Variant& v, const std::string& lang) {
    // The secret check comes first, so an access code is masked even when it holds no value.
    if (session.IsSecret(var)) return {"****", ""};
    if (v.isEmpty()) return {"—", ""};
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    auto* type = obj ? dynamic_cast<const ref::VarTypeObj*>(obj->type.get()) : nullptr;
    const int32_t code = type != nullptr && type->code ? *type->code : -1;
    // A text value is shown as it is, whatever the type.
    if (v.kind() == VarKind::Str) return {v.text(), ""};
    if (code == kTypeEnumerated) {
        const auto key = static_cast<int32_t>(v.number());
        for (const auto& e : type->enums)
            if (e->Value() == key) return {std::string(PickLanguage(e->Description(), lang)), ""};
        // A code with no entry is shown by its number instead of a text.
        return {std::to_string(key) + " (no such entry)", ""};
    }
    if (code == kTypeBitEnumerated) {
        const auto bits = static_cast<int64_t>(v.number());
        std::string set;
        for (const auto& b : type->bits) {
            auto* bit = dynamic_cast<const ref::BitEnumValueObj*>(b.get());
            if (bit == nullptr || (bits & bit->value) == 0) continue;
            set += (set.empty() ? "" : ", ") + std::string(PickLanguage(bit->description, lang));
        }
        return {set.empty() ? "none set" : set, ""};
    }
    // The second argument is true for every kind but R4 and R8; the type's display format is
    // passed when there is a type.
    return {DisplayNumber(v.number(), v.kind() != VarKind::R4 && v.kind() != VarKind::R8,
                          type != nullptr ? type->display : std::nullopt),
            obj && obj->unit ? std::string(PickLanguage(*obj->unit, lang)) : ""};
}

std::string LabelOf(Session& session, const std::string& var, const std::string& lang) {
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    // The name stands in for a missing or empty label.
    if (!obj || !obj->label) return var;
    const std::string_view label = PickLanguage(*obj->label, lang);
    return label.empty() ? var : std::string(label);
}

std::string DataValue(const Variant& v) {
    char buf[64];
    switch (v.kind()) {
    case VarKind::Empty: return "";
    case VarKind::Str: return v.text();
    case VarKind::R4:
    case VarKind::R8: {
        const double d = v.realValue();
        // The wire carries most values as floats: the shortest form of that float, when it is one.
        const bool single = static_cast<double>(static_cast<float>(d)) == d;
        // Precision rises from 1 until the text reads back to the same float, or double; 0.1f
        // prints "0.1" at precision 1. At 17 digits every double reads back, so the loop always
        // ends on an exact form.
        for (int precision = 1; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, d);
            if (single ? std::strtof(buf, nullptr) == static_cast<float>(d) : std::strtod(buf, nullptr) == d) break;
        }
        return buf;
    }
    // Every other kind is written as its integer value.
    default: return std::to_string(v.intValue());
    }
}

}  // namespace kvx::hostapp
