// The live device's thread: connection, dynamic values, uploads.
#include "web/Monitor.h"

#include <vector>

#include "hostapp/Device.h"
#include "hostapp/MenuModel.h"
#include "hostapp/Session.h"

namespace kvx::web {

namespace {

constexpr auto kReadEvery = std::chrono::milliseconds(1000);

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace {

// The monitor notices a lost device within a few replies' time unless --timeout says otherwise.
hostapp::Options Watching(hostapp::Options options) {
    if (!options.timeoutMs) options.timeoutMs = 300;
    return options;
}

}  // namespace

Monitor::Monitor(const hostapp::Options& options, std::function<void(const hostapp::Config&)> uploaded)
    : link_(Watching(options)), uploaded_(std::move(uploaded)) {
    state_ = {{"connected", false},       {"device", options.device.value_or("")},
              {"status", "connecting"},   {"identity", nullptr},
              {"values", Json::object()}, {"upload", {{"state", "none"}}}};
}

Monitor::~Monitor() { Stop(); }

void Monitor::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void Monitor::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Monitor::Publish() {
    ++sequence_;
    state_["time"] = Now();
    changed_.notify_all();
}

void Monitor::Pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return stopping_ || uploadWanted_; });
}

std::pair<uint64_t, std::string> Monitor::Next(uint64_t seen, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return stopping_ || sequence_ != seen; });
    if (stopping_) return {0, ""};
    return {sequence_, sequence_ == seen ? "" : state_.dump()};
}

Json Monitor::State() {
    std::lock_guard lock(mutex_);
    return state_;
}

Json Monitor::StartUpload() {
    std::lock_guard lock(mutex_);
    if (!state_["connected"].get<bool>())
        throw Refused(503, "the device is not connected: " + state_["status"].get<std::string>());
    if (uploadWanted_ || state_["upload"]["state"] == "running") throw Refused(409, "an upload is running");
    uploadWanted_ = true;
    state_["upload"] = {{"state", "running"}, {"done", 0}, {"total", 0}};
    Publish();
    return state_["upload"];
}

void Monitor::Loop() {
    std::vector<std::string> dynamic;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (!link_.Connected()) {
            std::string status;
            bool misfit = false;
            try {
                link_.Connect();
                dynamic = link_.DynamicParameters();
            } catch (const hostapp::DeviceUnreachable& e) {
                status = std::string("device lost: ") + e.what();
            } catch (const hostapp::DeviceMisfit& e) {
                status = e.what();
                misfit = true;
            } catch (const std::exception& e) {
                status = e.what();
            }
            {
                std::lock_guard lock(mutex_);
                state_["connected"] = link_.Connected();
                state_["status"] = link_.Connected() ? "connected" : status;
                state_["identity"] = link_.Identity();
                if (link_.Connected()) state_["device"] = link_.Describe();
                Publish();
            }
            if (!link_.Connected()) {
                Pause(misfit ? 5 * kReadEvery : kReadEvery);
                continue;
            }
        }
        bool upload = false;
        {
            std::lock_guard lock(mutex_);
            upload = uploadWanted_;
        }
        try {
            if (upload) {
                std::vector<std::string> failures;
                const hostapp::Config config = link_.Upload(
                    [this](size_t done, size_t total) {
                        std::lock_guard lock(mutex_);
                        // An event per ten parameters is enough for a progress bar.
                        if (done % 10 != 0 && done != total) return;
                        state_["upload"] = {{"state", "running"}, {"done", done}, {"total", total}};
                        Publish();
                    },
                    failures);
                uploaded_(config);
                std::lock_guard lock(mutex_);
                uploadWanted_ = false;
                state_["upload"]["state"] = "done";
                state_["upload"]["values"] = config.values.size();
                state_["upload"]["failures"] = failures;
                Publish();
            }
            const auto values = link_.Read(dynamic);
            hostapp::Session& session = link_.session();
            hostapp::MenuModel model(session, "en");
            Json shown = Json::object();
            for (const auto& [name, value] : values) {
                session.host().setValue(name, value);
                auto detail = model.Detail(name);
                shown[name] = {{"value", detail ? detail->value : ""},
                               {"number", value.isNumeric() ? Json(value.number()) : Json(nullptr)}};
            }
            std::lock_guard lock(mutex_);
            state_["values"] = shown;
            state_["connected"] = true;
            state_["status"] = "connected";
            Publish();
        } catch (const hostapp::DeviceUnreachable& e) {
            link_.Lost();
            std::lock_guard lock(mutex_);
            state_["connected"] = false;
            state_["status"] = std::string("device lost: ") + e.what();
            if (uploadWanted_) {
                uploadWanted_ = false;
                state_["upload"] = {{"state", "failed"}, {"error", e.what()}};
            }
            Publish();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            if (uploadWanted_) {
                uploadWanted_ = false;
                state_["upload"] = {{"state", "failed"}, {"error", e.what()}};
            }
            state_["status"] = e.what();
            Publish();
        }
        Pause(kReadEvery);
    }
}

}  // namespace kvx::web
