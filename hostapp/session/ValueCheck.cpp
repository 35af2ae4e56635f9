// The checks a host makes before it stores a value.
#include "hostapp/session/ValueCheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hostapp/Errors.h"
#include "hostapp/files/Json.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/TextLayout.h"
#include "hostapp/session/ValueText.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/Texts.h"

namespace kvx::hostapp {

namespace {

// Each of these helpers returns one host text in `lang` as an owned string, so callers can append
// limits and given values to it with +.
std::string TakesNumber(const std::string& lang) {
    return std::string(ref::Say(ref::HostText::ValueTakesANumber, lang));
}
std::string TakesWholeNumber(const std::string& lang) {
    return std::string(ref::Say(ref::HostText::ValueTakesAWholeNumber, lang));
}
std::string TakesText(const std::string& lang) { return std::string(ref::Say(ref::HostText::ValueTakesAText, lang)); }
std::string Outside(const std::string& lang) {
    return std::string(ref::Say(ref::HostText::ValueIsOutsideItsRange, lang));
}
std::string Given(const std::string& lang) { return std::string(ref::Say(ref::HostText::ValueGiven, lang)); }

// Only the I2, I4 and UI1 kinds count as whole numbers; a real holding 3.0, a text or any other
// kind does not.
bool Whole(const Variant& v) { return v.kind() == VarKind::I2 || v.kind() == VarKind::I4 || v.kind() == VarKind::UI1; }

// Formats with "%g", six significant digits: 15 gives "15", 0.25 gives "0.25", 1234567 gives
// "1.23457e+06".
std::string Number(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

// Null when the variable has no type object or its type is not a VarTypeObj; callers then have no
// type to check against.
const ref::VarTypeObj* TypeOf(const ref::VariableObj& obj) {
    return dynamic_cast<const ref::VarTypeObj*>(obj.type.get());
}

// A min and a max with the same index make one closed range, a min with no max is open upwards and
// a max with no min is open downwards; the value passes when any one range holds it. With mins {0:
// 0, 1: 100} and maxs {0: 10}, 5 and 250 pass but 50 fails.
bool InRanges(const ref::VarTypeObj& type, double v) {
    // A type with no limits at all takes every value.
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
    // The chosen language is tried first, then English, so an English entry text is also
    // understood under another language; both texts go through Upper before comparing.
    for (std::string_view lang : {std::string_view(language), std::string_view("en")})
        if (Upper(std::string(ref::PickLanguage(description, lang))) == Upper(text)) return true;
    return false;
}

// Why `text` is not a calendar date as a date variable is shown and typed (YYYY-MM-DD, a year a
// HART date holds: 1900 to 2155); nullopt when it is one.
std::optional<std::string> NotADate(const std::string& text, const std::string& lang) {
    // True when `count` digits start at `from`; the size test keeps a short text from being read
    // past its end.
    const auto digits = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        return true;
    };
    const std::string asDate = std::string(ref::Say(ref::HostText::ValueTakesADate, lang));
    // The shape is checked before atoi, so the conversions below only ever see digits.
    if (text.size() != 10 || !digits(0, 4) || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2))
        return asDate;
    const int year = std::atoi(text.substr(0, 4).c_str()), month = std::atoi(text.substr(5, 2).c_str()),
              day = std::atoi(text.substr(8, 2).c_str());
    if (year < 1900 || year > 2155) return std::string(ref::Say(ref::HostText::ValueTakesAYear, lang));
    // Days per month with February at 29; the 29th of February is then refused below unless the
    // year is a leap year.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not, so "2023-02-29" gets
    // the no-day message.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12)
        return asDate + std::string(ref::Say(ref::HostText::ValueNoMonth, lang)) + std::to_string(month) + ")";
    if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap))
        return asDate + std::string(ref::Say(ref::HostText::ValueNoDay, lang)) + std::to_string(day) +
               std::string(ref::Say(ref::HostText::ValueInThatMonth, lang));
    return std::nullopt;
}

}  // namespace

