// A host session bound to a live device: the description's layouts from the session's device
// profile, the device opened and found to fit (and opened again after a loss, for a front end that
// stays), values read into the session when they are needed, edits written back through the
// parameter-access commands, and the device that methods' commands go to.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/Variant.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/device/Wire.h"
#include "hostapp/session/Config.h"
#include "refhost/methods/Device.h"

namespace kvx::hostapp {

class Session;

// The device another owner holds, as it stands at each request.
using DeviceSource = std::function<SharedDevice()>;

class LiveSession {
public:
    // When the device a session holds is opened: at once, or at the first Connect().
    enum class Opening { Now, Later };
    // Holds the device `target` names, opened now (DeviceUnreachable, or DeviceMismatch when this
    // description does not fit it) or when Connect() is first asked.
    LiveSession(const DeviceTarget& target, Session& session, const Config& config, Opening opening = Opening::Now);
    // Sends each request to the device `source` gives then (found to fit by its owner); while it
    // gives none, a request fails as with a lost device. What was read is read again from a
    // device opened anew.
    LiveSession(Session& session, const Config& config, DeviceSource source);
    ~LiveSession();

    Session& session() { return session_; }
    // The device held by the first constructor, while it is connected.
    Device& device() { return *device_; }
    const Wire& wire() const { return wire_; }
    const Parameters& parameters() const { return parameters_; }

    // The device the first constructor holds. Connect opens the wire anew and asks for command 0:
    // DeviceUnreachable, or DeviceMismatch. Lost forgets the device: the next Connect opens it
    // anew. One thread connects and reads; Shared() gives the device held now to any thread, for
    // another owner's requests (a LiveSession made with a DeviceSource).
    void Connect();
    bool Connected() const;
    void Lost();
    SharedDevice Shared() const;
    // The device held, else the target's URL.
    std::string Describe() const;
    // The identity as `identify --json` prints it (null while not connected).
    nlohmann::ordered_json Identity() const;

    // The parameters of the access commands that the description marks dynamic (measured, actual,
    // status values) and that are valid now.
    std::vector<std::string> DynamicParameters();
    // The current values of those of `names` the device answers, read each time; DeviceUnreachable
    // when it is lost. The settings their units and entries follow are read first, once per
    // connection and again after Unsettle().
    std::vector<std::pair<std::string, Variant>> ReadNow(const std::vector<std::string>& names);
    // The device's settings may have changed (an edit, a method): ReadNow reads them again (any thread).
    void Unsettle() { settled_ = false; }

    // Every parameter valid in the device's configuration, read into the session (as an upload).
    Upload LoadAll(const Progress& progress = {}, Cancel* cancel = nullptr);
    // Whether the session holds the device's whole configuration: LoadAll, or Known() with an
    // upload's values, since the device was opened.
    bool Loaded();
    // Values read elsewhere from the device (an upload) that the session now holds.
    void Known(const std::vector<std::string>& names, bool whole);
    // Values the device may have changed since (an edit, a method): each is read again when needed.
    void Forget() { read_.clear(); }
    // Whether the session holds the device's value of `name`, given by it at some time.
    bool Held(const std::string& name) const { return held_.contains(name); }
    // A new run of methods: no loss yet, nothing confirmed.
    void Restart();
    // Reads `name` from the device into the session unless it was read already: a parameter through
    // its access command, a universal value (tag, message, identity) with its command's reply.
    // The reason when the device did not give it.
    std::optional<std::string> Fetch(const std::string& name);
    // Reads from the device the settings that the validity and attributes of `names` are computed
    // from (units, assignments, access level, fitted modules), each once until Forget(), so that
    // what is shown of them is what the device holds.
    void Settle(const std::vector<std::string>& names);
    // Whether the device can give `name` at all, and take it through a parameter-access command.
    bool Reaches(const std::string& name) const;
    bool Writable(const std::string& name) const;
    // Reads `name` again (after a write); its value, or nullopt when the device did not give it.
    std::optional<nlohmann::ordered_json> ReadBack(const std::string& name);
    // Writes the session's value of `name` to the device (its parameter-access write, or the
    // universal write command that carries it). The reason when the device refused it.
    std::optional<std::string> Store(const std::string& name);

    // The device methods' commands go to. A command the device does not answer gets kNoAnswer
    // (the host then aborts the method); `lost()` says why, `regained()` whether a later command
    // (an abort method's) reached the device again.
    std::unique_ptr<ref::MethodDevice> MethodDevice();
    static constexpr int32_t kNoAnswer = 0x80;  // a communication error: bit 7 set
    const std::optional<std::string>& lost() const { return lost_; }
    bool regained() const { return regained_; }
    // Whether a command was sent after the device was lost.
    bool triedAgain() const { return triedAgain_; }
    // Whether a method's command brought the device's value of `name` (it needs no write).
    bool Confirmed(const std::string& name) const { return confirmed_.contains(name); }

    // Whether the device reports its loop current fixed (device status bit 0x08) in its reply to
    // command 48; nullopt when it did not answer.
    std::optional<bool> LoopCurrentFixed();
    static constexpr uint8_t kLoopCurrentFixed = 0x08;

    // Transactions sent since the device was opened (command 0 included).
    size_t transactions() const { return transactions_ + parameters_.transactions(); }

private:
    friend class WireMethodDevice;
    // The device for one request (or a few in a row); DeviceUnreachable while there is none.
    std::shared_ptr<Device> Current();
    // The same, or nullptr; a device opened anew since the last request makes everything unread.
    std::shared_ptr<Device> Now();
    void FindUniversal();
    // Holds `opened` (nullptr: none) for Shared().
    void Hold(std::shared_ptr<Device> opened);

    Session& session_;
    Wire wire_;
    Parameters parameters_;
    // The device held here (changed by the holding thread under `holding_`), the target it opens
    // and the number of its openings; a session of another owner's device has its source instead.
    std::shared_ptr<Device> device_;
    DeviceTarget target_;
    uint64_t openings_ = 0;
    mutable std::mutex holding_;
    std::atomic<bool> settled_{false};  // the settings of the values ReadNow reads are the device's
    DeviceSource source_;
    uint64_t opening_ = 0;
    bool loaded_ = false;
    std::set<std::string> read_;                              // variables read (or given by a reply) so far
    std::set<std::string> held_;                              // variables whose value came from the device at some time
    std::map<std::string, int, std::less<>> universal_;       // variable -> the universal read carrying it
    std::map<std::string, int, std::less<>> universalWrite_;  // variable -> the universal write carrying it
    size_t transactions_ = 1;
    std::optional<std::string> lost_;
    bool regained_ = false;
    bool triedAgain_ = false;
    std::set<std::string> confirmed_;
};

}  // namespace kvx::hostapp
