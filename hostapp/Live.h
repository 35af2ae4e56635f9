// The commands that talk to a device: identify, command, upload, download, compare, watch, and
// report (which also makes its page from configuration files alone).
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comm/Encoding.h"
#include "hostapp/Commands.h"

namespace kvx::hostapp {

class Device;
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
};

// Reads the device's configuration: the universal reads, then in rounds the parameters valid under
// the values read so far, each once. Progress goes to `progress`; Ctrl-C ends it with an InputError.
// The session holds the values read afterwards.
Upload UploadFrom(Session& session, const Wire& wire, Device& device, std::ostream& progress);
// "N parameter(s) could not be read:" and each with its response code and meaning, if any.
void ReportReadFailures(const Upload& upload, std::ostream& err);

// Every variable valid now and shown by the menu tree from root_menu, once, in the tree's order
// (access codes left out).
std::vector<std::string> VariablesInMenuOrder(Session& session, const std::string& lang);

int IdentifyCommand(const Options& options, std::ostream& out);
int SendCommand(const Options& options, std::ostream& out);
int UploadCommand(const Options& options, std::ostream& out, std::ostream& err);
int DownloadCommand(const Options& options, std::ostream& out);
int CompareCommand(const Options& options, std::ostream& out);
// The longest --interval of watch, in seconds.
inline constexpr double kMaxWatchInterval = 3600;
// Live values of variables, read again and again: a table kept up to date on a terminal, else a
// line per reading (CSV with --csv), until Ctrl-C or --count readings.
int WatchCommand(const Options& options, std::ostream& out, std::ostream& err);
// A printable HTML page of the device's identity and parameters by menu (--out).
int ReportCommand(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace kvx::hostapp