// Each min is written with the max of its index, or the any word when it has none; then each max
// without a min follows the up-to word; all are joined by the or word, with numbers in the
// language's decimal mark. Mins {0: 0, 1: 10} with maxs {0: 5} give a first range of 0 to 5 and a
// second of 10 to any.
std::string Ranges(const ref::VarTypeObj& type, const std::string& unit, const std::string& language) {
    const auto number = [&](double d) { return LocalNumber(Number(d), language); };
    const std::string to = std::string(ref::Say(ref::HostText::ValueTo, language)),
                      any = std::string(ref::Say(ref::HostText::ValueAny, language)),
                      orWord = std::string(ref::Say(ref::HostText::ValueOr, language)),
                      upTo = std::string(ref::Say(ref::HostText::ValueUpTo, language));
    std::string out;
    for (const auto& [i, lo] : type.mins) {
        auto hi = type.maxs.find(i);
        if (!out.empty()) out += orWord;
        out += number(lo.number()) + to + (hi == type.maxs.end() ? any : number(hi->second.number()));
    }
    for (const auto& [i, hi] : type.maxs)
        if (!type.mins.contains(i)) out += (out.empty() ? upTo : orWord + upTo) + number(hi.number());
    // The unit follows the whole list once, after a space.
    return unit.empty() ? out : out + " " + unit;
}

std::string EntryList(const ref::VarTypeObj& type, const std::string& language) {
    std::string out;
    for (const auto& e : type.enums) {
        if (!out.empty()) out += ", ";
        // Each entry as its text in `language` with its code in parentheses, comma separated.
        out += std::string(ref::PickLanguage(e->Description(), language)) + " (" + std::to_string(e->Value()) + ")";
    }
    // "none" stands for an enumeration without entries.
    return out.empty() ? "none" : out;
}

