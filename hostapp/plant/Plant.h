// Work on many devices at once: the upload, report or status of each device named, several
// devices at a time but never two transactions at once on one line, each device's output in a
// file of its own. A device that fails does not stop the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostapp/Requests.h"

namespace kvx::hostapp {

enum class PlantWork { Upload, Report, Status };

struct PlantRequest {
    SessionRequest session;
    std::vector<DeviceTarget> devices;
    PlantWork work = PlantWork::Upload;
    // Each device's file goes into this folder; none (status only): each device's text is kept in
    // its result's `output`.
    std::optional<std::string> outDir;
    unsigned jobs = 0;  // devices worked on at once; 0: the number of cores
    bool json = false;  // status: as JSON
    // Stops every device: those under way end as stopped (nothing written), the others never start.
    Cancel* cancel = nullptr;
    // upload: each device's configuration recorded in this history store as its own snapshot.
    std::optional<StoreTarget> store;
};

// What became of one device.
struct PlantDevice {
    std::string url;  // as given
    Outcome outcome = Outcome::Stopped;
    std::string reason;  // why it did not end as Done
    std::string file;    // the file written for it, if any
    std::string output;  // what the command prints for one device on standard output
    std::string errors;  // and on standard error: its notices and the parameters it could not read
};

// What a front end hears while the devices are worked on, by their index in the request. The
// calls come from the work's threads, one at a time, never two at once.
struct PlantEvents {
    std::function<void(size_t device)> start;
    std::function<void(size_t device, size_t done, size_t total)> step;  // a parameter read
    std::function<void(size_t device, const PlantDevice& result)> end;
};

// Works on every device of the request, up to `jobs` at once; the devices of one line (LineOf:
// the same transport, host and port, or serial device) one after the other. Returns each device's
// result in the request's order. Before any device is asked: an InputError when a URL is
// malformed or the request cannot be done (no folder for files that need one), and the session's
// own errors (a component that cannot be loaded, a bad configuration file).
std::vector<PlantDevice> RunPlant(const PlantRequest& request, const PlantEvents& events);

// The file name of a device's output: its tag's letters, digits and '-' (any other character
// '_', "untagged" when it has none), '_', its device id in decimal, then `extension` (".json").
std::string PlantFileName(const std::string& tag, uint32_t deviceId, const std::string& extension);

// The devices worked on at once when the request does not say: the number of cores.
unsigned DefaultJobs();

}  // namespace kvx::hostapp
