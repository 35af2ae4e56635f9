// The plant's scanning thread and its list.
#include "web/Plant.h"

#include <memory>

#include "hostapp/device/Health.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Profile.h"
#include "hostapp/device/Time.h"
#include "hostapp/device/Wire.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"

namespace kvx::web {

Plant::Plant(const hostapp::SessionRequest& session, std::vector<hostapp::DeviceTarget> wires,
             std::chrono::milliseconds every)
    : session_(session), wires_(std::move(wires)), every_(every) {
    // A scan clears an earlier stop when it begins: a stop asked for before then still holds.
    cancel_.watch = [this](bool on) {
        // For example, if Stop() has already run when a scan begins, the scan's own clearing of
        // the request is undone here, so the scan still ends.
        if (on && stopRequested_) cancel_.requested = true;
    };
}

Plant::~Plant() { Stop(); }

void Plant::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void Plant::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // cancel_.requested interrupts a scan under way; stopRequested_ holds the stop for a scan
    // about to begin; the notification ends the wait between scans.
    stopRequested_ = true;
    cancel_.requested = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Plant::Loop() {
    std::unique_ptr<hostapp::Session> session;
    std::optional<hostapp::Wire> wire;
    hostapp::ScanRequest request{session_, wires_};
    // As many jobs as there are wires.
    request.jobs = static_cast<unsigned>(wires_.size());
    request.cancel = &cancel_;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            scanning_ = true;
        }
        hostapp::ScanFound found;
        std::optional<std::string> failed;
        try {
            // The session and wire are opened on the first scan; if opening throws, the session
            // stays empty and the next round tries again.
            if (!session) {
                hostapp::Config config;
                session = hostapp::OpenSession(session_, config);
                wire.emplace(hostapp::ProfileJson(*session, config));
            }
            found = hostapp::ScanDevices(request, *session, *wire);
        } catch (const std::exception& e) {
            // The failure is listed among the unreached entries with a null URL.
            failed = e.what();
        }
        {
            std::lock_guard lock(mutex_);
            scanning_ = false;
            // A scan that ended because of Stop() is not recorded.
            if (stopping_) return;
            refreshed_ = hostapp::UtcText(std::chrono::system_clock::now(), hostapp::UtcForm::Seconds);
            // A device found before and not now stays listed, lost; one found again is reached.
            for (auto& [path, entry] : devices_) entry.reached = false;
            for (hostapp::ScanFound::Found& f : found.devices) {
                // order_ keeps the order of first discovery, which is the order List() uses;
                // entries are never removed.
                if (!devices_.contains(f.name)) order_.push_back(f.name);
                // The health category's name in each of the page's languages.
                Json named = Json::object();
                if (const auto category = hostapp::Ne107OfKey(f.shown.value("category", "")))
                    for (const std::string& lang : Languages()) named[lang] = hostapp::Ne107Name(*category, lang);
                f.shown["category_shown"] = named;
                Entry& entry = devices_[f.name];
                f.target.retries.reset();  // an opened device is asked as any device is
                // The entry is replaced whole, and marked reached.
                entry = {std::move(f.shown), std::move(f.target), f.matches, true};
            }
            unreached_ = Json::array();
            for (const auto& u : found.unreached) unreached_.push_back({{"url", u.url}, {"why", u.why}});
            // unreached_ is rebuilt on each scan.
            if (failed) unreached_.push_back({{"url", nullptr}, {"why", *failed}});
        }
        std::unique_lock lock(mutex_);
        // The wait runs from the end of one scan to the start of the next.
        wake_.wait_for(lock, every_, [this] { return stopping_; });
    }
}

Json Plant::List() {
    std::lock_guard lock(mutex_);
    Json devices = Json::array();
    for (const std::string& path : order_) {
        // Each name in order_ has an entry, since the two are added together.
        const Entry& e = devices_.at(path);
        Json d{{"path", path}};
        // A "path" in the shown fields would overwrite the path set above, while "connection" is
        // always set from reached.
        for (const auto& [key, value] : e.shown.items()) d[key] = value;
        d["connection"] = e.reached ? "reached" : "lost";
        devices.push_back(d);
    }
    return {{"refreshed", refreshed_ ? Json(*refreshed_) : Json(nullptr)},
            {"scanning", scanning_},
            {"every_seconds", std::chrono::duration<double>(every_).count()},
            {"devices", devices},
            {"unreached", unreached_},
            {"open", open_ ? Json(*open_) : Json(nullptr)}};
}

hostapp::DeviceTarget Plant::Target(const std::string& path) {
    std::lock_guard lock(mutex_);
    // refreshed_ is set after every scan, even a failed one, so this refusal ends with the first
    // scan to finish.
    if (!refreshed_) throw Refused(503, "the plant's first scan has not ended yet: its devices are opened once listed");
    const auto at = devices_.find(path);
    if (at == devices_.end() || !at->second.reached)
        throw Refused(404, "no device at '" + path + "' in the latest scan of the plant");
    // A device that is listed and reached but not matched is refused with 400.
    if (!at->second.matches) throw Refused(400, "the device at '" + path + "' is not one this description fits");
    return at->second.target;
}

void Plant::Opened(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Only recorded for List(); the path is not checked against the devices.
    open_ = path;
}

}  // namespace kvx::web
