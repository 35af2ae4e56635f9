// The simulated device: answers HART requests from the profile's command layouts, keeps its
// parameter values (in a state file when asked), reports its status bits and runs the process.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "comm/Encoding.h"
#include "comm/Transport.h"
#include "profile/Profile.h"
#include "sim/Process.h"
#include "sim/State.h"

namespace kvx::sim {

using profile::Command;
using profile::Encoding;
using profile::Field;
using profile::Parameter;
using profile::Transaction;

// Response codes the device answers with.
inline constexpr uint8_t kRcSuccess = 0;
inline constexpr uint8_t kRcInvalidSelection = 2;
inline constexpr uint8_t kRcTooLarge = 3;
inline constexpr uint8_t kRcTooSmall = 4;
inline constexpr uint8_t kRcTooFewBytes = 5;
inline constexpr uint8_t kRcNotAnEntry = 6;   // the parameter-access commands' meaning of 6
inline constexpr uint8_t kRcDeviceError = 6;  // the universal commands' meaning of 6
inline constexpr uint8_t kRcWriteProtected = 7;
inline constexpr uint8_t kRcBusy = 32;
inline constexpr uint8_t kRcNotImplemented = 64;

// Field device status bits.
inline constexpr uint8_t kStatusMalfunction = 0x80;
inline constexpr uint8_t kStatusConfigChanged = 0x40;
inline constexpr uint8_t kStatusColdStart = 0x20;
inline constexpr uint8_t kStatusMoreStatus = 0x10;
inline constexpr uint8_t kStatusCurrentFixed = 0x08;

// The names a condition is raised under besides command 48's status variables: bits forced on in
// the device status byte, and the extended device status (byte 6 of command 48 from HART 6 on).
inline constexpr std::string_view kDeviceStatusName = "device_status";
inline constexpr std::string_view kExtendedStatusName = "extended_device_status";
// The status class of a bit that marks a hardware failure (the description's code).
inline constexpr int kHardwareClass = 0;

// A change of unit: value × scale + offset (temperatures have an offset).
struct Affine {
    double scale = 1;
    double offset = 0;
    double apply(double v) const { return v * scale + offset; }
    // This change, then `next`.
    Affine then(const Affine& next) const { return {scale * next.scale, offset * next.scale + next.offset}; }
};

struct DeviceOptions {
    std::optional<uint32_t> deviceId;  // replaces the profile's device id
    // The access codes that raise the level to service and to administrator (the customer's is the
    // private code's value); settings, so that a site can choose its own.
    double serviceCode = 2718;
    double administratorCode = 3141;
    uint64_t seed = 1;
    bool steady = false;    // the process holds its start values (no movement)
    std::string stateFile;  // empty: values live in memory only
    double dropProbability = 0;
    double busyProbability = 0;
    std::chrono::milliseconds delay{0};
    bool coldStart = true;                        // the first reply carries the cold-start bit
    std::function<void(const std::string&)> log;  // one line per transaction; unset: quiet
    // What went wrong while serving (a value that could not be saved), one line each; unset: quiet.
    std::function<void(const std::string&)> problem;
    // Values a fresh device (no kept state) starts with instead of the profile's: its place on a
    // line (polling address) and its tag.
    std::map<std::string, Value> startValues;
};

class Device {
public:
    // Throws std::runtime_error when the state file cannot be written at start.
    Device(Profile profile, DeviceOptions options);

    comm::Answer handle(const comm::Frame& request, const comm::PeerInfo& peer);
    // How many writes the device kept (wrapping at 65536; kept in the state file).
    uint16_t configChanges() const;
    // The audit log's ended sessions (oldest first): those of the state file, then those kept.
    std::vector<comm::hartip::SessionRecord> auditLog() const;
    void keepAuditLog(const std::vector<comm::hartip::SessionRecord>& records);
    bool owns(const comm::Address& address) const;

    // What loading the state file found (for the start-up report).
    const std::string& stateDamage() const { return damage_; }
    const std::string& stateKeptAside() const { return keptAside_; }

    Value value(const std::string& name) const;

    // Raises the condition NAME=MASK (a mask of 0 clears it): NAME is a status variable of command
    // 48's reply, device_status or extended_device_status. Returns why it cannot be raised, or ""
    // (then it is in force). `checkCondition` only says whether it could.
    std::string setCondition(const std::string& name, int64_t mask);
    std::string checkCondition(const std::string& name, int64_t mask) const;
    uint32_t deviceId() const { return deviceId_; }
    uint16_t expandedDeviceType() const { return expandedType_; }
    // The command 0 identity as the device answers it, and its tag now (for an I/O system's list).
    comm::Identity identity();
    std::string tag() const;
    uint8_t pollingAddress() const;
    std::chrono::milliseconds replyDelay() const { return options_.delay; }

private:
    // What serving a request came to; the reply's data are in reply_.
    struct Outcome {
        uint8_t rc = 0;
        bool silent = false;
    };
    // A parameter and its value, found once when the device starts.
    struct Held {
        const Parameter* parameter = nullptr;  // nullptr: a name the profile does not list
        Value* value = nullptr;
    };
    // A field of a command's layout with what serving it needs, found once.
    struct Slot {
        const Field* field = nullptr;
        Held held;                                          // a variable field's
        const std::map<int64_t, Held>* elements = nullptr;  // an element field's item array
        // An information field the reply fills from the request or the selected parameter.
        enum class Role : uint8_t { Plain, SubIndex, Unit, DeviceId } role = Role::Plain;
    };
    struct Plan {
        const Transaction* transaction = nullptr;
        std::vector<Slot> request, reply;
    };
    // A request being served: its command and transaction, and what its fields selected (the
    // values they carry are in writes_).
    struct Exchange {
        const Command* command = nullptr;
        const Plan* plan = nullptr;
        bool primary = false;  // from the primary master
        Held selected;         // the parameter the index field names
        int64_t index = 0;
        int64_t subIndex = 0;
    };
    // What serves a command once its request is read; routes_ holds one per command number.
    using Handler = Outcome (Device::*)(Exchange&);
    struct Route {
        Handler handler = nullptr;  // nullptr: not implemented
        const Command* command = nullptr;
        const std::vector<Plan>* plans = nullptr;
    };
    void makePlans();
    void makeRoutes();
    Held held(std::string_view name);

