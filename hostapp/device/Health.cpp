// The device's health from its status bytes. kNe107 below is the one mapping from the standard
// status bits and the description's status classes to the NAMUR NE 107 categories;
// docs/health.md gives the reason for each row.
#include "hostapp/device/Health.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "hostapp/device/Device.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/Session.h"
#include "refhost/model/CommandObjects.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

using Json = nlohmann::ordered_json;
using ref::HostText;

// Looks up the object `item` holds as a T through dynamic_cast, so an entry of another kind comes
// back as nullptr and the callers skip it instead of failing.
template <class T, class Item>
const T* As(const Ref<Item>& item) {
    return dynamic_cast<const T*>(item.get());
}

// Status-class codes of the description.
constexpr int kHardware = 0, kSoftware = 1, kProcess = 2, kMisc = 5, kEvent = 6, kState = 7, kCorrectable = 9,
              kMore = 13, kIgnoreInTemporaryMaster = 15;
// A code no status class has; its row ends the class rows, so CategoryOfClasses stops there
// whatever classes a bit carries.
constexpr int kNoClassDecides = -1;

// Where a row's code is: a bit of the device status byte, a bit of the extended device status, or
// a status class of a command-48 bit.
enum class From : uint8_t { DeviceStatus, ExtendedStatus, StatusClass };

// One row of kNe107: `from` says which byte or class list `code` is compared with, and `category`
// is what a match gives.
struct Ne107Row {
    From from;
    int code;
    Ne107 category;
};
// Status classes are tried in the order listed: the first class a bit carries decides its
// category; a bit none of them decides takes the last row's.
// clang-format off
constexpr Ne107Row kNe107[] = {
    {From::DeviceStatus,   0x80,            Ne107::Failure},             // device malfunction
    {From::DeviceStatus,   0x40,            Ne107::Good},                // configuration changed
    {From::DeviceStatus,   0x20,            Ne107::Good},                // cold start
    {From::DeviceStatus,   0x10,            Ne107::Good},                // more status available
    {From::DeviceStatus,   0x08,            Ne107::FunctionCheck},       // loop current fixed
    {From::DeviceStatus,   0x04,            Ne107::OutOfSpecification},  // loop current saturated
    {From::DeviceStatus,   0x02,            Ne107::OutOfSpecification},  // non-primary variable out of limits
    {From::DeviceStatus,   0x01,            Ne107::OutOfSpecification},  // primary variable out of limits
    {From::ExtendedStatus, 0x01,            Ne107::MaintenanceRequired}, // maintenance required
    {From::ExtendedStatus, 0x02,            Ne107::OutOfSpecification},  // device variable alert
    {From::ExtendedStatus, 0x04,            Ne107::Failure},             // critical power failure
    {From::ExtendedStatus, 0x08,            Ne107::Failure},             // failure
    {From::ExtendedStatus, 0x10,            Ne107::OutOfSpecification},  // out of specification
    {From::ExtendedStatus, 0x20,            Ne107::FunctionCheck},       // function check
    {From::StatusClass,    kHardware,       Ne107::Failure},
    {From::StatusClass,    kProcess,        Ne107::OutOfSpecification},
    {From::StatusClass,    kState,          Ne107::FunctionCheck},
    {From::StatusClass,    kSoftware,       Ne107::Failure},
    {From::StatusClass,    kEvent,          Ne107::MaintenanceRequired},
    {From::StatusClass,    kNoClassDecides, Ne107::MaintenanceRequired},
};
// clang-format on

Ne107 CategoryOfBit(From from, uint8_t mask) {
    // Finds the row by source and mask together, so 0x01 of the device status and 0x01 of the
    // extended status get their own categories; a mask that has no row gives Good.
    for (const Ne107Row& row : kNe107)
        if (row.from == from && row.code == mask) return row.category;
    return Ne107::Good;
}

// The rows decide in table order, not in the bit's order: classes {kEvent, kHardware} give Failure
// because the hardware row comes first, and classes {kMisc} or none reach the kNoClassDecides row
// and give MaintenanceRequired.
Ne107 CategoryOfClasses(const std::vector<int>& classes) {
    for (const Ne107Row& row : kNe107)
        if (row.from == From::StatusClass &&
            (row.code == kNoClassDecides || std::find(classes.begin(), classes.end(), row.code) != classes.end()))
            return row.category;
    return Ne107::MaintenanceRequired;
}

