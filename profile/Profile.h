// The device profile read into structures: variables (parameters) with their encodings, bounds,
// entries and initial values; commands with their fields in wire order; the parameter arrays.
// Written by `ddhost profile`, held by ddsim; docs/device-profile.md describes the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::profile {

enum class Encoding : uint8_t { Float, Double, Int, Unsigned, Enum, Bits, Index, Ascii, Packed, Date, Unknown };
// The encoding a profile names ("float", "packed", ...); Unknown for a name it does not know.
Encoding EncodingNamed(std::string_view name);

// A value as the device keeps it: a number (integers, entries, floats) or a text (tags, dates
// as YYYY-MM-DD).
struct Value {
    double number = 0;
    std::string text;
    bool operator==(const Value&) const = default;
};

struct Parameter {
    std::string name;
    Encoding encoding = Encoding::Unknown;
    int size = 0;
    std::optional<double> min, max;
    std::vector<int64_t> entries;           // enumeration values (empty: not an enumeration)
    std::map<int64_t, std::string> labels;  // entry texts (English)
    std::vector<int64_t> bits;              // a bit enumeration's bit values
    // A bit enumeration's status classes by bit value (codes of the description's list: 0
    // hardware, 1 software, 2 process, 6 event, 7 state, 9 correctable, ...).
    std::map<int64_t, std::vector<int>> statusClasses;
    bool readOnly = false;
    bool valid = true;
    std::vector<int64_t> validLevels;  // access levels at which it is valid, where that differs
    std::vector<std::string> unitVariables;
    Value initial;

    bool isText() const {
        return encoding == Encoding::Ascii || encoding == Encoding::Packed || encoding == Encoding::Date;
    }
};

struct Field {
    enum class Kind : uint8_t { Constant, Variable, Element };
    Kind kind = Kind::Variable;
    int64_t constant = 0;
    std::string variable;  // Variable
    std::string array;     // Element: the item array ...
    std::string selector;  // ... and the index variable that selects in it
    uint8_t mask = 0;      // several fields sharing one byte
    bool info = false;     // carried on the wire, not kept by the host
    bool index = false;
};

struct Transaction {
    int number = 0;
    std::vector<Field> request, reply;
};

struct ResponseCode {
    int code = 0;
    int type = 0;
    std::string description;
};

struct Command {
    int number = 0;
    std::string name;
    int operation = 0;
    std::vector<Transaction> transactions;
    std::vector<ResponseCode> responseCodes;
    bool offers(int code) const {
        for (const auto& rc : responseCodes)
            if (rc.code == code) return true;
        return false;
    }
};

struct Profile {
    std::string deviceName;
    std::map<std::string, Parameter> variables;
    std::map<int, Command> commands;
    std::map<std::string, std::map<int64_t, std::string>> arrays;  // index -> variable

    const Parameter* find(const std::string& name) const {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : &it->second;
    }
};

// A profile that cannot be used: the file and the reason.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Profile LoadProfile(const std::string& path);
// The English text of a language-tagged text ("|en|MASS FLOW|de|MASSEFLUSS" -> "MASS FLOW"); an
// untagged text as it is.
std::string EnglishText(const std::string& text);
Profile ParseProfile(const std::string& text, const std::string& path);

}  // namespace kvx::profile
