// The live device's thread: connection, dynamic values, uploads, downloads and comparisons.
#include "web/Monitor.h"

#include <optional>
#include <vector>

#include "hostapp/device/Device.h"
#include "hostapp/device/Health.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/session/MenuModel.h"
#include "hostapp/session/Session.h"

namespace kvx::web {

namespace {

// A device that is not connected is tried again about once a second.
constexpr auto kRetryEvery = std::chrono::milliseconds(1000);

// Milliseconds since the epoch by the system clock; it stamps each published event ("time") and
// each reading of the values ("values_time").
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace {

// The monitor notices a lost device within a few replies' time unless the target says otherwise.
hostapp::DeviceTarget Watching(hostapp::DeviceTarget device) {
    // A target with no timeout (zero) gets 300 ms; a timeout the target already carries is kept as
    // it is.
    if (!device.timeoutMs) device.timeoutMs = 300;
    return device;
}

// A dynamic value for the page: as shown in English with its number, and in each of the page's
// languages its label, its value in its display format with its unit, and its unit alone (as the
// attributes give them now: a unit follows the device's unit settings).
Json Shown(hostapp::Session& session, const std::string& name, const Variant& value) {
    // Each language gets an entry only when MenuModel finds a detail for `name`; a language
    // without one is left out of "texts".
    Json texts = Json::object();
    for (const std::string& lang : Languages()) {
        hostapp::MenuModel model(session, lang);
        if (auto detail = model.Detail(name))
            texts[lang] = {{"label", detail->label}, {"value", detail->value}, {"unit", detail->unit}};
    }
    // Without an English entry the shown value is the empty string; "number" is null for a value
    // that is not numeric.
    return {{"value", texts.contains("en") ? texts["en"]["value"] : Json("")},
            {"number", value.isNumeric() ? Json(value.number()) : Json(nullptr)},
            {"texts", texts}};
}

}  // namespace

// `live_` refers into `ms_`, so `ms_` must be built first, as the members' order gives. The
// interval becomes whole milliseconds, truncated: 0.5 s gives 500 ms, 0.0004 s gives 0.
Monitor::Monitor(const hostapp::SessionRequest& session, const hostapp::DeviceTarget& device, double interval,
                 std::function<void(const hostapp::Config&)> uploaded)
    : ms_(session, Watching(device), hostapp::LiveSession::Opening::Later),
      live_(*ms_.live()),
      uploaded_(std::move(uploaded)),
      readEvery_(std::chrono::milliseconds(static_cast<int64_t>(interval * 1000))) {
    // This state is what a reader gets before the thread has run at all.
    state_ = {{"connected", false},
              {"device", device.url},
              {"url", device.url},
              {"status", "connecting"},
              {"identity", nullptr},
              {"values", Json::object()},
              {"operation", {{"state", "none"}}}};
    state_["health"] = nullptr;  // until the first reading
    // A malformed --device URL or --address is the command line's error (exit status 2); a device
    // that does not answer or does not fit is the page's to show.
    try {
        // Only DeviceUnreachable and DeviceMismatch are caught below; any other exception from
        // Connect() leaves the constructor, and the monitor is not made.
        live_.Connect();
        live_.Lost();
    } catch (const hostapp::DeviceUnreachable&) {
    } catch (const hostapp::DeviceMismatch&) {
    }
}

// Stopping joins the thread before the members it uses are destroyed.
Monitor::~Monitor() { Stop(); }

void Monitor::Start() {
    // The thread runs Loop() until Stop().
    thread_ = std::thread([this] { Loop(); });
}

void Monitor::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a thread in Pause() or Next() cannot check its condition and
        // then sleep through the notification.
        stopping_ = true;
    }
    changed_.notify_all();
    // A second Stop(), such as the destructor's after an explicit one, finds the thread no longer
    // joinable and returns.
    if (thread_.joinable()) thread_.join();
}

void Monitor::Publish() {
    // sequence_ starts at 1, so a reader that passes 0 gets the current state at once; 0 itself is
    // kept for "stopped".
    ++sequence_;
    state_["time"] = Now();
    changed_.notify_all();
}

void Monitor::Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The wait ends early on Stop() or when an operation is asked for, so a request does not wait
    // out the rest of the reading interval.
    changed_.wait_for(lock, wait, [this] { return stopping_ || operationWanted_; });
}

std::pair<uint64_t, std::string> Monitor::Next(uint64_t seen, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Only the latest state is returned, so events in between are skipped. For example, with
    // seen=5 and sequence_ still 5 at the timeout the result is {5, ""}; if sequence_ has reached
    // 7 it is {7, state}.
    changed_.wait_for(lock, wait, [&] { return stopping_ || sequence_ != seen; });
    if (stopping_) return {0, ""};
    return {sequence_, sequence_ == seen ? "" : state_.dump()};
}

