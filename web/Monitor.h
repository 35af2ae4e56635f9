// The live device behind ddhost serve --device: one thread connects (and connects again after a
// loss), reads the dynamic values about once a second and uploads when asked; each change of
// what it knows is published as one event for the page's event stream. The device it holds is
// the explorer's too (Shared()): one connection, one request and its reply at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "hostapp/device/LiveSession.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/MethodSession.h"
#include "web/Explorer.h"

namespace kvx::web {

class Monitor {
public:
    // The device of `device` for the session of `session`, read every `interval` seconds;
    // `uploaded` receives each configuration an upload read (on the monitor's thread).
    Monitor(const hostapp::SessionRequest& session, const hostapp::DeviceTarget& device, double interval,
            std::function<void(const hostapp::Config&)> uploaded);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void Start();
    void Stop();
    // The latest event after `seen` (its number and JSON text), waiting at most `wait`; the same
    // number again when nothing new came, 0 once stopped.
    std::pair<uint64_t, std::string> Next(uint64_t seen, std::chrono::milliseconds wait);
    Json State();
    // The device connected now (none while it is not), for the explorer's requests; any thread.
    hostapp::SharedDevice Shared() const { return live_.Shared(); }
    // The device's settings may have changed (an edit, a method): the values' units are read again.
    void SettingsChanged() { live_.Unsettle(); }
    // Asks for an upload, a download of `config` or a comparison of `config` with the device: one at
    // a time (409), while the device is connected (503). Its progress and result are published.
    Json StartOperation(const std::string& kind, const hostapp::Config& config = {}, const std::string& lang = "en");
    // Asks for an upload as soon as the device is connected (before Start: a device just opened).
    void UploadWhenConnected();
    // Whether an upload, download or comparison is asked for or running.
    bool Operating();

private:
    void Loop();
    void Publish();  // with mutex_ held
    void Pause(std::chrono::milliseconds wait);
    // Asks the monitor's thread for an operation (with mutex_ held).
    void Want(const std::string& kind, const hostapp::Config& config, const std::string& lang);
    // Runs the operation asked for (on the monitor's thread); DeviceUnreachable when the device is lost.
    Json Operate(const std::string& kind, int number, const hostapp::Config& config, const std::string& lang);

    // The session that holds the device, used by the monitor's thread only (Shared() and
    // SettingsChanged() excepted).
    hostapp::MethodSession ms_;
    hostapp::LiveSession& live_;
    std::function<void(const hostapp::Config&)> uploaded_;
    std::chrono::milliseconds readEvery_;  // from one reading of the dynamic values to the next
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t sequence_ = 1;
    Json state_;
    bool operationWanted_ = false;
    std::string operation_;  // "upload", "download", "compare"
    hostapp::Config operand_;
    std::string operationLang_;
    int operations_ = 0;  // operations asked for so far; each is published with its number
    bool stopping_ = false;
    std::thread thread_;
};

// The live device the explorer shows now: none, or one monitor, replaced when another device of
// the plant is opened. A request holds the monitor it began with (shared) until it ends.
class CurrentDevice {
public:
    std::shared_ptr<Monitor> Get() const;
    // The device connected now, its opening number changed by each replacement too (what was read
    // from the device before is read again).
    hostapp::SharedDevice Shared() const;
    // `next` is the device from now on; the one before is stopped once no new request can find it.
    void Replace(std::shared_ptr<Monitor> next);
    void Stop();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Monitor> monitor_;
    uint64_t replaced_ = 0;
};

}  // namespace kvx::web
