// Configuration files.
#include "ddhost/Config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ddhost/Json.h"

namespace kvx::ddhost {

namespace {

// Plain JSON values are mapped by their shape. Integers go to the smaller of i2 and i4 that holds
// them: 96 becomes i2, 40000 becomes i4, and 3000000000 is refused. A literal too large for 64
// bits was parsed as non-integral, so it becomes r8, as does any number with a fraction or
// exponent.
Variant ToVariant(const JsonValue& v, const std::string& file, const std::string& key) {
    using T = JsonValue::Type;
    switch (v.type) {
    case T::Null: return Variant();
    case T::Bool: return Variant::boolean(v.boolean);
    case T::String: return Variant::str(v.text);
    case T::Number:
        if (v.integral && v.integer >= INT16_MIN && v.integer <= INT16_MAX)
            return Variant::i2(static_cast<int16_t>(v.integer));
        if (v.integral && v.integer >= INT32_MIN && v.integer <= INT32_MAX)
            return Variant::i4(static_cast<int32_t>(v.integer));
        if (v.integral) throw ConfigError(file, key, "integer out of the 32-bit range");
        return Variant::r8(v.number);
    case T::Array: throw ConfigError(file, key, "an array is not a value");
    case T::Object: break;
    }
    // A typed value is an object with a single member, such as {"ui1": 7}.
    if (v.members.size() != 1) throw ConfigError(file, key, "a typed value has exactly one key");
    const auto& [type, inner] = v.members.front();
    // Requires an integral number within the bounds. {"ui1": 256} is out of range, and {"i2": 1.0}
    // is refused because "1.0" is not integral.
    auto integer = [&](int64_t lo, int64_t hi) -> int64_t {
        if (inner.type != T::Number || !inner.integral) throw ConfigError(file, key, "\"" + type + "\" needs an integer");
        if (inner.integer < lo || inner.integer > hi) throw ConfigError(file, key, "\"" + type + "\" value out of range");
        return inner.integer;
    };
    if (type == "i2") return Variant::i2(static_cast<int16_t>(integer(INT16_MIN, INT16_MAX)));
    if (type == "i4") return Variant::i4(static_cast<int32_t>(integer(INT32_MIN, INT32_MAX)));
    if (type == "ui1") return Variant::ui1(static_cast<uint8_t>(integer(0, 255)));
    if (type == "r4" || type == "r8") {
        if (inner.type != T::Number) throw ConfigError(file, key, "\"" + type + "\" needs a number");
        // r4 narrows the double to float, so precision may be lost.
        return type == "r4" ? Variant::r4(static_cast<float>(inner.number)) : Variant::r8(inner.number);
    }
    if (type == "bool") {
        if (inner.type != T::Bool) throw ConfigError(file, key, "\"bool\" needs true or false");
        return Variant::boolean(inner.boolean);
    }
    if (type == "str") {
        if (inner.type != T::String) throw ConfigError(file, key, "\"str\" needs a string");
        return Variant::str(inner.text);
    }
    throw ConfigError(file, key, "unknown value type \"" + type + "\"");
}

}  // namespace

Variant ConfigValue(const JsonValue& value, const std::string& file, const std::string& key) {
    return ToVariant(value, file, key);
}

// Syntax errors are rewrapped as ConfigError for the file, with an empty key. The variables keep
// the order of the file.
Config ParseConfig(const std::string& text, const std::string& file,
                   const std::function<bool(const std::string&)>& isVariable) {
    JsonValue doc;
    try {
        doc = ParseJson(text);
    } catch (const std::runtime_error& e) {
        throw ConfigError(file, "", std::string("not valid JSON: ") + e.what());
    }
    if (doc.type != JsonValue::Type::Object) throw ConfigError(file, "", "the document is not an object");
    Config config;
    for (const auto& [name, value] : doc.members) {
        if (name != "variables") throw ConfigError(file, name, "unknown key (expected \"variables\")");
        if (value.type != JsonValue::Type::Object) throw ConfigError(file, name, "\"variables\" is not an object");
        for (const auto& [var, v] : value.members) {
            // Unknown names are refused before the duplicate check and before their value is
            // converted.
            if (!isVariable(var)) throw ConfigError(file, var, "not a variable of the component");
            // A linear scan over the values kept so far, so a variable named twice is refused,
            // even across two "variables" members.
            for (const auto& [seen, unused] : config.values)
                if (seen == var) throw ConfigError(file, var, "named twice");
            config.values.emplace_back(var, ToVariant(v, file, var));
        }
    }
    return config;
}

Config LoadConfig(const std::string& file, const std::function<bool(const std::string&)>& isVariable) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    // Opening a directory can succeed, so it is checked separately. The error_code overload keeps
    // a failing status query from throwing.
    if (!in || std::filesystem::is_directory(file, ec)) throw ConfigError(file, "", "cannot be read");
    std::stringstream buf;
    buf << in.rdbuf();
    return ParseConfig(buf.str(), file, isVariable);
}

const std::string& DefaultConfigText() {
    // Built once on first use; the returned reference stays valid for the life of the program.
    static const std::string text = R"({
  "variables": {
    "HMISTATELOCKING": 1,
    "HWBLOCKTABLEENTRY2": 96,
    "HWBLOCKTABLEENTRY3": 68,
    "HWBLOCKTABLEENTRY4": 0,
    "VERSIONINFOINPOUTPTYPE": 11,
    "SYSUNITMASSFLOW": 6,
    "SYSUNITMASS": 1,
    "SYSUNITVOLFLOW": 18,
    "SYSUNITVOL": 4,
    "SYSUNITDENSITY": 3,
    "SYSUNITTEMPERATURE": 0,
    "SYSUNITPRESSURE": 0,
    "SYSUNITNOMINALDIAMETER": 0,
    "MEASVARMASSFLOW": 1250.5,
    "MEASVARVOLFLOW": 1252.1,
    "MEASVARDENSITY": 0.9982,
    "MEASVARTEMPERATURE": 20.4,
    "TOTASSIGN": 1,
    "TOTUNITMASS": 1,
    "TOTUNITVOL": 4,
    "TOTSUM": 48210.25,
    "CURROUTPASSIGN": 2,
    "CURROUTPASSIGN2": 7,
    "CURROUTPSPAN": 2,
    "CURROUTPSIMMODE": 0,
    "CURROUTPADJSEL": 0,
    "PULSEFREQOUTPOPERATIONMODE": 1,
    "FREQOUTPASSIGN": 2,
    "PROCPARAASSIGNLOWFLOW": 1,
    "PROCPARADENSITYSETVAL": 0.9982,
    "HMIASSIGNLINE": 1,
    "HMIASSIGNLINE2": 7,
    "varIdx11": 2917,
    "varIdx12": 2,
    "varIdx13": 2,
    "varIdx14": 2,
    "varIdx21": 630,
    "tag": "FT-101",
    "device_status": 0,
    "__KVX__LASTCOMMUNICATIONSTATUS": 0,
    "header_state": 0
  }
}
)";
    return text;
}

}  // namespace kvx::ddhost
