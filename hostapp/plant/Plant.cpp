// Many devices at once: a pool of threads, each taking the next line and working on its devices
// one after the other through the same operations a single device's command runs.
#include "hostapp/plant/Plant.h"

#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "hostapp/Errors.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Live.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"

namespace kvx::hostapp {

namespace fs = std::filesystem;

std::string PlantFileName(const std::string& tag, uint32_t deviceId, const std::string& extension) {
    std::string name;
    // Packed ASCII pads a tag with spaces: they are not part of it.
    const size_t end = tag.find_last_not_of(' ');
    for (size_t i = 0; end != std::string::npos && i <= end; ++i) {
        const unsigned char c = static_cast<unsigned char>(tag[i]);
        name += (std::isalnum(c) != 0 && c < 0x80) || c == '-' ? static_cast<char>(c) : '_';
    }
    if (name.empty()) name = "untagged";
    return name + "_" + std::to_string(deviceId) + extension;
}

unsigned DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

namespace {

const char* ExtensionOf(const PlantRequest& r) {
    switch (r.work) {
    case PlantWork::Upload: return ".json";
    case PlantWork::Report: return ".html";
    case PlantWork::Status: return r.json ? ".json" : ".txt";
    }
    return "";
}

// The files of one run: each name given to one device only, and never a name in the folder that
// is not a regular file (a link would lead the write out of the folder).
class Names {
public:
    Names(fs::path dir, std::string extension) : dir_(std::move(dir)), extension_(std::move(extension)) {}

    std::string Take(const std::string& tag, uint32_t deviceId) {
        const std::string first = PlantFileName(tag, deviceId, extension_);
        const std::string stem = first.substr(0, first.size() - extension_.size());
        std::lock_guard lock(mutex_);
        for (unsigned n = 1; n <= 1000; ++n) {
            const std::string name = n == 1 ? first : stem + "_" + std::to_string(n) + extension_;
            if (taken_.contains(name)) continue;
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(dir_ / name, ec);
            if (fs::exists(st) && !fs::is_regular_file(st)) continue;
            taken_.insert(name);
            return (dir_ / name).string();
        }
        throw InputError("no free file name for " + first + " in " + dir_.string());
    }

private:
    fs::path dir_;
    std::string extension_;
    std::mutex mutex_;
    std::set<std::string> taken_;
};

// The devices by line, lines in the order their first device was named.
std::vector<std::vector<size_t>> Lines(const std::vector<DeviceTarget>& devices) {
    std::vector<std::vector<size_t>> lines;
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < devices.size(); ++i) {
        const auto [at, added] = index.emplace(LineOf(devices[i].url), lines.size());
        if (added) lines.emplace_back();
        lines[at->second].push_back(i);
    }
    return lines;
}

// "N parameter(s) could not be read:" as the reason of a device with read failures.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == ':') line.pop_back();
    return line;
}

class Pool {
public:
    Pool(const PlantRequest& r, const PlantEvents& events)
        : r_(r), events_(events), results_(r.devices.size()), names_(r.outDir.value_or(""), ExtensionOf(r)) {
        for (size_t i = 0; i < r.devices.size(); ++i) results_[i].url = r.devices[i].url;
    }

    std::vector<PlantDevice> Run() {
        const auto lines = Lines(r_.devices);
        const CancelWatch watch(r_.cancel);
        const size_t jobs = std::min<size_t>(r_.jobs == 0 ? DefaultJobs() : r_.jobs, lines.size());
        std::atomic<size_t> next{0};
        {
            std::vector<std::jthread> workers;
            for (size_t j = 0; j < jobs; ++j)
                workers.emplace_back([&] {
                    for (size_t line = next++; line < lines.size(); line = next++)
                        for (size_t device : lines[line]) Work(device);
                });
        }
        return std::move(results_);
    }

private:
    bool Stopping() const { return r_.cancel != nullptr && r_.cancel->requested; }

    void Tell(const std::function<void()>& call) {
        std::lock_guard lock(telling_);
        call();
    }

    void Work(size_t i) {
        PlantDevice& result = results_[i];
        if (Stopping()) {
            result.outcome = Outcome::Stopped;
            result.reason = "not started: stopped by the user";
            if (events_.end) Tell([&] { events_.end(i, result); });
            return;
        }
        if (events_.start) Tell([&] { events_.start(i); });
        Cancel mine;  // this device's stop, asked when the user's is
        Progress progress;
        progress.step = [&](size_t done, size_t total) {
            if (Stopping()) mine.requested = true;
            if (events_.step) Tell([&] { events_.step(i, done, total); });
        };
        std::ostringstream out, err;
        std::string said;
        const Notice notice = [&](const std::string& text) {
            err << text << "\n";
            said = text;
        };
        Placement place;
        if (r_.outDir)
            place = [&](const std::string& tag, uint32_t deviceId) {
                result.file = names_.Take(tag, deviceId);
                return result.file;
            };
        bool returned = false;
        try {
            switch (r_.work) {
            case PlantWork::Upload:
                result.outcome = UploadConfiguration({r_.session, r_.devices[i], "", progress, &mine, r_.store, place},
                                                     out, err, notice);
                break;
            case PlantWork::Report:
                result.outcome = WriteReport({r_.session, r_.devices[i], "", progress, &mine, place}, out, err);
                break;
            case PlantWork::Status:
                result.outcome = ShowStatus({r_.session, r_.devices[i], r_.json, place}, out, notice);
                break;
            }
            returned = true;
            if (result.outcome == Outcome::Misfit) result.reason = said;
            if (result.outcome == Outcome::Failed) result.reason = FirstLine(err.str());
        } catch (const DeviceUnreachable& e) {
            result.outcome = Outcome::Unreachable;
            result.reason = e.what();
        } catch (const DeviceMismatch& e) {
            result.outcome = Outcome::Misfit;
            result.reason = e.what();
        } catch (const Interrupted& e) {
            result.outcome = Outcome::Stopped;
            result.reason = e.what();
        } catch (const std::exception& e) {
            result.outcome = Outcome::Failed;
            result.reason = e.what();
        }
        // A file named but not written (the work failed after its name was chosen) is no result.
        if (!returned) result.file.clear();
        result.output = out.str();
        result.errors = err.str();
        if (events_.end) Tell([&] { events_.end(i, result); });
    }

    const PlantRequest& r_;
    const PlantEvents& events_;
    std::vector<PlantDevice> results_;
    Names names_;
    std::mutex telling_;
};

}  // namespace

std::vector<PlantDevice> RunPlant(const PlantRequest& request, const PlantEvents& events) {
    if (request.devices.empty()) throw InputError("no device to work on");
    if (!request.outDir && request.work != PlantWork::Status) throw InputError("many devices need --out-dir DIR");
    if (request.outDir) {
        std::error_code ec;
        fs::create_directories(*request.outDir, ec);
        if (!fs::is_directory(*request.outDir, ec))
            throw InputError("--out-dir " + *request.outDir + ": not a folder" + (ec ? " (" + ec.message() + ")" : ""));
    }
    for (const DeviceTarget& d : request.devices) (void)LineOf(d.url);  // a malformed URL stops all before any
    {
        // A component that cannot be loaded or a bad configuration file would fail every device
        // alike: it is found once, before any device is asked.
        Config config;
        (void)OpenSession(request.session, config);
    }
    return Pool(request, events).Run();
}

}  // namespace kvx::hostapp
