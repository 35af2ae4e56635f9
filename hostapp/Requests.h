// What a front end asks of the host application: plain request structures, how an operation
// ended, and the callbacks through which the work tells of its progress, says what a person
// should know and is stopped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvx::hostapp {

// The component session: the component module ("" = the registry's, then the built one), the
// configuration files laid over the default in order (or over no values at all), the language
// of texts.
struct SessionRequest {
    std::string component;
    std::vector<std::string> configs;
    bool noDefault = false;
    std::string lang = "en";
};

// A live device: its URL, picked by polling or unique address, the traffic recorded, how long one
// reply is awaited; for a secure session (hartip+tls://, hartip+dtls://) the key file and where
// the session's secrets go for decrypting one's own capture (none unless asked for).
struct DeviceTarget {
    std::string url;
    uint8_t poll = 0;
    std::optional<std::string> address;  // 10 hex digits
    std::optional<std::string> capture;
    std::optional<unsigned> timeoutMs;
    std::optional<std::string> psk;     // a key file: identity=ID and key=HEX
    std::optional<std::string> keylog;  // NSS key log file
    // Told while a busy or delayed answer is awaited (the device or its I/O system asked for the
    // request again later); unset: quiet.
    std::function<void(const std::string&)> onWait;
    std::optional<unsigned> retries;  // UDP: re-sends of an unanswered request (default 3)
};

// How an operation ended, beside the errors it throws (Errors.h).
enum class Outcome {
    Done,
    Failed,       // it ended and said what failed: values not read, a value refused, files that differ
    Stopped,      // the user stopped it (a method aborted)
    Unreachable,  // the device was lost on the way; what was done is said
    Misfit,       // the device is not one this description fits
};

// Something a person should know that is not the result: a warning, why work stopped.
using Notice = std::function<void(const std::string&)>;

// The progress of a long reading: `begin` once with the parameters counted first, `step` after
// each (done, total so far), `end` once it stopped, normally or not.
struct Progress {
    std::function<void(size_t total)> begin;
    std::function<void(size_t done, size_t total)> step;
    std::function<void()> end;
};

// Stops work a person may cut short. The front end sets `requested` (a signal handler may: the
// flag is lock-free); `watch` is told when work that looks at it begins (true) and ends (false),
// so that an interrupt key can be made to ask for the stop only then.
struct Cancel {
    std::atomic<bool> requested{false};
    std::function<void(bool)> watch;
};

// While it lives, `cancel` (if any) is watched, its earlier request cleared.
class CancelWatch {
public:
    explicit CancelWatch(Cancel* cancel) : cancel_(cancel) {
        if (cancel_ == nullptr) return;
        cancel_->requested = false;
        if (cancel_->watch) cancel_->watch(true);
    }
    ~CancelWatch() {
        if (cancel_ != nullptr && cancel_->watch) cancel_->watch(false);
    }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;
    bool requested() const { return cancel_ != nullptr && cancel_->requested; }

private:
    Cancel* cancel_;
};

// The configuration history store a device's work is recorded in: an SQLite file or a PostgreSQL
// connection URI, and who does the work.
struct StoreTarget {
    std::string where;
    std::string user;
};
// Where one device's output goes when many are worked on at once: the file chosen from the
// device's tag and device id once they are read (hostapp/plant/Plant.h); none: where the request
// says.
using Placement = std::function<std::string(const std::string& tag, uint32_t deviceId)>;

// ---- one request per operation ----

struct InfoRequest {
    std::string component;
    std::optional<std::string> icons;  // a folder for manufacturer.bmp and device.bmp
};

struct DumpRequest {
    SessionRequest session;
    std::optional<DeviceTarget> device;  // its configuration laid over the session's
    std::optional<std::string> out;      // a file instead of the output stream
    Progress progress;
    Cancel* cancel = nullptr;
};

struct MenuRequest {
    SessionRequest session;
    std::optional<DeviceTarget> device;
    std::optional<std::string> menu;  // none: root_menu, or offline_root_menu when `offline`
    bool offline = false;
    bool all = false;  // also the items not valid in this configuration, marked
    // What runs a method, shown beside each with the method's name: "(RUN NAME)".
    std::string runMethod;
};

struct ListRequest {
    SessionRequest session;
    std::vector<std::string> words;  // kinds (variables, menus, methods, commands) and one text
    bool all = false;                // the internal methods apart
};

struct ProfileRequest {
    SessionRequest session;
    std::string out;
};

