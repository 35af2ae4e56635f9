// What a host refuses before it stores a value: a value that does not fit the variable's type,
// lies outside its range, is not an entry of its enumeration as the enumeration stands in this
// configuration, is longer than the type holds, holds characters packed ASCII cannot, or is meant
// for a variable that is read-only or not valid in this configuration. The attributes are those
// the component gives for the configuration at hand.
#pragma once

#include <optional>
#include <string>

#include "host/Variant.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

class Session;

struct ValueCheck {
    bool access = true;    // refuse read-only variables and variables not valid now
    bool limits = true;    // ranges, entries, bits, lengths (else only the kind of value)
    std::string language;  // of the entry texts in messages and of texts typed for entries
};

// The value `text` stands for (a number, an entry's code or text, a text), checked against the
// variable's attributes computed now; an InputError with the reason and the limit otherwise.
Variant CheckedValue(Session& session, const std::string& var, const std::string& text, const ValueCheck& check);

// The same checks for a value that is already typed (a script's entry); the reason, or nullopt.
std::optional<std::string> Refusal(Session& session, const std::string& var, const Variant& value,
                                   const ValueCheck& check);

// "VAR REASON (TEXT given)" in the language asked for: the message of a refused value.
std::string RefusedValue(const std::string& var, const std::string& why, const std::string& text,
                         const std::string& language);

// What a prompt shows about the value it asks for: label, unit, range or entries, length.
std::string ValueHint(Session& session, const std::string& var, const std::string& language);

// "0 to 15", "0.9 to 1.1 kg/l": the ranges the attributes give, each min with the max of its index.
// In the language asked for, with its decimal mark ("0,01 bis 100 s").
std::string Ranges(const ref::VarTypeObj& type, const std::string& unit, const std::string& language = "en");

// The allowed entries of an enumeration as "TEXT (CODE), ...".
std::string EntryList(const ref::VarTypeObj& type, const std::string& language);

}  // namespace kvx::hostapp
