// The device's parameters on the wire: each one read and written through the parameter-access
// commands of the description (an item array, its index, the read and the write transaction), with
// the universal reads beside them. Upload, download, the menu view, watch and report read through
// this one table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "comm/Frame.h"
#include "host/Variant.h"

namespace kvx::hostapp {

class Device;
class Session;
class Wire;

// The functional class of values that change by themselves (measured, actual, status values):
// read again whenever they are shown, never part of a configuration.
inline constexpr int32_t kDynamicClass = 9;
// Whether the variable's value changes by itself. The classes come with the attributes (computed
// here when the session has not yet asked for them) and are the same in every configuration.
bool IsDynamic(Session& session, const std::string& name);

// Errors carry no data; success and the warnings (8, 14, 30) carry the reply's.
bool IsErrorCode(uint8_t rc);
// A response code's meaning for a command of the description: its own text, else the common one.
std::string CodeMeaning(const nlohmann::ordered_json* command, uint8_t code, const std::string& lang = "en");
// A plain JSON value as the host holds it, and back.
Variant VariantOf(const nlohmann::ordered_json& v);
nlohmann::ordered_json JsonOf(const Variant& v);

// How one parameter is read and written.
struct Access {
    std::string array;
    int64_t index = 0;
    int readCommand = -1;
    const nlohmann::ordered_json* read = nullptr;
    int writeCommand = -1;
    const nlohmann::ordered_json* write = nullptr;
    std::string indexVariable;
    mutable std::optional<std::vector<uint8_t>> readRequest;  // the read's request data, made at the first read
};

// The outcome of reading or writing one parameter.
struct Transfer {
    std::optional<nlohmann::ordered_json> value;  // the value read (or read back)
    uint8_t rc = 0;
    std::string problem;  // empty when the transfer succeeded
};

class Parameters {
public:
    explicit Parameters(const Wire& wire);
    const Wire& wire() const { return wire_; }

    // The parameters in the order of their arrays (each once, through the first array holding it).
    const std::vector<std::string>& order() const { return order_; }
    const Access* Find(const std::string& name) const;
    // Those that make up a device's configuration in `session`: neither dynamic nor access codes,
    // in order (found once per session: a variable's classes do not change with values).
    const std::vector<std::string>& Configuration(Session& session) const;

    // One read; a reply that goes missing is asked again a few times. DeviceUnreachable when the
    // device is lost.
    Transfer Read(Device& device, const std::string& name) const;
    // One write of `value`; the reply's echo is the value the device took.
    Transfer Write(Device& device, const std::string& name, const nlohmann::ordered_json& value) const;

    // Counts of the transactions sent through this table.
    size_t transactions() const { return transactions_; }

private:
    const Wire& wire_;
    std::map<std::string, Access, std::less<>> table_;
    std::vector<std::string> order_;
    mutable size_t transactions_ = 0;
    mutable const Session* configurationOf_ = nullptr;
    mutable std::vector<std::string> configuration_;
};

// How many times more than other requests a read is sent again when its answer goes missing (a
// read can be repeated without effect on the device).
inline constexpr unsigned kMoreReadRetries = 3;

// A read request and its answer: sent again by the transport when the answer goes missing,
// kMoreReadRetries times more than other requests; DeviceUnreachable when it stays missing.
comm::Frame ReadFrame(Device& device, uint8_t command, std::span<const uint8_t> data);

// Puts the assignment and unit variables of `changes` (name, value) first, keeping the order
// otherwise: they decide what the other values mean, so a download writes them before those.
template <class Value>
void AssignmentsAndUnitsFirst(std::vector<std::pair<std::string, Value>>& changes) {
    std::stable_partition(changes.begin(), changes.end(), [](const auto& c) {
        return c.first.find("ASSIGN") != std::string::npos || c.first.find("UNIT") != std::string::npos;
    });
}

// Whether two plain values are the same parameter value (numbers as the wire's floats).
bool SameValue(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace kvx::hostapp
