// Values as a person reads them: plain, with entry text and unit, and a variable's name with its label.
#pragma once

#include <string>

#include "host/Variant.h"

namespace kvx::hostapp {

class Session;

std::string PlainValue(const Variant& v);
// An entry's text beside its code, a number with its unit; access codes never in clear.
std::string ShowValue(Session& session, const std::string& var, const Variant& v, const std::string& lang);
// "NAME (LABEL)" in the chosen language.
std::string Named(Session& session, const std::string& var, const std::string& lang);

}  // namespace kvx::hostapp
