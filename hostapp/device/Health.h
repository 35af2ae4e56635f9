// The device's health: the conditions its status bytes report, each with where it comes from, its
// text and help in a language, its status classes and its NAMUR NE 107 category, and the device's
// overall category (the most severe present). docs/health.md gives the mapping and its reasons.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hostapp/Requests.h"

namespace kvx::hostapp {

class Device;
class Session;

// Command 48 (read additional status), and the device status bit that says it has more to tell.
inline constexpr uint8_t kReadAdditionalStatus = 48;
inline constexpr uint8_t kMoreStatusAvailable = 0x10;

// NE 107 categories, from the least to the most severe.
enum class Ne107 : uint8_t { Good, MaintenanceRequired, OutOfSpecification, FunctionCheck, Failure };
// "good", "maintenance_required", "out_of_specification", "function_check", "failure".
std::string_view Ne107Key(Ne107 category);
// The category a key names; none for a key that names none.
std::optional<Ne107> Ne107OfKey(std::string_view key);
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

// The status bytes as read: the device status byte and command 48's reply (empty: not read).
struct StatusBytes {
    uint8_t deviceStatus = 0;
    std::vector<uint8_t> additional;
};

// The device's status from the device status byte `status` of a reply, with command 48 read when
// that byte says more status is available, or `always`: one transaction at most. A reply to
// command 48 with an error response code leaves its bytes out and says so through `notice`.
StatusBytes ReadStatus(Device& device, uint8_t status, bool always, const Notice& notice);

// The description's meaning of the status bytes, or for a device it does not fit (`misfit`) the
// standard bits only.
StatusMeaning HealthMeaning(Session& session, bool misfit, std::string_view language);

// ReadStatus, then AssessHealth of what it read in `language`.
Health ReadHealth(Device& device, const StatusMeaning& meaning, uint8_t status, bool always, std::string_view language,
                  const Notice& notice);

// "F Failure", "Good".
std::string CategoryText(Ne107 category, std::string_view language);
// "F Failure (TEXT)": the category and its most severe condition; "Good".
std::string HealthInWords(const Health& health, std::string_view language);

// "Health: F Failure (TEXT)" in `language` for a device in failure, from the device status byte of
// its latest reply (command 48 read when that byte says more status is available); "" otherwise.
std::string FailureLine(Device& device, Session& session, std::string_view language, const Notice& notice);
// The same line for a health already read.
std::string FailureLine(const Health& health, std::string_view language);

// The health in each of several languages from one reading of the status bytes, for a page that
// changes its language without asking the device again.
class HealthInLanguages {
public:
    // The status bytes' meanings in each of `languages`, found once.
    HealthInLanguages(Session& session, const std::vector<std::string>& languages);
    // Reads the device's status as ReadStatus does (command 48 only when the latest reply says
    // more status is available) and gives {"category", "letter", "device_status", "conditions":
    // [{"source", "mask", "category", "letter", "classes"}], "texts": {LANGUAGE: {"category",
    // "conditions": [{"text", "help"}]}}}: the conditions in the same order in every language.
    nlohmann::ordered_json Read(Device& device);

private:
    std::vector<std::pair<std::string, StatusMeaning>> meanings_;
};

// Command 48's reply as the session holds it: each status variable's value at its place.
std::vector<uint8_t> AdditionalStatusHeld(Session& session, const StatusMeaning& meaning);

// The status's JSON form: {"category", "device_status": {"value", "bits"}, "conditions": [...]}.
nlohmann::ordered_json HealthJson(const Health& health);

}  // namespace kvx::hostapp