Json Monitor::State() {
    std::lock_guard lock(mutex_);
    // A copy, taken under the lock.
    return state_;
}

Json Monitor::StartOperation(const std::string& kind, const hostapp::Config& config, const std::string& lang) {
    std::lock_guard lock(mutex_);
    if (!state_["connected"].get<bool>())
        throw Refused(503, "the device is not connected: " + state_["status"].get<std::string>());
    // operationWanted_ stays true from the request until its result is published, so a second
    // request during that time is refused.
    if (operationWanted_) throw Refused(409, "one device operation at a time: " + operation_ + " is running");
    Want(kind, config, lang);
    return state_["operation"];
}

void Monitor::UploadWhenConnected() {
    std::lock_guard lock(mutex_);
    // There is no connection check here: Loop() picks up an operation only after its connection
    // step, so the upload waits for the device.
    Want("upload", {}, "en");
}

bool Monitor::Operating() {
    std::lock_guard lock(mutex_);
    return operationWanted_;
}

void Monitor::Want(const std::string& kind, const hostapp::Config& config, const std::string& lang) {
    operationWanted_ = true;
    operation_ = kind;
    operand_ = config;
    operationLang_ = lang;
    // Each operation gets the next number, so the page can tell this one's events from those of
    // the one before.
    ++operations_;
    state_["operation"] = {{"kind", kind}, {"number", operations_}, {"state", "running"}, {"done", 0}, {"total", 0}};
    Publish();
}

Json Monitor::Operate(const std::string& kind, int number, const hostapp::Config& config, const std::string& lang) {
    // The progress callback takes mutex_ itself, so Operate() must run without it held, as Loop()
    // does.
    auto step = [this, kind, number](size_t done, size_t total) {
        std::lock_guard lock(mutex_);
        // An event per ten parameters is enough for a progress bar.
        if (done % 10 != 0 && done != total) return;
        state_["operation"] = {
            {"kind", kind}, {"number", number}, {"state", "running"}, {"done", done}, {"total", total}};
        Publish();
    };
    Json result{{"kind", kind}, {"number", number}, {"state", "done"}};
    if (kind == "upload") {
        // The upload's values become a Config, which is handed to `uploaded_` on this thread; each
        // failure is given as "name: response code N (meaning)".
        const hostapp::Upload u = live_.LoadAll(hostapp::Progress{{}, step, {}});
        hostapp::Config read;
        for (const auto& [name, v] : u.values) read.values.emplace_back(name, hostapp::VariantOf(v));
        std::vector<std::string> failures;
        for (const auto& f : u.failures)
            failures.push_back(f.variable + ": response code " + std::to_string(int(f.rc)) + " (" + f.meaning + ")");
        uploaded_(read);
        result["values"] = read.values.size();
        result["failures"] = failures;
    } else if (kind == "download") {
        // The device's values read afresh; no loss from an earlier download.
        live_.Forget();
        live_.Restart();
        size_t total = 0, done = 0;
        Json written = Json::array();
        hostapp::DownloadSteps steps;
        // The check tells how many changes there will be; progress 0 of that total is published
        // before any write.
        steps.checked = [&](const hostapp::Downloaded& d) {
            total = d.changes.size();
            step(0, total);
        };
        steps.written = [&](const std::string& name, const Variant&, const std::vector<std::string>& pre,
                            const std::vector<std::string>& post) {
            written.push_back({{"name", name}, {"pre_edit", pre}, {"post_edit", post}});
            step(++done, total);
        };
        const hostapp::Downloaded d = hostapp::Download(ms_, config, "the page's configuration", steps);
        // A lost device is thrown as DeviceUnreachable, so Loop() marks the device lost and the
        // operation failed, rather than publishing a partial result as done.
        if (d.lost) throw hostapp::DeviceUnreachable(d.stop);
        result["written"] = d.written;
        result["total"] = d.changes.size();
        result["stop"] = d.stop;
        result["not_tried"] = d.notTried;
        result["values_written"] = written;
        // A download that stopped early is marked failed, but its result still carries what was
        // written and what was not tried.
        if (!d.stop.empty()) result["state"] = "failed";
    } else {
        // Any kind other than "upload" and "download" is treated as a comparison.
        Json differences = Json::array();
        for (const auto& d : hostapp::CompareWithDevice(live_, config, hostapp::Progress{{}, step, {}}, lang))
            differences.push_back({{"name", d.name}, {"label", d.label}, {"file", d.a}, {"device", d.b}});
        result["differences"] = differences;
    }
    return result;
}

