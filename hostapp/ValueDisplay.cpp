// Values in their display formats, for the menu view, watch and the report, and as data for CSV.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/Model.h"
#include "host/Variables.h"
#include "hostapp/MenuModel.h"
#include "hostapp/Session.h"
#include "hostapp/ValueText.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

using ref::PickLanguage;

// Checks run in a fixed order. A secret variable is masked before anything else, so even an empty
// secret shows as stars. A string value is returned as it stands before the enumeration cases, so
// only numbers are looked up in entry tables. Only the numeric path at the end attaches a unit.
DisplayedValue DisplayValue(Session& session, const std::string& var, const Variant& v, const std::string& lang) {
    if (session.IsSecret(var)) return {"****", ""};
    if (v.isEmpty()) return {"—", ""};
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    auto* type = obj ? dynamic_cast<const ref::VarTypeObj*>(obj->type.get()) : nullptr;
    // -1 stands for a variable with no type object or no type code. It matches neither enumeration
    // case, so the value falls through to the numeric form.
    const int32_t code = type != nullptr && type->code ? *type->code : -1;
    if (v.kind() == VarKind::Str) return {v.text(), ""};
    if (code == kTypeEnumerated) {
        const auto key = static_cast<int32_t>(v.number());
        for (const auto& e : type->enums)
            if (e->Value() == key) return {std::string(PickLanguage(e->Description(), lang)), ""};
        return {std::to_string(key) + " (no such entry)", ""};
    }
    if (code == kTypeBitEnumerated) {
        const auto bits = static_cast<int64_t>(v.number());
        std::string set;
        for (const auto& b : type->bits) {
            auto* bit = dynamic_cast<const ref::BitEnumValueObj*>(b.get());
            // A bit entry is listed when any bit of its mask is set in the value. For example,
            // value 5 with entries 1, 2 and 4 lists the descriptions of 1 and 4, joined by ", ".
            if (bit == nullptr || (bits & bit->value) == 0) continue;
            set += (set.empty() ? "" : ", ") + std::string(PickLanguage(bit->description, lang));
        }
        return {set.empty() ? "none set" : set, ""};
    }
    // Only R4 and R8 are shown as reals; every other kind passes true for the integer flag.
    return {DisplayNumber(v.number(), v.kind() != VarKind::R4 && v.kind() != VarKind::R8,
                          type != nullptr ? type->display : std::nullopt),
            obj && obj->unit ? std::string(PickLanguage(*obj->unit, lang)) : ""};
}

// Falls back to the variable's own name when there is no object, no label, or an empty label text
// in the chosen language.
std::string LabelOf(Session& session, const std::string& var, const std::string& lang) {
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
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
        // 17 significant digits reproduce any double, so by then at the latest buf holds a form
        // that reads back exactly. For 0.1 the loop already stops at precision 1 with "0.1".
        for (int precision = 1; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, d);
            if (single ? std::strtof(buf, nullptr) == static_cast<float>(d) : std::strtod(buf, nullptr) == d) break;
        }
        return buf;
    }
    default: return std::to_string(v.intValue());
    }
}

}  // namespace kvx::hostapp