std::optional<std::string> Refusal(Session& session, const std::string& var, const Variant& value,
                                   const ValueCheck& check) {
    // Validity is read first and nonzero means valid; VarAttrs follows before the variable object
    // is looked up, so the attributes read below come after both calls.
    const bool valid = session.Validity(var) != 0;
    session.VarAttrs(var);
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    // A name that is not a variable is refused whatever `check` asks, before any access or type
    // check.
    if (!obj) return "not a variable of the component";
    if (check.access) {
        if (!valid) return std::string(ref::Say(ref::HostText::ValueNotValidHere, check.language));
        // Read-only only when handling was touched and write is off; a variable whose handling was
        // never touched counts as writable.
        if (obj->handlingTouched && !obj->write)
            return std::string(ref::Say(ref::HostText::ValueIsReadOnly, check.language));
    }
    const ref::VarTypeObj* type = TypeOf(*obj);
    // With no type or no type code there is nothing to check the value against, so every value
    // passes.
    if (type == nullptr || !type->code) return std::nullopt;
    const std::string unit = obj->unit ? std::string(ref::PickLanguage(*obj->unit, check.language)) : "";
    // An empty value is refused for every typed variable, even with limits off.
    if (value.isEmpty()) return "needs a value";
    if (*type->code == kTypeDate) {
        if (value.kind() != VarKind::Str) return std::string(ref::Say(ref::HostText::ValueTakesADate, check.language));
        // With limits off a date only needs to be a text; its form and calendar are checked only
        // with limits on.
        return check.limits ? NotADate(value.text(), check.language) : std::nullopt;
    }
    // An enumeration takes only a whole number, limits or not; the refusal lists the entries so a
    // code can be picked.
    if (*type->code == kTypeEnumerated && !Whole(value))
        return std::string(ref::Say(ref::HostText::ValueTakesAnEntry, check.language)) +
               EntryList(*type, check.language);
    // With limits off only the kind is checked: text types need a text, a float takes any non-text
    // value, other types need a whole number.
    if (!check.limits) {
        const bool text = *type->code == kTypeAscii || *type->code == kTypePackedAscii;
        if (text && value.kind() != VarKind::Str) return TakesText(check.language);
        if (!text && (value.kind() == VarKind::Str || (*type->code != kTypeFloat && !Whole(value))))
            return *type->code == kTypeFloat ? TakesNumber(check.language) : TakesWholeNumber(check.language);
        return std::nullopt;
    }
    switch (*type->code) {
    case kTypeFloat:
        // Bool counts as numeric for the Variant but is refused as a float value.
        if (!value.isNumeric() || value.kind() == VarKind::Bool) return TakesNumber(check.language);
        // NaN and infinities are refused before the range check.
        if (!std::isfinite(value.number()))
            return std::string(ref::Say(ref::HostText::ValueTakesAFiniteNumber, check.language));
        if (!InRanges(*type, value.number())) return Outside(check.language) + Ranges(*type, unit, check.language);
        return std::nullopt;
    case kTypeInteger:
    case kTypeUnsigned:
    case kTypeIndex: {
        if (!Whole(value)) return TakesWholeNumber(check.language);
        const double v = value.number();
        // An unsigned type refuses negatives before its byte size and ranges are looked at.
        if (*type->code == kTypeUnsigned && v < 0) return "takes a whole number from 0";
        // A 1, 2 or 3 byte unsigned type is capped at 2^(8·size)−1, so size 2 allows up to 65535;
        // other sizes rely on the ranges alone.
        if (type->size && *type->size > 0 && *type->size < 4 && *type->code == kTypeUnsigned &&
            v > std::ldexp(1.0, 8 * *type->size) - 1)
            return "is outside its range: 0 to " + Number(std::ldexp(1.0, 8 * *type->size) - 1);
        if (!InRanges(*type, v)) return Outside(check.language) + Ranges(*type, unit, check.language);
        // An index must also name an element of its item array; when the array or its element list
        // cannot be cast, this check is skipped.
        if (*type->code == kTypeIndex && type->indexArray) {
            auto* array = dynamic_cast<const ref::ItemArrayObj*>(type->indexArray.get());
            auto* elements = array ? dynamic_cast<const ref::ElementListObj*>(array->elements.get()) : nullptr;
            if (elements != nullptr && elements->find(static_cast<int32_t>(v)) == nullptr)
                return "is not an element index of its item array";
        }
        return std::nullopt;
    }
    // Codes are compared as int32, so a value passes when it truncates to any entry's code; the
    // message shows that truncated code.
    case kTypeEnumerated: {
        for (const auto& e : type->enums)
            if (e->Value() == static_cast<int32_t>(value.number())) return std::nullopt;
        const std::string code = std::to_string(static_cast<int64_t>(value.number()));
        return std::string(ref::Say(ref::HostText::ValueHasNoEntry, check.language)) + code +
               std::string(ref::Say(ref::HostText::ValueAllowedEntries, check.language)) +
               EntryList(*type, check.language);
    }
    case kTypeBitEnumerated: {
        // Negative or non-whole values are refused before the mask is built.
        if (!Whole(value) || value.number() < 0) return "takes a set of its bits";
        // The OR of every bit value the type declares; entries that are not BitEnumValueObj add
        // nothing.
        int64_t allowed = 0;
        for (const auto& b : type->bits)
            if (auto* bit = dynamic_cast<const ref::BitEnumValueObj*>(b.get())) allowed |= bit->value;
        // Any bit outside the mask refuses the value: with bits 0x01 and 0x04 allowed, 5 passes
        // and 6 fails on 0x02.
        if ((static_cast<int64_t>(value.number()) & ~allowed) != 0) return "sets bits it does not have";
        return std::nullopt;
    }
    case kTypeAscii:
    case kTypePackedAscii: {
        if (value.kind() != VarKind::Str) return TakesText(check.language);
        const std::string& t = value.text();
        // A size of none or 0 means no length limit.
        if (type->size && *type->size > 0) {
            const size_t limit = static_cast<size_t>(*type->size);  // in characters, packed or not
            // The message gives the limit and the length that was given.
            if (t.size() > limit)
                return std::string(ref::Say(ref::HostText::ValueIsLongerThanIts, check.language)) +
                       std::to_string(limit) + std::string(ref::Say(ref::HostText::ValueCharacters, check.language)) +
                       std::to_string(t.size()) + Given(check.language) + ")";
        }
        // Each character is checked after Upper, so lower-case letters are judged as their
        // capitals; only 0x20 to 0x5F pass, so 'a' passes as 'A' while '{' and a tab fail.
        if (*type->code == kTypePackedAscii)
            for (char c : Upper(t))
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x5F)
                    return "holds a character packed ASCII cannot hold ('" + std::string(1, c) +
                           "'; letters, digits, space and !\"#$%&'()*+,-./:;<=>?@[\\]^_ only)";
        return std::nullopt;
    }
    // Type codes not listed here pass without a check.
    default: return std::nullopt;
    }
}