void Monitor::Loop() {
    // The names read in each round; they are read again from the device on each connection.
    std::vector<std::string> dynamic;
    // The health texts are built on the first successful reading and kept across reconnections.
    std::optional<hostapp::HealthInLanguages> health;  // the status bits' texts, found once
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (!live_.Connected()) {
            std::string status;
            bool misfit = false;
            try {
                live_.Connect();
                dynamic = live_.DynamicParameters();
            } catch (const hostapp::DeviceUnreachable& e) {
                status = std::string("device lost: ") + e.what();
            } catch (const hostapp::DeviceMismatch& e) {
                status = e.what();
                misfit = true;
            } catch (const std::exception& e) {
                status = e.what();
            }
            {
                std::lock_guard lock(mutex_);
                // The outcome of each attempt, success or failure, is published.
                state_["connected"] = live_.Connected();
                state_["status"] = live_.Connected() ? "connected" : status;
                state_["identity"] = live_.Identity();
                if (live_.Connected()) state_["device"] = live_.Describe();
                Publish();
            }
            if (!live_.Connected()) {
                // A device that does not fit is tried again after 5 s (5 × 1000 ms), any other
                // failure after 1 s.
                Pause(misfit ? 5 * kRetryEvery : kRetryEvery);
                continue;
            }
        }
        std::optional<std::string> operation;
        hostapp::Config operand;
        std::string lang;
        int number = 0;
        {
            std::lock_guard lock(mutex_);
            // Copies are taken under the lock so that the operation runs without mutex_ held;
            // operationWanted_ stays set until its result is stored.
            if (operationWanted_)
                operation = operation_, operand = operand_, lang = operationLang_, number = operations_;
        }
        try {
            if (operation) {
                // The operation runs inside the same try block as the reading, so a loss during it
                // reaches the DeviceUnreachable handler below.
                Json result = Operate(*operation, number, operand, lang);
                std::lock_guard lock(mutex_);
                operationWanted_ = false;
                state_["operation"] = result;
                Publish();
            }
            const auto values = live_.ReadNow(dynamic);
            hostapp::Session& session = ms_.session();
            Json shown = Json::object();
            for (const auto& [name, value] : values) {
                // The session's host receives each value so that the MenuModel in Shown() formats
                // the current value.
                session.host().setValue(name, value);
                shown[name] = Shown(session, name, value);
            }
            // With the values, the health: command 48 only when their replies say there is more status.
            if (!health) health.emplace(session, Languages());
            const hostapp::SharedDevice device = live_.Shared();
            // Health is null when there is no shared device to ask.
            const Json read = device.device ? health->Read(*device.device) : Json(nullptr);
            std::lock_guard lock(mutex_);
            state_["health"] = read;
            state_["values"] = shown;
            state_["values_time"] = Now();
            state_["connected"] = true;
            state_["status"] = "connected";
            Publish();
        } catch (const hostapp::DeviceUnreachable& e) {
            // After this the state says disconnected; the next round goes through the connection
            // step again once live_ no longer reports itself connected.
            live_.Lost();
            std::lock_guard lock(mutex_);
            state_["connected"] = false;
            state_["status"] = std::string("device lost: ") + e.what();
            if (operationWanted_) {
                operationWanted_ = false;
                state_["operation"] = {
                    {"kind", operation_}, {"number", operations_}, {"state", "failed"}, {"error", e.what()}};
            }
            Publish();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            if (operationWanted_) {
                operationWanted_ = false;
                state_["operation"] = {
                    {"kind", operation_}, {"number", operations_}, {"state", "failed"}, {"error", e.what()}};
            }
            state_["status"] = e.what();
            Publish();
        }
        // A request for an operation cuts this wait short.
        Pause(readEvery_);
    }
}

std::shared_ptr<Monitor> CurrentDevice::Get() const {
    std::lock_guard lock(mutex_);
    return monitor_;
}

hostapp::SharedDevice CurrentDevice::Shared() const {
    std::lock_guard lock(mutex_);
    if (!monitor_) return {};
    hostapp::SharedDevice now = monitor_->Shared();
    // Each replacement adds to the upper 32 bits, so the number changes even when the new
    // monitor's own count repeats. For example, opening 5 with replaced_ 2 gives 5 + 2·2³² =
    // 8589934597.
    now.opening += replaced_ << 32;
    return now;
}

void CurrentDevice::Replace(std::shared_ptr<Monitor> next) {
    std::shared_ptr<Monitor> before;
    {
        std::lock_guard lock(mutex_);
        // The swap happens under the lock, but Stop() runs after the lock is released, because it
        // joins the old thread, which may be in the middle of an operation. Requests holding the
        // old monitor keep it alive, stopped.
        before = std::exchange(monitor_, std::move(next));
        ++replaced_;
    }
    if (before) before->Stop();
}

void CurrentDevice::Stop() {
    // Get() copies the pointer, so Stop() runs without mutex_ held.
    if (const std::shared_ptr<Monitor> monitor = Get()) monitor->Stop();
}

}  // namespace kvx::web
