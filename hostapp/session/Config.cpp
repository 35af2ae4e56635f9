// Configuration files.
#include "hostapp/session/Config.h"

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hostapp/files/InputFile.h"
#include "hostapp/files/Json.h"

namespace kvx::hostapp {

namespace {

using Json = nlohmann::ordered_json;

// Maps one configuration value to a Variant. Plain JSON picks the type from the value: true gives
// a boolean, "x" a string, 300 an i2, 70000 an i4, 2.5 an r8 and null an empty Variant. An object
// with exactly one key names the type, as in {"ui1": 7}. Arrays and any other shape are refused,
// with the file and key in the message.
Variant ToVariant(const Json& v, const std::string& file, const std::string& key) {
    switch (v.type()) {
    case Json::value_t::null: return Variant();
    case Json::value_t::boolean: return Variant::boolean(v.get<bool>());
    case Json::value_t::string: return Variant::str(v.get<std::string>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        // Unsigned values above INT32_MAX are refused here, before get<int64_t> sees them.
        // Negative values below INT32_MIN pass both range checks below and reach the throw after
        // them.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX))
            throw ConfigError(file, key, "integer out of the 32-bit range");
        const int64_t n = v.get<int64_t>();
        // The smallest type that holds the number is used: -5 and 32767 become i2, and 32768
        // becomes i4.
        if (n >= INT16_MIN && n <= INT16_MAX) return Variant::i2(static_cast<int16_t>(n));
        if (n >= INT32_MIN && n <= INT32_MAX) return Variant::i4(static_cast<int32_t>(n));
        throw ConfigError(file, key, "integer out of the 32-bit range");
    }
    case Json::value_t::number_float:
        if (!std::isfinite(v.get<double>())) throw ConfigError(file, key, "not a finite number");
        return Variant::r8(v.get<double>());
    case Json::value_t::array: throw ConfigError(file, key, "an array is not a value");
    case Json::value_t::object: break;
    default: throw ConfigError(file, key, "not a value");
    }
    if (v.size() != 1) throw ConfigError(file, key, "a typed value has exactly one key");
    const std::string& type = v.begin().key();
    const Json& inner = v.begin().value();
    // Reads the inner value as an integer within [lo, hi] for the named type. {"ui1": 300} and
    // {"ui1": -1} both fail the range check, and {"i2": 1.5} fails as not an integer.
    auto integer = [&](int64_t lo, int64_t hi) -> int64_t {
        if (!inner.is_number_integer()) throw ConfigError(file, key, "\"" + type + "\" needs an integer");
        // Non-negative numbers arrive as unsigned: those beyond the signed range cannot fit.
        if (inner.is_number_unsigned() && inner.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            throw ConfigError(file, key, "\"" + type + "\" value out of range");
        const int64_t n = inner.get<int64_t>();
        if (n < lo || n > hi) throw ConfigError(file, key, "\"" + type + "\" value out of range");
        return n;
    };
    if (type == "i2") return Variant::i2(static_cast<int16_t>(integer(INT16_MIN, INT16_MAX)));
    if (type == "i4") return Variant::i4(static_cast<int32_t>(integer(INT32_MIN, INT32_MAX)));
    if (type == "ui1") return Variant::ui1(static_cast<uint8_t>(integer(0, 255)));
    if (type == "r4" || type == "r8") {
        if (!inner.is_number()) throw ConfigError(file, key, "\"" + type + "\" needs a number");
        if (!std::isfinite(inner.get<double>())) throw ConfigError(file, key, "not a finite number");
        // A value such as 1e39 is finite as a double but has no float form, so it is refused
        // rather than narrowed.
        if (type == "r4" && std::fabs(inner.get<double>()) > FLT_MAX)
            throw ConfigError(file, key, "\"r4\" value out of range");
        // r4 and r8 also accept an integer inner value, since is_number covers integers too.
        return type == "r4" ? Variant::r4(inner.get<float>()) : Variant::r8(inner.get<double>());
    }
    if (type == "bool") {
        if (!inner.is_boolean()) throw ConfigError(file, key, "\"bool\" needs true or false");
        return Variant::boolean(inner.get<bool>());
    }
    if (type == "str") {
        if (!inner.is_string()) throw ConfigError(file, key, "\"str\" needs a string");
        return Variant::str(inner.get<std::string>());
    }
    throw ConfigError(file, key, "unknown value type \"" + type + "\"");
}

}  // namespace

Variant ConfigValue(const nlohmann::ordered_json& value, const std::string& file, const std::string& key) {
    return ToVariant(value, file, key);
}

Config ParseConfig(const std::string& text, const std::string& file,
                   const std::function<bool(const std::string&)>& isVariable) {
    // JSON syntax errors are rethrown as ConfigError with an empty key, so the message reads
    // "file: not valid JSON: ...".
    Json doc;
    try {
        doc = ParseJson(text);
    } catch (const std::runtime_error& e) {
        throw ConfigError(file, "", std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object()) throw ConfigError(file, "", "the document is not an object");
    Config config;
    for (const auto& [name, value] : doc.items()) {
        // "variables" is the only top-level key accepted; any other key fails and is named in the
        // message.
        if (name != "variables") throw ConfigError(file, name, "unknown key (expected \"variables\")");
        if (!value.is_object()) throw ConfigError(file, name, "\"variables\" is not an object");
        for (const auto& [var, v] : value.items()) {
            // Each name is checked with the caller's predicate before its value is converted, so
            // an unknown name fails even when its value is well formed.
            if (!isVariable(var)) throw ConfigError(file, var, "not a variable of the component");
            // Values are appended in file order; Config::Set is not used here.
            config.values.emplace_back(var, ToVariant(v, file, var));
        }
    }
    return config;
}

Config LoadConfig(const std::string& file, const std::function<bool(const std::string&)>& isVariable) {
    std::string text;
    try {
        // Read failures become ConfigError with an empty key, so callers handle a single exception
        // type.
        text = ReadInputFile(file);
    } catch (const InputFileError& e) {
        throw ConfigError(file, "", e.what());
    }
    return ParseConfig(text, file, isVariable);
}

namespace {

// Both ConfigurationText overloads use this writer. `put` writes each name's value, in the form
// its overload holds, inside {"variables": {...}}, and a newline follows. An empty list still
// produces both nested objects.
template <class Value, class Put>
std::string Text(const std::vector<std::pair<std::string, Value>>& values, Put put) {
    std::ostringstream text;
    JsonWriter w(text);
    w.beginObject();
    w.key("variables").beginObject();
    for (const auto& [name, v] : values) {
        w.key(name);
        put(w, v);
    }
    w.endObject();
    w.endObject();
    text << "\n";
    return text.str();
}

}  // namespace

std::string ConfigurationText(const std::vector<std::pair<std::string, nlohmann::ordered_json>>& values) {
    return Text(values, [](JsonWriter& w, const nlohmann::ordered_json& v) { w.plain(v); });
}

std::string ConfigurationText(const std::vector<std::pair<std::string, Variant>>& values) {
    return Text(values, [](JsonWriter& w, const Variant& v) { w.variant(v); });
}

}  // namespace kvx::hostapp