// Only the first fitting hint is given: the entries for an enumeration, the length for a text type
// with a size, else the ranges, else the unit alone.
std::string ValueHint(Session& session, const std::string& var, const std::string& language) {
    session.VarAttrs(var);
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    // An unknown variable gives an empty hint.
    if (!obj) return "";
    // The label in `language`, or the variable's name when it has no label.
    std::string hint = obj->label ? std::string(ref::PickLanguage(*obj->label, language)) : var;
    const std::string unit = obj->unit ? std::string(ref::PickLanguage(*obj->unit, language)) : "";
    const ref::VarTypeObj* type = TypeOf(*obj);
    if (type != nullptr && type->code && *type->code == kTypeEnumerated)
        return hint + "; " + ref::Say(ref::HostText::OneOf, language, EntryList(*type, language));
    if (type != nullptr && type->code && (*type->code == kTypeAscii || *type->code == kTypePackedAscii) && type->size)
        return hint + "; " + ref::Say(ref::HostText::TextUpTo, language, std::to_string(*type->size));
    if (type != nullptr && (!type->mins.empty() || !type->maxs.empty()))
        return hint + "; " + Ranges(*type, unit, language);
    return unit.empty() ? hint : hint + " (" + unit + ")";
}

std::string RefusedValue(const std::string& var, const std::string& why, const std::string& text,
                         const std::string& language) {
    // With var "X", why "needs a value" and text "" the result is "X needs a value (" followed by
    // the given word and ")".
    return var + " " + why + " (" + text + Given(language) + ")";
}

// The same Validity and VarAttrs calls as in Refusal come first, so the type read here is looked
// up after both.
Variant CheckedValue(Session& session, const std::string& var, const std::string& text, const ValueCheck& check) {
    session.Validity(var);
    session.VarAttrs(var);
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    const ref::VarTypeObj* type = obj ? TypeOf(*obj) : nullptr;
    // -1 stands for no type code, as for an unknown variable; such text goes through the number
    // parse and Refusal then judges it.
    const int32_t code = type && type->code ? *type->code : -1;
    Variant value;
    // Text and date types keep the text as typed, with no number parsing.
    if (code == kTypeAscii || code == kTypeDate) {
        value = Variant::str(text);
    } else if (code == kTypePackedAscii) {
        // Packed ASCII has no lower case: the value is the text as the device will store it.
        value = Variant::str(Upper(text));
    } else {
        // Other types: the language's decimal mark is turned into a point, then the text is read
        // as JSON and converted by ConfigValue, so "2,5" typed in German becomes 2.5.
        try {
            value = ConfigValue(ParseJson(TypedNumber(text, check.language)), "VALUE", "");
        } catch (const std::exception&) {
            // For an enumeration such a text is matched against the entry texts next; the loop
            // does not stop at a match, so when two entries match, the later one's code is kept.
            value = Variant::str(text);
        }
        // An entry named by its text.
        if (code == kTypeEnumerated && value.kind() == VarKind::Str)
            for (const auto& e : type->enums)
                if (NamesEntry(e->Description(), text, check.language)) value = Variant::integer(e->Value());
    }
    // Refusal judges the converted value, while the message quotes the text as it was typed.
    if (auto why = Refusal(session, var, value, check)) throw InputError(RefusedValue(var, *why, text, check.language));
    return value;
}

}  // namespace kvx::hostapp
