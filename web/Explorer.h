// The browser explorer's model: one method session that every request reads and changes under one
// lock, the menu pages and items as JSON, and the one edit or method run at a time, whose body
// runs on its own thread and hands each interaction to the browser.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostapp/Errors.h"
#include "hostapp/Requests.h"
#include "hostapp/session/MethodSession.h"

namespace kvx::web {

using Json = nlohmann::ordered_json;

// A request the explorer refuses: the HTTP status and a message that says why.
class Refused : public std::runtime_error {
public:
    Refused(int status, const std::string& why) : std::runtime_error(why), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// The languages the page offers: en, de, fr, it.
const std::vector<std::string>& Languages();
bool IsLanguage(const std::string& lang);

class Explorer {
public:
    // With a device, `device` gives the device the page's values are read from, its edits written
    // to and its methods' commands sent to (held by the server's monitor).
    explicit Explorer(const hostapp::SessionRequest& session, hostapp::DeviceSource device = {});
    ~Explorer();
    Explorer(const Explorer&) = delete;
    Explorer& operator=(const Explorer&) = delete;

    Json Info();
    // The menus from the root menu down, as a tree of names and labels.
    Json Tree(const std::string& lang);
    // One menu page: its entries with labels, values, units, access, validity and edit limits.
    Json Menu(const std::string& name, const std::string& lang);
    // Every method of the description with its label and whether it is available now.
    Json Methods(const std::string& lang);
    // One variable, method or menu with its help text.
    Json Item(const std::string& name, const std::string& lang);
    // Takes the values a device upload read: the device's whole configuration (a job that runs
    // keeps its own until it ends).
    void ApplyConfiguration(const hostapp::Config& config);
    // Told when an edit or a method may have changed the device's values (its settings among them).
    void OnDeviceChanged(std::function<void()> changed) { deviceChanged_ = std::move(changed); }
    // The configuration the server started from with every value changed since (access codes left out).
    std::string Configuration();
    // The same as a configuration of the variables the host may write, for a download.
    hostapp::Config CurrentConfiguration();
    // A configuration the browser sent (a file the person chose), checked as a file is.
    hostapp::Config ReadConfiguration(const Json& document, const std::string& name);

    // An edit or a method run. Each returns the job once it ended or waits for the person (at most
    // a few seconds later: a job still running then is asked for again with Job()).
    Json StartEdit(const std::string& variable, const std::string& value, const std::string& lang);
    Json StartMethod(const std::string& method, const std::string& lang);
    // The person's answer to interaction `interaction`: "continue", "keep", "value" (with `value`)
    // or "abort".
    Json Answer(int interaction, const std::string& action, const std::string& value);
    // Aborts the running job at its current (or next) interaction.
    Json Abort();
    Json Job();
    // Whether an edit or a method runs or waits for the person (without waiting for the session).
    bool Busy() const { return busy_; }

    // Ends a waiting job as aborted and refuses new ones; the worker thread is joined.
    void Stop();

    // For the job's user: waits (the session lock released) for the person's answer to `prompt`.
    struct Reply {
        std::string action;  // "continue", "keep", "value", "abort"
        std::string value;
    };
    Reply Ask(Json prompt);
    void Note(const std::string& line);
    hostapp::MethodSession& methods() { return *ms_; }
    const std::string& jobLanguage() const { return job_.lang; }

private:
    struct JobState {
        int id = 0;
        std::string kind;  // "edit", "method"
        std::string name;
        std::string label;
        std::string lang = "en";
        std::string state = "none";  // "running", "waiting", "done"
        int interaction = 0;
        Json prompt;
        std::vector<std::string> log;
        std::optional<Reply> reply;
        bool abortRequested = false;
        Json result;
        int status = 200;  // an edit the checks refused: 400
    };

    void Begin(const std::string& kind, const std::string& name, const std::string& label, const std::string& lang);
    // Runs the job begun on its worker thread, under the session's lock: the device's configuration
    // first (PrepareJob), then `body` filling in the result. An InputError is `refused`'s result with
    // status 400 when given, a lost device 503, any other error 500; afterwards the device's values
    // are read again when next needed and the server is told the device may have changed.
    void Launch(std::function<void(Json& result)> body, std::function<Json(const hostapp::InputError&)> refused = {});
    Json Settled(std::unique_lock<std::mutex>& lock, int interaction);
    // The job's worker is done with `result` (with mutex_ held by the worker).
    void Finish(Json result);
    Json JobJson() const;
    Json Changes(const std::vector<hostapp::ValueChange>& changes, const std::string& lang);
    Json Tree(const std::string& menu, const std::string& lang, std::vector<std::string>& path);
    // The live device's session, or nullptr offline.
    hostapp::LiveSession* Live() { return live_ ? ms_->live() : nullptr; }
    // Refuses a job while the device is not connected (503).
    void RequireDevice(const std::string& lang);
    // After methods on the device: "loop_current_fixed" in the job's result while the device
    // reports its loop current fixed (a trim point or a simulation left on).
    void NoteLoopCurrent(Json& result);
    // Before a job on the device: the device's whole configuration in the session (the checks and
    // the methods work on it), no loss from earlier jobs.
    void PrepareJob();
    // Writes the edit's changed values to the device and reads them back: the reason when the
    // device refused one.
    std::optional<std::string> WriteEdit(const std::vector<hostapp::ValueChange>& changes, const std::string& lang);

    // The session and the job; the worker holds it while a body runs. With a device, requests to
    // it are made under this lock, each taking the device's own lock for one request and its reply
    // only: nothing that holds a device's lock (or the monitor's) waits for this one.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<hostapp::MethodSession> ms_;
    std::vector<Variant> start_;  // the values the server started with
    std::string root_;
    std::string lang_;
    bool live_ = false;
    hostapp::DeviceSource device_;
    std::function<void()> deviceChanged_;
    JobState job_;
    std::thread worker_;
    std::unique_lock<std::mutex>* workerLock_ = nullptr;
    bool stopping_ = false;
    std::atomic<bool> busy_{false};  // from a job's beginning to its end
};

}  // namespace kvx::web