// A method run, or an edit: a script plays the user (and the device when there is none), else the
// person at the terminal. `progress` and `cancel` serve the reading of the device's configuration;
// `interrupt` is watched while the person at the terminal may abort the method at its prompt.
struct MethodRequest {
    SessionRequest session;
    std::optional<DeviceTarget> device;
    std::optional<std::string> script;
    Progress progress;
    Cancel* cancel = nullptr;
    Cancel* interrupt = nullptr;
};

struct RunRequest {
    MethodRequest method;
    std::string name;
    std::optional<StoreTarget> store;  // the snapshot after the run and the values it wrote recorded
};

struct EditRequest {
    MethodRequest method;
    std::string variable, value;
    std::optional<std::string> save;   // the configuration after the edit
    std::optional<StoreTarget> store;  // the snapshot after the edit and the values it wrote recorded
};

// The device's audit log: its session records, newest first.
struct AuditLogRequest {
    DeviceTarget device;
    bool json = false;
};

struct IdentifyRequest {
    SessionRequest session;
    DeviceTarget device;
    bool json = false;
};

// Every device behind each wire: command 0 at polling addresses firstPoll to lastPoll, its tag,
// and the sub-devices of any I/O system (commands 74, 84, and command 0 through 77); up to `jobs`
// wires at once, one transaction at a time on each. `cancel` stops it early.
struct ScanRequest {
    SessionRequest session;
    std::vector<DeviceTarget> wires;
    bool json = false;
    uint8_t firstPoll = 0;
    uint8_t lastPoll = 15;
    unsigned jobs = 1;
    Cancel* cancel = nullptr;
};

struct StatusRequest {
    SessionRequest session;
    DeviceTarget device;
    bool json = false;
    Placement place;  // set: the status is written to this file (the tag read by command 13)
};

struct SendRequest {
    SessionRequest session;
    DeviceTarget device;
    int number = 0;
    std::vector<std::string> fields;  // FIELD=VALUE
    bool json = false;
};

struct UploadRequest {
    SessionRequest session;
    DeviceTarget device;
    std::string out;
    Progress progress;
    Cancel* cancel = nullptr;
    std::optional<StoreTarget> store;  // the snapshot recorded once the file is written
    Placement place;                   // set: the file instead of `out`
};

struct DownloadRequest {
    SessionRequest session;
    DeviceTarget device;
    std::string file;
    bool dryRun = false;
    bool force = false;
    std::optional<StoreTarget> store;  // the snapshot after the writes and the values written recorded
    std::string source = "download";   // what the store calls the work: download, restore
    std::string shownAs;               // how messages name the configuration (empty: `file`)
};

// Two files, or `files[0]` and the device.
struct CompareRequest {
    SessionRequest session;
    std::optional<DeviceTarget> device;
    std::vector<std::string> files;
    Cancel* cancel = nullptr;
};

// The longest interval of a watch, in seconds.
inline constexpr double kMaxWatchInterval = 3600;

struct WatchRequest {
    SessionRequest session;
    DeviceTarget device;
    std::vector<std::string> names;
    double interval = 1.0;  // seconds
    std::optional<unsigned> count;
    bool csv = false;
    bool terminal = false;  // the output is a terminal: a table kept up to date in place
    Cancel* cancel = nullptr;
};

struct ReportRequest {
    SessionRequest session;
    std::optional<DeviceTarget> device;
    std::string out;
    Progress progress;
    Cancel* cancel = nullptr;
    Placement place;  // set (with a device): the file instead of `out`
    // The configuration as found beside the device's as left: a snapshot of the store (its id or a
    // UTC date or time; empty: the first of this connection), and who does the work.
    std::optional<std::string> asFound;
    std::optional<StoreTarget> store;
    std::string version;  // the front end's name and version, as the page names it
};

// ---- the configuration history store ----

// A device of the store by tag, device id or long address.
struct HistoryRequest {
    std::string store;
    std::string device;
    bool json = false;
};

struct ChangesRequest {
    SessionRequest session;  // labels, units and entry texts
    std::string store;
    std::string device;
    std::optional<std::string> since;  // a UTC date or time
    std::optional<std::string> parameter;
    bool json = false;
};

// Two snapshots (ids, or UTC dates or times: the last snapshot at or before) of one device.
struct SnapshotDiffRequest {
    SessionRequest session;
    std::string store;
    std::string device;
    std::string at1, at2;
};

// A snapshot downloaded to a device, recorded as source restore (download.store, download.file unused).
struct RestoreRequest {
    DownloadRequest download;
    std::string device;  // of the store
    std::string at;
};

struct StoreCheckRequest {
    std::string store;
};

}  // namespace kvx::hostapp
