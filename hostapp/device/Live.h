// The operations that talk to a device: identify, a command, upload, download, compare, watch, and
// the report (which also makes its page from configuration files alone).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/Encoding.h"
#include "host/Variant.h"
#include "hostapp/Errors.h"
#include "hostapp/Requests.h"
#include "hostapp/device/Device.h"
#include "hostapp/session/Config.h"

namespace kvx::hostapp {

class Device;
class LiveSession;
class Parameters;
class Session;
class Wire;

// Whether this description fits the device's identity; the reason when it does not.
std::optional<std::string> Misfit(const Wire& wire, const comm::Identity& id);

struct ReadFailure {
    std::string variable;
    uint8_t rc;
    std::string meaning;
};

// A device's configuration as read: the values of the parameters valid in it (plain JSON values,
// in reading order), the valid ones that could not be read, and the transactions it took.
struct Upload {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> values;
    std::vector<ReadFailure> failures;
    size_t transactions = 1;  // command 0, asked when the device was opened
    // Of the values, those of the universal reads (identity, tag, descriptor, date, message, final
    // assembly number); the others are the parameters the progress counts.
    size_t universal = 0;
};

// Reads the device's configuration: the universal reads, then in rounds the parameters valid under
// the values read so far, each once. `progress` hears of each parameter read; a stop asked through
// `cancel` ends it with Interrupted. The session holds the values read afterwards.
Upload UploadFrom(Session& session, const Wire& wire, Device& device, const Progress& progress = {},
                  Cancel* cancel = nullptr);
// The same through a parameter table that stays (its requests are made once).
Upload UploadFrom(Session& session, const Parameters& parameters, Device& device, const Progress& progress = {},
                  Cancel* cancel = nullptr);
// "N parameter(s) could not be read:" and each with its response code and meaning, if any.
void ReportReadFailures(const Upload& upload, std::ostream& err);

// Every variable valid now and shown by the menu tree from root_menu, once, in the tree's order
// (access codes left out).
std::vector<std::string> VariablesInMenuOrder(Session& session, const std::string& lang);

// Reads from the device the settings the attributes of `names` are computed from: the variables
// whose values the component asks for while it computes them, until it asks for no new one (a few
// rounds: a unit's own validity may follow an assignment).
void ReadSettings(Session& session, const Parameters& parameters, Device& device,
                  const std::vector<std::string>& names);

// Every device behind the request's wires, a line each (or a JSON array): how to reach it (the URL
// with --poll N, or with /CARD/CHANNEL behind an I/O system), its identity, tag, whether this
// description fits it and its health category. Done when every wire was reached, Unreachable
// when one was not (`notice` told why), Stopped when cancelled.
Outcome Scan(const ScanRequest& request, std::ostream& out, const Notice& notice);
// The same in a component session opened beforehand, with its wire layouts (the request's session
// is not opened).
Outcome Scan(const ScanRequest& request, Session& session, const Wire& wire, std::ostream& out, const Notice& notice);
// What a scan found that this description fits: each device as the target that reaches it alone
// (the wire's target with the device's polling address, or behind an I/O system the URL with
// /CARD/CHANNEL) and its name as scan's line shows it; the wires not reached, with why.
struct ScanFound {
    struct Found {
        DeviceTarget target;
        std::string name;  // "hartip://HOST:PORT --poll 1", "hartip://HOST:PORT/1/3"
        bool matches = false;
        nlohmann::ordered_json shown;  // the device as scan --json shows it
    };
    struct Unreached {
        std::string url, why;
    };
    std::vector<Found> devices;
    std::vector<Unreached> unreached;
    bool stopped = false;
};
ScanFound ScanFitting(const ScanRequest& request);
// Every device found, whether this description fits it or not, in a component session opened
// beforehand with its wire layouts.
ScanFound ScanDevices(const ScanRequest& request, Session& session, const Wire& wire);
// The wire a scan asks on: a polling address nobody answers costs its whole wait, so shorter than
// a command's (`timeoutMs`, default 300 ms), one re-send.
DeviceTarget ScanWire(const std::string& url, std::optional<unsigned> timeoutMs, std::optional<std::string> psk);
// The device's identity and whether this description fits it (Misfit when not, `notice` told why).
Outcome Identify(const IdentifyRequest& request, std::ostream& out, const Notice& notice);
// The device's audit log (HART-IP only), newest first: each session's client address and port,
// connect and disconnect time (UTC), whether it was secure and wrote, the configuration change
// counter at its start and end, its message counts. Needs no component. The log is the HART-IP
// server's: for a device behind an I/O system, the I/O system's (`notice` told so).
Outcome ShowAuditLog(const AuditLogRequest& request, std::ostream& out, const Notice& notice);
// The device's health: its device status and command 48 (always asked), each active condition
// with its NAMUR NE 107 category. Done whenever the status was read, whatever the health; for a
// device this description does not fit, the standard bits in the host's words (`notice` told why).
Outcome ShowStatus(const StatusRequest& request, std::ostream& out, const Notice& notice);
// Sends one command of the description and shows the reply decoded (Failed: an error response code;
// Misfit: a device-specific command to a device this description does not fit).
Outcome SendCommand(const SendRequest& request, std::ostream& out, const Notice& notice);
// Reads the device's configuration into a file (Failed: some parameters could not be read, listed
// on `err`).
Outcome UploadConfiguration(const UploadRequest& request, std::ostream& out, std::ostream& err, const Notice& notice);
// Writes a configuration file's parameters that differ from the device, through their edit methods.
Outcome DownloadConfiguration(const DownloadRequest& request, std::ostream& out, const Notice& notice);
// The parameters that differ between two files or a file and the device (Failed: some do).
Outcome CompareConfigurations(const CompareRequest& request, std::ostream& out, const Notice& notice);
// Live values of variables, read again and again: a table kept up to date on a terminal, else a
// line per reading (CSV when asked), until a stop is asked or `count` readings.
void WatchValues(const WatchRequest& request, std::ostream& out);
// A printable HTML page of the device's identity and parameters by menu (Failed: some parameters
// could not be read, listed on `err`).
Outcome WriteReport(const ReportRequest& request, std::ostream& out, std::ostream& err);

// What the configuration history store keeps of a device at one moment: its configuration as upload
// writes it, who it is, its tag and URL, the transactions its reading took and its health.
struct DeviceState {
    std::string configuration;
    comm::Identity identity;
    std::string longAddress, tag, url;
    size_t transactions = 0;
    std::string health;  // the NE 107 category's key
};
// Reads the device's state as upload reads it (Misfit: DeviceMismatch).
DeviceState ReadDeviceState(const SessionRequest& session, const DeviceTarget& target, const Notice& notice);
// The parameters that differ between two configurations (their JSON texts) as compare prints them
// (Failed: some do).
Outcome CompareTexts(const SessionRequest& session, const std::string& nameA, const std::string& a,
                     const std::string& nameB, const std::string& b, std::ostream& out);

// The identity as `identify --json` prints it.
nlohmann::ordered_json IdentityJson(const comm::Identity& id);

// A parameter whose values differ, by label ("NAME (LABEL)"), each value as shown ("(none)": no value).
struct Difference {
    std::string name, label, a, b;
};
// The parameters whose values differ between `config` and the device `live` holds (read as upload
// reads it, `progress` told), in menu order.
std::vector<Difference> CompareWithDevice(LiveSession& live, const Config& config, const Progress& progress,
                                          const std::string& lang);

}  // namespace kvx::hostapp
