// The commands that talk to a device: identify, command, upload, download, compare.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/Variant.h"
#include "hostapp/Commands.h"
#include "hostapp/Config.h"

namespace kvx::hostapp {

int IdentifyCommand(const Options& options, std::ostream& out);
int SendCommand(const Options& options, std::ostream& out);
int UploadCommand(const Options& options, std::ostream& out, std::ostream& err);
int DownloadCommand(const Options& options, std::ostream& out);
int CompareCommand(const Options& options, std::ostream& out);

class Session;

// A device that answered but that this description does not fit (exit status 5 on the command line).
class DeviceMisfit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A device held for a front end that stays (ddhost serve): connected, lost and connected again,
// its dynamic values read and its parameters uploaded on demand. It has a session of its own
// (the description's layouts come from its profile); one thread uses it at a time.
class DeviceLink {
public:
    // The session and layouts for --device and its options; no request is sent yet.
    explicit DeviceLink(const Options& options);
    ~DeviceLink();

    // Opens the wire and asks for command 0: DeviceUnreachable, or DeviceMisfit.
    void Connect();
    bool Connected() const;
    // Forgets the device after a loss: the next Connect opens the wire anew.
    void Lost();
    std::string Describe() const;
    // The identity as `identify --json` prints it (null while not connected).
    nlohmann::ordered_json Identity() const;
    // The parameters of the access commands that the description marks dynamic (measured, actual,
    // status values) and that are valid now.
    std::vector<std::string> DynamicParameters();
    // The current values of those of `names` the device answers; DeviceUnreachable when it is lost.
    std::vector<std::pair<std::string, Variant>> Read(const std::vector<std::string>& names);
    // What `upload` reads, as a configuration; `step` hears of each parameter (done, total), and
    // parameters that could not be read are added to `failures`.
    Config Upload(const std::function<void(size_t, size_t)>& step, std::vector<std::string>& failures);

    struct Difference {
        std::string name;
        std::string label;   // "NAME (LABEL)"
        std::string here;    // the configuration's value as shown, "(none)"
        std::string device;  // the device's
    };
    // The parameters whose values differ between `config` and the device (read as upload reads it).
    std::vector<Difference> Compare(const Config& config, const std::function<void(size_t, size_t)>& step,
                                    const std::string& lang);

    struct Written {
        size_t written = 0;
        size_t total = 0;                   // parameters that differed
        std::string stop;                   // why it stopped early ("" when all were written)
        std::vector<std::string> notTried;  // after the one that stopped it
    };
    // What `download` does with `config`: each writable parameter that differs is written and read
    // back, assignments and units first; `step` hears of each one written (done, total).
    Written Download(const Config& config, const std::function<void(size_t, size_t)>& step);
    Session& session();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kvx::hostapp
