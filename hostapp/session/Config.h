// Configuration files: the values the host holds for variables before the component is asked
// anything. {"variables": {"NAME": value, ...}} with values in the dump's variant encoding or
// as plain JSON values.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/Variant.h"

namespace kvx::hostapp {

struct Config {
    std::vector<std::pair<std::string, Variant>> values;  // in file order

    // Replaces the value of `name` in place, or adds it at the end.
    void Set(const std::string& name, const Variant& value) {
        for (auto& [n, v] : values)
            if (n == name) {
                v = value;
                return;
            }
        values.emplace_back(name, value);
    }
};

// A configuration that cannot be used: which file, which entry and why.
class ConfigError : public std::runtime_error {
public:
    ConfigError(const std::string& file, const std::string& key, const std::string& reason)
        : std::runtime_error(file + (key.empty() ? "" : ": " + key) + ": " + reason) {}
};

// Reads a configuration; `isVariable` says whether a name is one of the component's variables.
Config LoadConfig(const std::string& file, const std::function<bool(const std::string&)>& isVariable);
Config ParseConfig(const std::string& text, const std::string& file,
                   const std::function<bool(const std::string&)>& isVariable);

// The text of a configuration file: {"variables": {"NAME": value, ...}}, a line per value in the
// order given. `upload` writes the values as the device gave them (plain JSON strings and
// numbers), `edit --save` as the host holds them (the variant encoding); a blank line ends it.
std::string ConfigurationText(const std::vector<std::pair<std::string, nlohmann::ordered_json>>& values);
std::string ConfigurationText(const std::vector<std::pair<std::string, Variant>>& values);

// One value in the variant encoding or as a plain JSON value; `file` and `key` name it in errors.
Variant ConfigValue(const nlohmann::ordered_json& value, const std::string& file, const std::string& key);

}  // namespace kvx::hostapp
