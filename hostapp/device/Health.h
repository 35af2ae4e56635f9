// The device's health: the conditions its status bytes report, each with where it comes from, its
// text and help in a language, its status classes and its NAMUR NE 107 category, and the device's
// overall category (the most severe present). docs/health.md gives the mapping and its reasons.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::hostapp {

class Session;

// NE 107 categories, from the least to the most severe.
enum class Ne107 : uint8_t { Good, MaintenanceRequired, OutOfSpecification, FunctionCheck, Failure };
// "good", "maintenance_required", "out_of_specification", "function_check", "failure".
std::string_view Ne107Key(Ne107 category);
// "F", "C", "S", "M"; "" for good.
std::string_view Ne107Letter(Ne107 category);
// The category's name in a language (en, de, fr, it; English otherwise).
std::string_view Ne107Name(Ne107 category, std::string_view language);

// One bit of a status byte as the description (or the host, for the standard bytes) names it.
struct StatusBit {
    uint8_t mask = 0;
    std::string text, help;
    std::vector<int> classes;  // status-class codes, in the description's order
};

// A status byte of command 48's reply: its position and the variable that holds it.
struct StatusByte {
    size_t offset = 0;
    std::string variable;
    std::string label;  // the variable's label, naming a bit the description gives no text
    std::string help;   // the variable's help, given where a bit has none
    std::vector<StatusBit> bits;
};

// What the status bytes mean: the device status bits and command 48's bytes. Texts are in one
// language.
struct StatusMeaning {
    std::vector<StatusBit> deviceStatus;
    std::vector<StatusByte> additional;  // empty: no description of command 48 (a foreign device)
};

// From the description: device_status's bits and the status variables of command 48's reply, in
// `language` (falling back to English).
StatusMeaning DescribedStatus(Session& session, std::string_view language);
// Without a description: the standard device status bits in the host's words.
StatusMeaning StandardStatus(std::string_view language);

struct HealthCondition {
    std::string source;  // "device_status", "extended_device_status" or the status variable's name
    uint8_t mask = 0;    // the bit
    std::string text, help;
    std::vector<int> classes;
    Ne107 category = Ne107::Good;
};

struct Health {
    uint8_t deviceStatus = 0;
    std::vector<std::string> deviceStatusBits;  // the texts of the device status bits that are set
    std::vector<HealthCondition> conditions;    // the most severe first, then in byte and bit order
    Ne107 category = Ne107::Good;
};

// The health the device status byte and a command-48 reply (empty: not read) report. From
// universal revision 6 on, byte 6 of command 48's reply is the extended device status.
Health AssessHealth(const StatusMeaning& meaning, uint8_t deviceStatus, std::span<const uint8_t> additional,
                    int universalRevision, std::string_view language);

// Command 48's reply as the session holds it: each status variable's value at its place.
std::vector<uint8_t> AdditionalStatusHeld(Session& session, const StatusMeaning& meaning);

// The status's JSON form: {"category", "device_status": {"value", "bits"}, "conditions": [...]}.
nlohmann::ordered_json HealthJson(const Health& health);

}  // namespace kvx::hostapp