// The host's words for the standard bytes' bits.
constexpr std::pair<uint8_t, HostText> kDeviceStatusTexts[] = {
    {0x80, HostText::StatusMalfunction},
    {0x40, HostText::StatusConfigurationChanged},
    {0x20, HostText::StatusColdStart},
    {0x10, HostText::StatusMoreStatus},
    {0x08, HostText::StatusLoopCurrentFixed},
    {0x04, HostText::StatusLoopCurrentSaturated},
    {0x02, HostText::StatusNonPrimaryOutOfLimits},
    {0x01, HostText::StatusPrimaryOutOfLimits},
};
// Only 0x01 to 0x20 are listed, so AssessHealth reports no extended status bit above 0x20.
constexpr std::pair<uint8_t, HostText> kExtendedStatusTexts[] = {
    {0x01, HostText::ExtendedMaintenanceRequired},  {0x02, HostText::ExtendedDeviceVariableAlert},
    {0x04, HostText::ExtendedCriticalPowerFailure}, {0x08, HostText::ExtendedFailure},
    {0x10, HostText::ExtendedOutOfSpecification},   {0x20, HostText::ExtendedFunctionCheck},
};

// The names JSON output uses for status classes; a code not listed is written as its number by
// ClassName.
constexpr std::pair<int, const char*> kClassNames[] = {
    {kHardware, "hardware"},
    {kSoftware, "software"},
    {kProcess, "process"},
    {kMisc, "misc"},
    {kEvent, "event"},
    {kState, "state"},
    {kCorrectable, "correctable"},
    {kMore, "more"},
    {kIgnoreInTemporaryMaster, "ignore_in_temporary_master"},
};

// For example, class 3 has no name here and comes out as "3".
std::string ClassName(int code) {
    for (const auto& [c, name] : kClassNames)
        if (c == code) return name;
    return std::to_string(code);
}

// Both the condition source and the variable name looked up in the description.
constexpr const char* kDeviceStatus = "device_status";
constexpr const char* kExtendedStatus = "extended_device_status";
// The index of command 48's data byte that AssessHealth reads as the extended device status.
constexpr size_t kExtendedStatusOffset = 6;

// A bit enumeration's bits in `language`, and the variable's help; nothing when it is not one.
std::vector<StatusBit> BitsOf(Session& session, const std::string& name, std::string_view language, std::string& help) {
    // VarAttrs is called on the session before the host lookup; its result is not used.
    session.VarAttrs(name);
    auto var = session.host().findAs<ref::VariableObj>(name, kVariable);
    const auto* type = var ? As<ref::VarTypeObj>(var->type) : nullptr;
    std::vector<StatusBit> bits;
    // Not a variable, or not one with a variable type: no bits, and `help` is left as it was.
    if (type == nullptr) return bits;
    // The variable's help in `language`, or an empty text when it has none.
    help = std::string(ref::PickLanguage(var->help.value_or(""), language));
    for (const auto& entry : type->bits) {
        const auto* b = As<ref::BitEnumValueObj>(entry);
        // Skips entries that are not bit-enumeration values, and values outside 1..255, which
        // could not be matched against one byte.
        if (b == nullptr || b->value <= 0 || b->value > 0xFF) continue;
        StatusBit bit{uint8_t(b->value),
                      std::string(ref::PickLanguage(b->description, language)),
                      std::string(ref::PickLanguage(b->help, language)),
                      {}};
        // A bit without a status class set keeps an empty class list, which CategoryOfClasses
        // later maps to MaintenanceRequired.
        if (const auto* set = As<ref::StatusClassSetObj>(b->status))
            bit.classes.assign(set->classesSet.begin(), set->classesSet.end());
        bits.push_back(std::move(bit));
    }
    return bits;
}

// The bit's own help wins; the whole variable's help is used only when the bit has none.
HealthCondition ConditionOf(const std::string& source, const StatusBit& bit, const std::string& help, Ne107 category) {
    return {source, bit.mask, bit.text, bit.help.empty() ? help : bit.help, bit.classes, category};
}

}  // namespace

// Stable keys for JSON output; Ne107OfKey maps them back.
std::string_view Ne107Key(Ne107 category) {
    switch (category) {
    case Ne107::Good: return "good";
    case Ne107::MaintenanceRequired: return "maintenance_required";
    case Ne107::OutOfSpecification: return "out_of_specification";
    case Ne107::FunctionCheck: return "function_check";
    case Ne107::Failure: return "failure";
    }
    return "good";
}

// Tries each category's key in turn; an unknown key such as "bad" gives nullopt.
std::optional<Ne107> Ne107OfKey(std::string_view key) {
    for (Ne107 c :
         {Ne107::Good, Ne107::MaintenanceRequired, Ne107::OutOfSpecification, Ne107::FunctionCheck, Ne107::Failure})
        if (Ne107Key(c) == key) return c;
    return std::nullopt;
}

