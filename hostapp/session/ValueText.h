// Values as a person reads them: plain, with entry text and unit, and a variable's name with its label.
#pragma once

#include <optional>
#include <string>

#include "host/Variant.h"

namespace kvx::hostapp {

class Session;

std::string PlainValue(const Variant& v);
// Whether the language writes a decimal comma (German, French, Italian).
bool DecimalComma(const std::string& lang);
// A value as shown ("2.5 s") with the language's decimal mark ("2,5 s" in German); a value that
// does not start with a decimal number stays as it is.
std::string LocalNumber(std::string shown, const std::string& lang);
// A number typed with the language's decimal mark ("2,5" in German) as a number is written
// ("2.5"); any other text stays as it is.
std::string TypedNumber(std::string typed, const std::string& lang);
// An entry's text beside its code, a number with its unit; access codes never in clear.
std::string ShowValue(Session& session, const std::string& var, const Variant& v, const std::string& lang);
// "NAME (LABEL)" in the chosen language.
std::string Named(Session& session, const std::string& var, const std::string& lang);

// A value in the variable's display format as its attributes give it now: an enumeration's entry
// text, a bit enumeration's texts of the bits set, a text as it is, a number in its display format
// with its unit apart; "—" for no value, "****" for an access code.
struct DisplayedValue {
    std::string text;
    std::string unit;
};
DisplayedValue DisplayValue(Session& session, const std::string& var, const Variant& v, const std::string& lang);
// The variable's label in the chosen language (falling back to English, then to its name).
std::string LabelOf(Session& session, const std::string& var, const std::string& lang);

// A value as data, for files other programs read: a number in its shortest form (a value the wire
// carries as a float in the shortest form that gives the same float), an entry by its code, a
// text as it is, "" for none.
std::string DataValue(const Variant& v);

}  // namespace kvx::hostapp
