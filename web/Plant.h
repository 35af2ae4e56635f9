// The plant behind ddhost serve --scan: one thread scans the wires at start and again every few
// seconds; the page lists what the latest scans found, and a device that fits is opened by its
// path from that list only (never by a URL the browser makes up).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hostapp/Requests.h"
#include "web/Explorer.h"

namespace kvx::web {

class Plant {
public:
    // The devices behind `wires` (targets as a scan asks on them), found with the description of
    // `session`, scanned again `every` after the end of the last scan.
    Plant(const hostapp::SessionRequest& session, std::vector<hostapp::DeviceTarget> wires,
          std::chrono::milliseconds every);
    ~Plant();
    Plant(const Plant&) = delete;
    Plant& operator=(const Plant&) = delete;

    void Start();
    // Ends a scan under way at its next transaction and joins the thread.
    void Stop();
    // The list: when it was refreshed (UTC), whether a scan is under way, each device found with its
    // identity, fit, health and connection ("reached" in the latest scan, else "lost"), the wires
    // not reached with why, and the path of the device open (null: none).
    Json List();
    // The device at `path` to open: it must have been found by the latest scan (404 otherwise, 503
    // before the first scan ended) and fit this description (400 otherwise).
    hostapp::DeviceTarget Target(const std::string& path);
    // The device at `path` is the one open now.
    void Opened(const std::string& path);

private:
    void Loop();

    struct Entry {
        Json shown;
        hostapp::DeviceTarget target;
        bool matches = false;
        bool reached = false;
    };

    hostapp::SessionRequest session_;
    std::vector<hostapp::DeviceTarget> wires_;
    std::chrono::milliseconds every_;
    hostapp::Cancel cancel_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<bool> stopRequested_{false};
    bool scanning_ = false;
    std::optional<std::string> refreshed_;
    std::vector<std::string> order_;  // paths, in the order first found
    std::map<std::string, Entry> devices_;
    Json unreached_ = Json::array();
    std::optional<std::string> open_;
    std::thread thread_;
};

}  // namespace kvx::web