// Good has no letter, so CategoryText writes no letter or space in front of its name.
std::string_view Ne107Letter(Ne107 category) {
    switch (category) {
    case Ne107::Good: return "";
    case Ne107::MaintenanceRequired: return "M";
    case Ne107::OutOfSpecification: return "S";
    case Ne107::FunctionCheck: return "C";
    case Ne107::Failure: return "F";
    }
    return "";
}

// The category's name in `language`, through the host's texts.
std::string_view Ne107Name(Ne107 category, std::string_view language) {
    switch (category) {
    case Ne107::Good: return ref::Say(HostText::HealthGood, language);
    case Ne107::MaintenanceRequired: return ref::Say(HostText::HealthMaintenanceRequired, language);
    case Ne107::OutOfSpecification: return ref::Say(HostText::HealthOutOfSpecification, language);
    case Ne107::FunctionCheck: return ref::Say(HostText::HealthFunctionCheck, language);
    case Ne107::Failure: return ref::Say(HostText::HealthFailure, language);
    }
    return ref::Say(HostText::HealthGood, language);
}

// The host's own words for the eight device status bits only: no help, no classes and no
// additional status bytes, so AssessHealth categorises only through kNe107's standard rows.
StatusMeaning StandardStatus(std::string_view language) {
    StatusMeaning m;
    for (const auto& [mask, text] : kDeviceStatusTexts)
        m.deviceStatus.push_back({mask, std::string(ref::Say(text, language)), "", {}});
    return m;
}

// Builds the meaning from the description: the device_status variable's bits, then one StatusByte
// for each item of command 48's reply that has bits, with the byte offset where that item sits.
StatusMeaning DescribedStatus(Session& session, std::string_view language) {
    StatusMeaning m;
    std::string help;
    m.deviceStatus = BitsOf(session, kDeviceStatus, language, help);
    // Only the first command numbered 48 is used; every path out of its handling ends the search.
    for (const auto& n : ItemNames(session, kCommand)) {
        session.CmdAttrs(n);
        auto command = session.host().findAs<ref::CommandObj>(n, kCommand);
        if (!command || !command->number || *command->number != 48) continue;
        const auto* transactions = As<ref::TransactionListObj>(command->transactions);
        // Command 48 is described but has no transaction: the result keeps only the device status
        // bits.
        if (transactions == nullptr || transactions->items.empty()) break;
        const auto* t = As<ref::TransactionObj>(transactions->items.front());
        const auto* reply = t ? As<ref::DataItemListObj>(t->reply) : nullptr;
        if (reply == nullptr) break;
        // Counts bytes of the reply from the first item that is neither the response code nor the
        // device status; those two are skipped before the offset moves.
        size_t offset = 0;
        for (const auto& item : reply->items) {
            const auto* f = As<ref::DataItemObj>(item);
            if (f == nullptr || !f->reference) continue;
            const std::string name = f->reference->Name();
            if (name == "response_code" || name == kDeviceStatus) continue;
            StatusByte byte;
            byte.offset = offset;
            byte.variable = name;
            byte.bits = BitsOf(session, name, language, byte.help);
            auto var = session.host().findAs<ref::VariableObj>(name, kVariable);
            byte.label = var && var->label ? std::string(ref::PickLanguage(*var->label, language)) : name;
            const auto* type = var ? As<ref::VarTypeObj>(var->type) : nullptr;
            // A variable's size moves the offset, 1 when its type gives none; a 2-byte item at
            // offset 3 puts the next item at 5. Items without bits still move the offset, though
            // they are not kept.
            offset += type != nullptr && type->size ? size_t(*type->size) : 1;
            if (!byte.bits.empty()) m.additional.push_back(std::move(byte));
        }
        // Stops after command 48, whether or not it had items.
        break;
    }
    return m;
}

