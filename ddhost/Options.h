// What one ddhost command line asks for, and ddhost's exit statuses.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvx::ddhost {

struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::string component;             // --component PATH ("" = registry, then the built component)
    std::vector<std::string> configs;  // --config FILE..., applied in order over the default
    bool noDefault = false;            // --no-default: start from no values at all
    std::optional<std::string> save;   // edit --save FILE: the configuration after the edit
    std::optional<std::string> out;
    std::optional<std::string> icons;
    std::optional<std::string> script;
    std::string lang = "en";
    bool offline = false;
    bool all = false;  // menu: also the items not valid in this configuration
    // A live device: --device URL, picked by --poll N or --address LONG; --capture FILE.pcap.
    std::optional<std::string> device;  // the one device named
    // upload, report, status: every --device named; --out-dir DIR for a file per device; --jobs N.
    std::vector<std::string> devices;
    std::vector<std::string> scans;  // --scan URL: every device found behind it that the description fits
    std::optional<std::string> outDir;
    std::optional<unsigned> jobs;
    int poll = 0;
    std::optional<std::string> address;
    std::optional<std::string> capture;
    std::optional<unsigned> timeoutMs;  // --timeout MS: how long one reply is awaited
    // A secure session (hartip+tls://, hartip+dtls://): --psk FILE, the key; --keylog FILE, its secrets.
    std::optional<std::string> psk;
    std::optional<std::string> keylog;
    bool json = false;    // identify, command: the result as JSON
    bool dryRun = false;  // download: list what would be written
    bool force = false;   // download: also a file uploaded from another kind of device
    // watch: seconds from one reading to the next, how many readings (none: until Ctrl-C), CSV.
    double interval = 1.0;
    std::optional<unsigned> count;
    bool csv = false;
    std::string listen = "127.0.0.1:8080";  // serve --listen HOST:PORT
    // The configuration history store: --store S (else $KVX_STORE), --user NAME (else the login
    // name); changes --since DATE, --parameter NAME; restore --at AT.
    std::optional<std::string> store;
    std::optional<std::string> user;
    std::optional<std::string> since;
    std::optional<std::string> parameter;
    std::optional<std::string> at;
    std::string pollRange = "0-15";      // scan --poll-range A-B
    std::optional<unsigned> scanJobs;    // scan --jobs N (default: the number of cores)
    std::optional<std::string> asFound;  // report --as-found [AT]: empty, the first of this connection
};

// Exit codes (README lists what falls under each): 0 success, 1 a failure of the component or host
// or a result that could not be written to standard output (compare: the two sides differ), 2 bad
// usage or bad input, 3 stopped by the user (a method aborted, a reading cut short by Ctrl-C), 4 a
// device that cannot be reached, 5 a device this description does not fit.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Stopped by the user: a method the user (or the script) aborted, its abort methods ran; or an
// upload or another reading of the device cut short by Ctrl-C, nothing written.
inline constexpr int kExitAborted = 3;
// The device named by --device could not be reached, or was lost on the way.
inline constexpr int kExitUnreachable = 4;
// The device answered, but this description does not fit it.
inline constexpr int kExitMismatch = 5;
// The configuration history store could not be opened, read or written, or is of a newer schema.
inline constexpr int kExitStore = 6;

}  // namespace kvx::ddhost