    bool ownsLocked(const comm::Address& address) const;
    Outcome serve(const comm::Frame& request);

    // The handlers. A read answers from the values; a write checks and keeps the values its
    // request carries first. The others add the rules of their command.
    Outcome read(Exchange& x);
    Outcome write(Exchange& x);
    Outcome writePollingAddress(Exchange& x);
    Outcome identifyByTag(Exchange& x);
    Outcome resetConfigChanged(Exchange& x);
    Outcome readAdditionalStatus(Exchange& x);

    // The steps they are made of.
    static const Plan& transactionOf(const std::vector<Plan>& plans, std::span<const uint8_t> data);
    uint8_t readRequest(Exchange& x, std::span<const uint8_t> data);
    uint8_t select(Exchange& x);
    // Whether the request's values may be written (0), or why not; `most` limits every value.
    uint8_t refusal(std::optional<double> most) const;
    uint8_t keep(Exchange& x, std::optional<double> most = std::nullopt);
    Outcome answer(Exchange& x);
    uint8_t status(bool primary);
    void refreshProcess();
    void save();
    double number(std::string_view name) const;
    // Whether `p` may be read or written now: valid in the profile's configuration, or at the
    // present access level, or (a trim value, a simulated current) while its trim point or the
    // simulation is selected.
    bool validNow(const Parameter& p) const;
    // What an accepted write does beyond storing the value: access level, unit conversion, trim.
    void afterWrite(const Parameter& p, const Value& before);
    // The loop current (mA) and percent of range of the first current output.
    std::pair<double, double> loopCurrent() const;
    // The loop current and percent of range where every read finds them (command 2's fields, the
    // output's actual current).
    void updateLoopCurrent();
    // Whether the first current output is fixed (trim point, simulation, multidrop address).
    bool currentFixed() const;

    Profile profile_;
    DeviceOptions options_;
    std::map<std::string, Value, std::less<>> values_;
    // The transactions of each command, and the item arrays, with their parameters and values.
    std::map<int, std::vector<Plan>> plans_;
    std::array<Route, 256> routes_{};  // by command number
    // The values the request being served carries, with their parameters (kept: reused).
    std::vector<std::pair<const Parameter*, Value>> writes_;
    std::map<std::string, std::map<int64_t, Held>, std::less<>> elements_;
    // Values every reply consults: the status's more-status flags, the fixed-current conditions.
    std::vector<const Value*> moreStatus_;
    // Per command-48 status variable, the bits of the hardware class: "device malfunction" while one
    // is set.
    std::vector<std::pair<const Value*, int64_t>> hardwareBits_;
    uint8_t forcedStatus_ = 0;      // device_status bits raised as a condition
    uint8_t extendedStatus_ = 0;    // the extended device status
    bool extendedInReply_ = false;  // HART 6 and later: byte 6 of command 48 is the extended status
    const Value* pollingAddress_ = nullptr;
    Held tag_;  // command 11 answers to it
    const Value* currentSimulation_ = nullptr;
    const Value* trimSelection_ = nullptr;
    // The first current output's values, found once: assignment, range, simulated current, and
    // where its loop current and percent of range are reported.
    const Parameter* assign_ = nullptr;
    const Parameter* trimParameter_ = nullptr;
    Held lowerRange_, upperRange_, simulatedCurrent_;
    std::vector<Value*> currentOut_, percentOut_;
    std::vector<Value*> measured_;  // the process's quantities, in its order
    Value* totalizer_ = nullptr;
    std::vector<uint8_t> reply_;  // the reply's data (kept: no allocation per request)
    // Kept per master: [0] secondary, [1] primary.
    bool configChanged_[2] = {false, false};
    uint16_t configChanges_ = 0;  // writes kept (the audit log's counter)
    std::vector<comm::hartip::SessionRecord> auditLog_;
    bool coldStart_[2] = {true, true};
    std::vector<Affine> reportScale_;  // per process quantity: from its start unit
    double trimOffset_[2] = {0, 0};    // mA added at the 4 mA and 20 mA points
    uint32_t deviceId_ = 0;
    uint16_t expandedType_ = 0;
    std::string damage_, keptAside_;
    std::mt19937_64 random_;
    Process process_;
    mutable std::mutex mutex_;
};

}  // namespace kvx::sim