// Turns one status reading into conditions: the device status bits, then the extended status byte
// for revision 6 and later, then each described byte of `additional`, and the worst category
// overall.
Health AssessHealth(const StatusMeaning& meaning, uint8_t deviceStatus, std::span<const uint8_t> additional,
                    int universalRevision, std::string_view language) {
    Health h;
    h.deviceStatus = deviceStatus;
    // Walks the standard bits from 0x80 down; the description's text and help are used when it
    // describes the bit, the host's words otherwise, but the category always comes from kNe107's
    // device status rows.
    for (const auto& [mask, text] : kDeviceStatusTexts) {
        if ((deviceStatus & mask) == 0) continue;
        auto described = std::find_if(meaning.deviceStatus.begin(), meaning.deviceStatus.end(),
                                      [bitMask = mask](const StatusBit& b) { return b.mask == bitMask; });
        StatusBit bit = described != meaning.deviceStatus.end()
                            ? *described
                            : StatusBit{mask, std::string(ref::Say(text, language)), "", {}};
        h.deviceStatusBits.push_back(bit.text);
        h.conditions.push_back(ConditionOf(kDeviceStatus, bit, "", CategoryOfBit(From::DeviceStatus, mask)));
    }
    // The extended byte is read only when the data reach index 6, that is seven bytes or more; six
    // bytes of data leave it out even at revision 7.
    const bool extended = universalRevision >= 6 && additional.size() > kExtendedStatusOffset;
    if (extended)
        for (const auto& [mask, text] : kExtendedStatusTexts)
            if ((additional[kExtendedStatusOffset] & mask) != 0)
                h.conditions.push_back({kExtendedStatus,
                                        mask,
                                        std::string(ref::Say(text, language)),
                                        "",
                                        {},
                                        CategoryOfBit(From::ExtendedStatus, mask)});
    for (const StatusByte& byte : meaning.additional) {
        // Skips bytes the device did not send, and byte 6 when the extended table already reported
        // it, so its bits are not listed twice.
        if (byte.offset >= additional.size() || (extended && byte.offset == kExtendedStatusOffset)) continue;
        // Tests each bit from 0x80 to 0x01, so a byte's conditions come out highest bit first.
        for (int b = 0x80; b != 0; b >>= 1) {
            const uint8_t mask = uint8_t(b);
            if ((additional[byte.offset] & mask) == 0) continue;
            auto described = std::find_if(byte.bits.begin(), byte.bits.end(),
                                          [bitMask = mask](const StatusBit& bit) { return bit.mask == bitMask; });
            // A bit the description gives no text is named by its byte's label and its value.
            char value[16];
            // A byte mask prints as at most four characters, such as "0x04", well inside the
            // buffer.
            std::snprintf(value, sizeof value, "0x%02x", unsigned(mask));
            const StatusBit bit =
                described != byte.bits.end() ? *described : StatusBit{mask, byte.label + " " + value, "", {}};
            // An undescribed bit has no classes and so counts as MaintenanceRequired.
            h.conditions.push_back(ConditionOf(byte.variable, bit, byte.help, CategoryOfClasses(bit.classes)));
        }
    }
    // Orders by Ne107's enumeration value, higher first; the stable sort keeps the found order
    // among equal categories, so the front is the first condition of the highest category.
    std::stable_sort(h.conditions.begin(), h.conditions.end(),
                     [](const HealthCondition& a, const HealthCondition& b) { return a.category > b.category; });
    // The overall category is the highest of the conditions; with no conditions it stays at
    // Health's default.
    for (const auto& c : h.conditions) h.category = std::max(h.category, c.category);
    return h;
}

// A misfit description is not trusted for the status layout, so the standard meaning is used.
StatusMeaning HealthMeaning(Session& session, bool misfit, std::string_view language) {
    return misfit ? StandardStatus(language) : DescribedStatus(session, language);
}

// Command 48 is sent only when asked always or when `status` has the more-status-available bit;
// otherwise the given status comes back with no additional bytes.
StatusBytes ReadStatus(Device& device, uint8_t status, bool always, const Notice& notice) {
    if (!always && (status & kMoreStatusAvailable) == 0) return {status, {}};
    // Send may throw DeviceUnreachable, which ReadStatus lets through.
    const comm::Frame reply = device.Send(kReadAdditionalStatus);
    // The device status of command 48's reply replaces the one passed in, even when the reply is
    // an error.
    StatusBytes read{reply.deviceStatus, {}};
    // An error response keeps only the status byte; `notice`, if set, is told why the additional
    // status is missing.
    if (!IsErrorCode(reply.responseCode))
        read.additional.assign(reply.payload().begin(), reply.payload().end());
    else if (notice)
        notice("command 48 answered with response code " + std::to_string(reply.responseCode) + " (" +
               std::string(ResponseCodeMeaning(reply.responseCode)) + "): the device status byte only");
    return read;
}

// Reads the status bytes and assesses them with the device's universal revision, which decides
// whether the extended status byte counts.
Health ReadHealth(Device& device, const StatusMeaning& meaning, uint8_t status, bool always, std::string_view language,
                  const Notice& notice) {
    const StatusBytes read = ReadStatus(device, status, always, notice);
    return AssessHealth(meaning, read.deviceStatus, read.additional, device.identity().universalRevision, language);
}

// The letter, a space and the name, such as "F" followed by the failure name; Good has only its
// name.
std::string CategoryText(Ne107 category, std::string_view language) {
    const std::string_view letter = Ne107Letter(category);
    return (letter.empty() ? "" : std::string(letter) + " ") + std::string(Ne107Name(category, language));
}

// After AssessHealth's sort the first condition belongs to the worst category, so it is the one
// named.
std::string HealthInWords(const Health& health, std::string_view language) {
    const std::string category = CategoryText(health.category, language);
    if (health.category == Ne107::Good || health.conditions.empty()) return category;
    return category + " (" + health.conditions.front().text + ")";
}

// Builds the meaning from the description on each call and starts from the latest status byte, so
// command 48 is sent only when that byte asks for it.
std::string FailureLine(Device& device, Session& session, std::string_view language, const Notice& notice) {
    return FailureLine(
        ReadHealth(device, DescribedStatus(session, language), device.lastStatus(), false, language, notice), language);
}

// Empty unless the overall category is Failure.
std::string FailureLine(const Health& health, std::string_view language) {
    if (health.category != Ne107::Failure) return "";
    return std::string(ref::Say(HostText::HealthOverall, language, HealthInWords(health, language)));
}

// Each language's meaning is built once here and reused by every Read.
HealthInLanguages::HealthInLanguages(Session& session, const std::vector<std::string>& languages) {
    for (const std::string& language : languages) meanings_.emplace_back(language, DescribedStatus(session, language));
}

// One status read serves all languages; only the texts differ between them.
Json HealthInLanguages::Read(Device& device) {
    const StatusBytes read = ReadStatus(device, device.lastStatus(), false, {});
    const int revision = device.identity().universalRevision;
    Json j;
    Json texts = Json::object();
    for (const auto& [language, meaning] : meanings_) {
        const Health h = AssessHealth(meaning, read.deviceStatus, read.additional, revision, language);
        // The fields that are the same in each language are taken from the first language's
        // assessment; with no languages the result has no category and an empty "texts".
        if (!j.contains("category")) {
            j["category"] = Ne107Key(h.category);
            j["letter"] = Ne107Letter(h.category);
            j["device_status"] = h.deviceStatus;
            Json conditions = Json::array();
            for (const HealthCondition& c : h.conditions) {
                Json classes = Json::array();
                for (int code : c.classes) classes.push_back(ClassName(code));
                conditions.push_back({{"source", c.source},
                                      {"mask", c.mask},
                                      {"category", Ne107Key(c.category)},
                                      {"letter", Ne107Letter(c.category)},
                                      {"classes", classes}});
            }
            j["conditions"] = conditions;
        }
        // Text and help per condition, in the same order as the first language's conditions list.
        Json conditions = Json::array();
        for (const HealthCondition& c : h.conditions) conditions.push_back({{"text", c.text}, {"help", c.help}});
        texts[language] = {{"category", Ne107Name(h.category, language)}, {"conditions", conditions}};
    }
    j["texts"] = texts;
    return j;
}

// Offsets only grow in DescribedStatus, so the last byte's offset plus one covers every byte; the
// standard meaning has none and gives an empty vector.
std::vector<uint8_t> AdditionalStatusHeld(Session& session, const StatusMeaning& meaning) {
    // A variable that holds no value counts as a byte of 0.
    std::vector<uint8_t> bytes(meaning.additional.empty() ? 0 : meaning.additional.back().offset + 1, 0);
    for (const StatusByte& byte : meaning.additional) {
        auto var = session.host().findAs<ref::VariableObj>(byte.variable, kVariable);
        // Only the low eight bits are kept: a held value of 0x1234 gives byte 0x34.
        if (var && var->value().isNumeric()) bytes[byte.offset] = uint8_t(var->value().intValue());
    }
    return bytes;
}

// One language's health as JSON, with the texts inline and the named device status bits, unlike
// HealthInLanguages::Read.
Json HealthJson(const Health& health) {
    Json j;
    j["category"] = Ne107Key(health.category);
    j["device_status"] = {{"value", health.deviceStatus}, {"bits", health.deviceStatusBits}};
    Json conditions = Json::array();
    for (const auto& c : health.conditions) {
        Json classes = Json::array();
        for (int code : c.classes) classes.push_back(ClassName(code));
        conditions.push_back({{"source", c.source},
                              {"mask", c.mask},
                              {"text", c.text},
                              {"category", Ne107Key(c.category)},
                              {"classes", classes}});
    }
    j["conditions"] = conditions;
    return j;
}

}  // namespace kvx::hostapp
