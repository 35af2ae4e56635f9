// The explorer's session, pages and jobs.
#include "web/Explorer.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "hostapp/session/Config.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/ItemList.h"
#include "hostapp/session/MenuModel.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/Texts.h"
#include "hostapp/session/ValueCheck.h"
#include "hostapp/session/ValueText.h"

namespace kvx::web {

using hostapp::InputError;
using hostapp::MenuModel;
using hostapp::MenuRow;

namespace {

// How long a request waits for a job to end or to ask the person; a job still running is asked
// for again by the page.
constexpr auto kSettleWait = std::chrono::seconds(5);

// Gives each menu row kind the name the page uses; the return after the switch covers a value that
// matches none of the cases.
const char* KindName(MenuRow::Kind kind) {
    switch (kind) {
    case MenuRow::Kind::Variable: return "variable";
    case MenuRow::Kind::Submenu: return "menu";
    case MenuRow::Kind::Method: return "method";
    case MenuRow::Kind::Loop: return "loop";
    case MenuRow::Kind::Unresolved: return "unresolved";
    case MenuRow::Kind::Unknown: return "unknown";
    }
    return "unknown";
}

// Optional parts of a detail become JSON null rather than being left out. For example, ranges {(0,
// 10), (5, none)} give [{"min":0,"max":10},{"min":5,"max":null}].
Json DetailJson(const hostapp::VariableDetail& d) {
    Json j;
    j["type"] = d.kind;
    j["unit"] = d.unit;
    j["limits"] = d.limits;
    j["raw"] = d.raw;
    j["dynamic"] = d.dynamic;
    Json entries = Json::array();
    for (const auto& [code, text] : d.entries) entries.push_back({{"code", code}, {"text", text}});
    j["entries"] = entries;
    Json ranges = Json::array();
    for (const auto& [lo, hi] : d.ranges) ranges.push_back({{"min", lo}, {"max", hi ? Json(*hi) : Json(nullptr)}});
    j["ranges"] = ranges;
    j["length"] = d.length ? Json(*d.length) : Json(nullptr);
    return j;
}

// A refusal's message for a value typed for an access code: the code is not repeated.
std::string Masked(hostapp::Session& session, const std::string& var, const std::string& text, std::string why) {
    // An empty typed text would be found at every position, so it leaves the message as it is, as
    // it does for a variable that is not secret.
    if (!session.IsSecret(var) || text.empty()) return why;
    // Each search starts just past the four stars just written. For example, text "1234" in "1234
    // is not 1234" gives "**** is not ****".
    for (size_t at = why.find(text); at != std::string::npos; at = why.find(text, at + 4))
        why.replace(at, text.size(), "****");
    return why;
}

// The person at the browser, as the method runtime sees them.
class BrowserUser final : public ref::MethodUser {
public:
    // Holds a reference to the explorer, which owns the method session this user is handed to, so
    // the explorer outlives it.
    explicit BrowserUser(Explorer& explorer) : explorer_(explorer) {}

    // True only when the person aborted; "continue" gives false.
    bool Acknowledge(int, const std::string& prompt) override {
        return explorer_.Ask({{"kind", "acknowledge"}, {"text", prompt}}).action == "abort";
    }

    // Asks until the person aborts (true), keeps the shown value (false, `entered` untouched) or
    // types a value that passes the check (false, `value` replaced, `entered` set). A refused
    // value asks again with the error added to the same prompt.
    bool EnterValue(int, const std::string& prompt, const std::string& var, bool hidden, Variant& value,
                    bool& entered) override {
        hostapp::Session& session = explorer_.methods().session();
        const std::string& lang = explorer_.jobLanguage();
        MenuModel model(session, lang);
        Json ask{{"kind", "value"}, {"text", prompt}, {"variable", var}};
        if (auto d = model.Detail(var)) {
            ask["label"] = d->label;
            // A hidden prompt or a secret variable never shows its value, neither here nor as the
            // raw text below.
            ask["current"] = hidden || d->secret ? "****" : hostapp::ShowValue(session, var, value, lang);
            ask["detail"] = DetailJson(*d);
            // The prompt offers the value the method holds, which may not be the stored one yet.
            ask["detail"]["raw"] =
                hidden || d->secret || value.isEmpty() ? ""
                : value.kind() == VarKind::Str
                    ? value.text()
                    : hostapp::DisplayNumber(value.number(), value.kind() != VarKind::R4 && value.kind() != VarKind::R8,
                                             std::nullopt);
        }
        // The hint is added even when the model has no detail for the variable.
        ask["hint"] = hostapp::ValueHint(session, var, lang);
        for (;;) {
            const Explorer::Reply reply = explorer_.Ask(ask);
            if (reply.action == "abort") return true;
            // Answer lets only "keep" reach here for a value prompt besides "abort" and "value".
            if (reply.action != "value") return false;  // the shown value is kept
            try {
                // Checked as the terminal prompt checks a typed value.
                value = hostapp::CheckedValue(session, var, reply.value, hostapp::ValueCheck{false, true, lang});
                entered = true;
                return false;
            } catch (const InputError& e) {
                // The refusal goes into the next prompt, masked so a typed access code is not
                // shown back.
                ask["error"] = Masked(session, var, reply.value, e.what());
            }
        }
    }

    // Shows the response code as a prompt to acknowledge; true only when the person aborted there.
    bool ShowResponseCode(int, int32_t command, int32_t code) override {
        const std::string text = "The device answered command " + std::to_string(command) + " with response code " +
                                 std::to_string(code) + ".";
        return explorer_.Ask({{"kind", "acknowledge"}, {"text", text}}).action == "abort";
    }

    // Only notes the answer in the job's log and never aborts.
    bool CommandAnswered(int, int32_t command, int32_t code) override {
        explorer_.Note("command " + std::to_string(command) + " sent, response code " + std::to_string(code));
        return false;
    }

private:
    Explorer& explorer_;
};

}  // namespace

// The same four, in the same order, as the constructor's error message names.
const std::vector<std::string>& Languages() {
    static const std::vector<std::string> languages{"en", "de", "fr", "it"};
    return languages;
}

bool IsLanguage(const std::string& lang) { return std::ranges::find(Languages(), lang) != Languages().end(); }

// An unsupported language throws before any session is made.
Explorer::Explorer(const hostapp::SessionRequest& options, hostapp::DeviceSource device) : device_(std::move(device)) {
    if (!IsLanguage(options.lang))
        throw InputError("the page's languages are en, de, fr and it ('" + options.lang + "' given)");
    // The session holds the page's values; the device, when there is one, is the one the monitor
    // holds (and connects again after a loss): the session reads, writes and runs methods on it.
    if (device_)
        ms_ = std::make_unique<hostapp::MethodSession>(options, device_);
    else
        ms_ = std::make_unique<hostapp::MethodSession>(options, std::nullopt);
    // Kept as a reference for the setup below; the explorer's lock is not needed before any thread
    // exists.
    hostapp::Session& session = ms_->session();
    // Pages make thousands of host calls, for as long as the server runs: no call log.
    session.host().recorder().enabled = false;
    // A configuration is explored from the offline root menu, a device from the root menu.
    root_ = device_ ? "root_menu" : "offline_root_menu";
    lang_ = options.lang;
    // Live only when a device source was given and the method session built a live session for it.
    live_ = device_ && ms_->live() != nullptr;
    // Some variables copy their entry texts from a code table's host object: every variable is
    // computed once, in creation order, as a host does when it loads the description.
    for (const auto& n : hostapp::ItemNames(session, kVariable)) {
        session.Validity(n);
        session.VarAttrs(n);
    }
    // The browser user is installed after every variable was computed, so that pass can ask
    // nobody.
    ms_->UseUser(std::make_unique<BrowserUser>(*this));
    // Taken after loading, so Configuration reports what changed since the loaded values, not
    // since the description's defaults.
    start_ = ms_->Snapshot();
}

Explorer::~Explorer() { Stop(); }

// Sets the flag under the lock, then wakes a worker waiting in Ask, which then answers "abort".
// The join happens without the lock, because the worker needs the lock to finish.
void Explorer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// The mode follows the root menu, which the constructor chose by whether a device source was
// given.
Json Explorer::Info() {
    std::lock_guard lock(mutex_);
    return {{"mode", root_ == "root_menu" ? "live" : "offline"},
            {"root", root_},
            {"lang", lang_},
            {"languages", Languages()}};
}

// Lists every method, each with its validity and whether any user menu path reaches it ("internal"
// when none does).
Json Explorer::Methods(const std::string& lang) {
    std::lock_guard lock(mutex_);
    hostapp::Session& session = ms_->session();
    MenuModel model(session, lang);
    const auto paths = hostapp::MenuPaths(session, lang);
    Json out = Json::array();
    for (const auto& name : hostapp::ItemNames(session, kMethod)) {
        auto texts = model.MethodTexts(name);
        out.push_back({{"name", name},
                       {"label", texts->first},
                       {"valid", session.MethodValidity(name) != 0},
                       {"internal", !hostapp::ForTheUser(session, name, paths)}});
    }
    return out;
}

// `path` holds the menus from the root down to this one; the caller holds the lock. A submenu
// already on that path is skipped, so a cycle ends. For example, with root → A → root, A gets no
// child for root.
Json Explorer::Tree(const std::string& menu, const std::string& lang, std::vector<std::string>& path) {
    MenuModel model(ms_->session(), lang);
    Json node{{"name", menu}, {"label", model.Title(menu).value_or(menu)}};
    Json children = Json::array();
    path.push_back(menu);
    for (const MenuRow& row : model.Rows(menu, true)) {
        if (row.kind != MenuRow::Kind::Submenu) continue;
        if (std::find(path.begin(), path.end(), row.name) != path.end()) continue;  // shown above
        children.push_back(Tree(row.name, lang, path));
    }
    path.pop_back();
    node["children"] = children;
    return node;
}

Json Explorer::Tree(const std::string& lang) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> path;
    return Tree(root_, lang, path);
}

namespace {

// A page's reads from the device: each value it shows once (until a job or a new connection makes
// it unread); once the device does not answer, the rest of the page shows the values last known.
class PageReads {
public:
    // A null live session means offline: Attach then sets no hooks, and every read gives nullopt.
    explicit PageReads(hostapp::LiveSession* live) : live_(live) {}
    void Attach(MenuModel& model) {
        if (live_ == nullptr) return;
        model.fetch = [this](const std::string& name) { return (*this)(name); };
        // The settings a value's unit, entries and validity follow, read before it is shown.
        model.settle = [this](const std::string& name) {
            // After the first loss, settling is skipped for the rest of the page.
            if (lost_) return;
            try {
                live_->Settle({name});
            } catch (const hostapp::DeviceUnreachable& e) {
                lost_ = e.what();
            }
        };
    }
    // After the first loss, every later name gives "not read: " and the first loss's message
    // without asking the device again.
    std::optional<std::string> operator()(const std::string& name) {
        if (live_ == nullptr) return std::nullopt;
        if (lost_) return "not read: " + *lost_;
        try {
            return live_->Fetch(name);
        } catch (const hostapp::DeviceUnreachable& e) {
            lost_ = e.what();
            return "not read: " + *lost_;
        }
    }
    // Whether the value of `name` is the device's to give (read from it rather than the host's own).
    bool FromDevice(hostapp::Session& session, const std::string& name) const {
        // Secret values are never counted as the device's, even where the live session reaches
        // them.
        return live_ != nullptr && live_->Reaches(name) && !session.IsSecret(name);
    }

private:
    hostapp::LiveSession* live_;
    // The message of the first DeviceUnreachable; one PageReads serves one request, so a new page
    // tries the device again.
    std::optional<std::string> lost_;
};

}  // namespace

// Refuses with 404 when no menu has that name or it has no title. Each request gets its own
// PageReads, so a loss only stops the reads of this page.
Json Explorer::Menu(const std::string& name, const std::string& lang) {
    std::lock_guard lock(mutex_);
    MenuModel model(ms_->session(), lang);
    // The title is looked up only for a name the host knows as a menu.
    auto title = ms_->session().host().find(name, kMenu) ? model.Title(name) : std::nullopt;
    if (!title) throw Refused(404, hostapp::NoneNamed(ms_->session(), kMenu, name, lang));
    PageReads reads(Live());
    reads.Attach(model);
    Json rows = Json::array();
    for (const MenuRow& row : model.Rows(name, true)) {
        Json r{{"kind", KindName(row.kind)},
               {"name", row.name},
               {"label", row.label},
               {"valid", row.valid},
               {"why", row.why}};
        if (row.kind == MenuRow::Kind::Variable) {
            r["value"] = row.value;
            r["access"] = row.access;
            r["writable"] = row.writable;
            r["secret"] = row.secret;
            r["device"] = reads.FromDevice(ms_->session(), row.name);
            if (auto d = model.Detail(row.name)) {
                Json detail = DetailJson(*d);
                // A secret variable's raw value is emptied before the detail joins the row.
                if (row.secret) detail["raw"] = "";
                // Adds the detail's keys (type, unit, limits, raw, entries, ranges, length) to the
                // row's own.
                r.update(detail);
            }
        }
        rows.push_back(r);
    }
    return {{"name", name}, {"label", *title}, {"rows", rows}, {"unread", model.unread}};
}

// A name is tried as a variable first, then as a method, then as a menu; anything else is refused
// with 404 and a suggestion.
Json Explorer::Item(const std::string& name, const std::string& lang) {
    std::lock_guard lock(mutex_);
    hostapp::Session& session = ms_->session();
    MenuModel model(session, lang);
    if (session.IsVariable(name)) {
        PageReads reads(Live());
        // The device is read only for a variable whose validity is not 0; the result is reported
        // as "unread" when there is one.
        const auto unread = session.Validity(name) != 0 ? reads(name) : std::nullopt;
        auto d = model.Detail(name);
        Json j{{"kind", "variable"}, {"name", name},      {"label", d->label},      {"help", d->help},
               {"value", d->value},  {"valid", d->valid}, {"writable", d->writable}};
        j.update(DetailJson(*d));
        if (d->secret) j["raw"] = "";
        j["pre_edit"] = d->preEdit;
        j["post_edit"] = d->postEdit;
        j["device"] = reads.FromDevice(session, name);
        if (unread) j["unread"] = *unread;
        return j;
    }
    if (auto texts = model.MethodTexts(name))
        return {{"kind", "method"}, {"name", name}, {"label", texts->first}, {"help", texts->second}};
    if (session.host().find(name, kMenu)) return {{"kind", "menu"}, {"name", name}, {"label", *model.Title(name)}};
    throw Refused(404, hostapp::Say(hostapp::HostText::NoItemNamed, lang, name) +
                           hostapp::DidYouMean(session, kVariable, name, lang));
}

// Configuration takes the lock itself and std::mutex is not recursive, so the text is built before
// this method locks.
hostapp::Config Explorer::CurrentConfiguration() {
    const std::string text = Configuration();
    std::lock_guard lock(mutex_);
    hostapp::Config config = hostapp::ParseConfig(
        text, "the page's configuration", [this](const std::string& n) { return ms_->session().IsVariable(n); });
    // Only what the host may write: no measured values, nothing read-only.
    // With a device, only values the page holds from it: one it never read is not the page's to write.
    MenuModel model(ms_->session(), lang_);
    hostapp::LiveSession* live = Live();
    // Drops unknown variables, read-only ones and dynamic ones. With a device, it also drops any
    // value the live session does not hold.
    std::erase_if(config.values, [&](const auto& v) {
        auto d = model.Detail(v.first);
        return !d || !d->writable || d->dynamic || (live != nullptr && !live->Held(v.first));
    });
    return config;
}

// A ConfigError from the parser becomes a 400 refusal with its message.
hostapp::Config Explorer::ReadConfiguration(const Json& document, const std::string& name) {
    std::lock_guard lock(mutex_);
    try {
        return hostapp::ParseConfig(document.dump(), name,
                                    [this](const std::string& n) { return ms_->session().IsVariable(n); });
    } catch (const hostapp::ConfigError& e) {
        throw Refused(400, std::string("bad configuration: ") + e.what());
    }
}

void Explorer::ApplyConfiguration(const hostapp::Config& config) {
    std::lock_guard lock(mutex_);
    ms_->session().Apply(config);
    if (hostapp::LiveSession* live = Live()) {
        std::vector<std::string> names;
        names.reserve(config.values.size());
        for (const auto& [name, value] : config.values) names.push_back(name);
        // Every applied name is passed to the live session, so a device explorer treats them as
        // known.
        live->Known(names, true);
    }
}

std::string Explorer::Configuration() {
    std::lock_guard lock(mutex_);
    // Only values changed since the snapshot taken after loading are saved.
    return hostapp::SavedConfiguration(*ms_, ms_->Changes(start_));
}

// The caller holds the lock. Refuses with 503 while stopping and 409 while a job runs or waits;
// otherwise it resets the job record.
void Explorer::Begin(const std::string& kind, const std::string& name, const std::string& label,
                     const std::string& lang) {
    if (stopping_) throw Refused(503, std::string(hostapp::Say(hostapp::HostText::ServerStopping, lang)));
    if (job_.state == "running" || job_.state == "waiting")
        throw Refused(409, hostapp::Say(hostapp::HostText::OneMethodAtATime, lang, job_.name));
    // A worker that set "done" did so under the lock this caller now holds, so it is only
    // returning and the join is short. Before the first job no thread exists to join.
    if (worker_.joinable()) worker_.join();  // it has ended
    // Ids rise from job to job; everything else goes back to JobState's defaults, the log and any
    // pending abort included.
    const int id = job_.id + 1;
    job_ = JobState{};
    job_.id = id;
    job_.kind = kind;
    job_.name = name;
    job_.label = label;
    job_.lang = lang;
    job_.state = "running";
    busy_ = true;
    // Each job starts afresh: its language, no edit action pending, no transcript of earlier ones.
    ms_->runtime().language = lang;
    ms_->runtime().actionVariable.reset();
    ms_->runtime().calls.clear();
}

// Refuses a bad value with 400 before any job starts, then runs the edit on the worker. The worker
// cannot take the lock until Settled's wait releases it.
Json Explorer::StartEdit(const std::string& var, const std::string& text, const std::string& lang) {
    std::unique_lock lock(mutex_);
    hostapp::Session& session = ms_->session();
    if (!session.IsVariable(var)) throw Refused(404, hostapp::NoneNamed(session, kVariable, var, lang));
    // Access and kind at once; ranges and entries once the pre-edit methods ran, as ddhost edit does.
    try {
        hostapp::CheckedValue(session, var, text, hostapp::ValueCheck{true, false, lang});
    } catch (const InputError& e) {
        throw Refused(400, Masked(session, var, text, e.what()));
    }
    RequireDevice(lang);
    Begin("edit", var, hostapp::Named(session, var, lang), lang);
    // Runs on the worker with the lock held. Offline, the edit's own changes are the result; with
    // a device, the edit is written and read back.
    Launch(
        [this, var, text, lang](Json& result) {
            hostapp::EditSteps steps;
            steps.language = lang;
            const auto before = ms_->Snapshot();
            const hostapp::EditOutcome edit = hostapp::Edit(*ms_, var, text, steps);
            result = {{"aborted", edit.aborted}, {"stored", edit.stored}, {"changes", Changes(edit.changes, lang)}};
            if (!edit.note.empty()) result["note"] = edit.note;
            if (Live() == nullptr) return;
            ms_->ReportLoss("the edit of " + var + " was not written");
            const auto refused = WriteEdit(edit.changes, lang);
            // What the device holds now, a value it refused included.
            result["changes"] = Changes(ms_->Changes(before), lang);
            if (refused) {
                result["error"] = *refused;
                // A value the device refused makes the job's status 409, although the job itself
                // ended.
                job_.status = 409;
            }
            if (!edit.preEdit.empty() || !edit.postEdit.empty()) NoteLoopCurrent(result);
        },
        [this, var, text](const InputError& e) {
            return Json{{"error", Masked(ms_->session(), var, text, e.what())}};
        });
    // Waits at most kSettleWait for the job to end or reach a prompt numbered other than 0, then
    // reports its state, which may still be "running".
    return Settled(lock, 0);
}

void Explorer::NoteLoopCurrent(Json& result) {
    hostapp::LiveSession* live = Live();
    if (live == nullptr) return;
    const std::optional<bool> fixed = live->LoopCurrentFixed();
    // Only a true answer is reported; false or no answer adds nothing.
    if (fixed && *fixed) result["loop_current_fixed"] = true;
}

void Explorer::RequireDevice(const std::string& lang) {
    // An offline explorer always passes; a live one is refused with 503 while its source holds no
    // device.
    if (live_ && !device_().device)
        throw Refused(503, std::string(hostapp::Say(hostapp::HostText::DeviceNotConnected, lang)));
}

void Explorer::PrepareJob() {
    hostapp::LiveSession* live = Live();
    if (live == nullptr) return;
    // Runs inside the worker's try block, so a device lost here ends the job with 503.
    live->Restart();
    if (!live->Loaded()) live->LoadAll();
}

// Needs a live session, because it dereferences Live(); it is only called after the edit's body
// checked that.
std::optional<std::string> Explorer::WriteEdit(const std::vector<hostapp::ValueChange>& changes,
                                               const std::string& lang) {
    auto refused = hostapp::StoreEdit(*ms_, changes, lang);
    // Read back: the session holds the device's values, also where it refused or adjusted one.
    hostapp::LiveSession& live = *Live();
    // Forgets what was read, then reads each changed name again, so the session holds what the
    // device kept.
    live.Forget();
    for (const auto& [name, was, now] : changes) live.Fetch(name);
    if (refused) return "the device refused " + *refused;
    return std::nullopt;
}

Json Explorer::StartMethod(const std::string& method, const std::string& lang) {
    std::unique_lock lock(mutex_);
    hostapp::Session& session = ms_->session();
    if (!ms_->IsMethod(method)) throw Refused(404, hostapp::NoneNamed(session, kMethod, method, lang));
    // Computes the method's attributes before its validity is read.
    session.MethodAttrs(method);
    if (session.MethodValidity(method) == 0)
        throw Refused(400, hostapp::Say(hostapp::HostText::MethodNotAvailable, lang, method));
    MenuModel model(session, lang);
    RequireDevice(lang);
    Begin("method", method, model.MethodTexts(method)->first, lang);
    // Aborted means the session's abort count moved during the run. For example, 2 before and 3
    // after gives true.
    Launch([this, method, lang](Json& result) {
        const int aborts = ms_->Aborts();
        const auto before = ms_->Snapshot();
        ms_->Run(method, false);
        result = {{"aborted", ms_->Aborts() != aborts}, {"changes", Changes(ms_->Changes(before), lang)}};
        // A device lost at a command: the method was aborted there and its abort methods ran.
        ms_->ReportLoss("method " + method + " was aborted");
        NoteLoopCurrent(result);
    });
    return Settled(lock, 0);
}

// The worker holds the lock for the whole job. Only Ask's wait on workerLock_ releases it, so
// requests are answered while the job waits for the person.
void Explorer::Launch(std::function<void(Json&)> body, std::function<Json(const InputError&)> refused) {
    worker_ = std::thread([this, body = std::move(body), refused = std::move(refused)] {
        std::unique_lock work(mutex_);
        workerLock_ = &work;
        Json result;
        try {
            PrepareJob();
            body(result);
        } catch (const InputError& e) {
            // Without a refused callback an InputError counts as the server's failure (500); with
            // one it is the request's (400).
            if (!refused) {
                result = {{"error", e.what()}};
                job_.status = 500;
            } else {
                result = refused(e);
                job_.status = 400;
            }
        } catch (const hostapp::DeviceUnreachable& e) {
            // Fields the body already set are kept; only the error and the loss are added.
            result["error"] = e.what();
            result["lost"] = true;
            // A method's abort methods ran when the device was lost at one of its commands.
            if (hostapp::LiveSession* live = Live(); job_.kind == "method" && live != nullptr && live->lost())
                result["abort_methods_reached_the_device"] = live->regained();
            job_.status = 503;
        } catch (const std::exception& e) {
            result = {{"error", e.what()}};
            job_.status = 500;
        }
        // The device may hold other values now: the pages read theirs again.
        if (hostapp::LiveSession* live = Live()) live->Forget();
        // Called, when set, on the worker with the lock still held.
        if (deviceChanged_) deviceChanged_();
        Finish(std::move(result));
    });
}

// workerLock_ is cleared before the worker's lock is destroyed; the notify ends any Settled wait.
void Explorer::Finish(Json result) {
    job_.result = std::move(result);
    job_.state = "done";
    busy_ = false;
    workerLock_ = nullptr;
    changed_.notify_all();
}

// The caller holds `lock`, which the wait releases. The wait ends early on "done", or on a prompt
// other than `interaction`, so the prompt just answered does not end it at once.
Json Explorer::Settled(std::unique_lock<std::mutex>& lock, int interaction) {
    changed_.wait_for(lock, kSettleWait, [&] {
        return job_.state == "done" || (job_.state == "waiting" && job_.interaction != interaction);
    });
    return JobJson();
}

// Only the prompt now waiting can be answered. "abort" fits any prompt, "continue" fits an
// acknowledgement, and "keep" or "value" fit a value prompt. For example, "continue" to a value
// prompt is refused with 400.
Json Explorer::Answer(int interaction, const std::string& action, const std::string& value) {
    std::unique_lock lock(mutex_);
    if (job_.state != "waiting")
        throw Refused(409, std::string(hostapp::Say(hostapp::HostText::NoMethodWaiting, job_.lang)));
    if (interaction != job_.interaction)
        throw Refused(409, "interaction " + std::to_string(interaction) + " is over; the method waits at " +
                               std::to_string(job_.interaction));
    const std::string kind = job_.prompt.value("kind", "");
    const bool fits = action == "abort" || (kind == "acknowledge" && action == "continue") ||
                      (kind == "value" && (action == "keep" || action == "value"));
    if (!fits) throw Refused(400, "'" + action + "' does not answer a " + kind + " prompt");
    job_.reply = Reply{action, value};
    changed_.notify_all();
    return Settled(lock, interaction);
}

// A waiting job is answered "abort" at once. A running one is marked, and the mark is taken at its
// next prompt; a job that asks nothing more runs to its end.
Json Explorer::Abort() {
    std::unique_lock lock(mutex_);
    if (job_.state != "waiting" && job_.state != "running")
        throw Refused(409, std::string(hostapp::Say(hostapp::HostText::NoMethodRunning, job_.lang)));
    const int interaction = job_.interaction;
    if (job_.state == "waiting")
        job_.reply = Reply{"abort", ""};
    else
        job_.abortRequested = true;
    changed_.notify_all();
    return Settled(lock, interaction);
}

Json Explorer::Job() {
    std::lock_guard lock(mutex_);
    return JobJson();
}

// A pending abort or a stop answers "abort" without showing a prompt. Otherwise the prompt gets
// the next interaction number, and the wait on the worker's lock releases the session to requests
// until a reply or a stop.
Explorer::Reply Explorer::Ask(Json prompt) {
    // On the worker thread, with the session lock held.
    if (job_.abortRequested || stopping_) {
        job_.abortRequested = false;
        return Reply{"abort", ""};
    }
    job_.interaction += 1;
    job_.prompt = std::move(prompt);
    job_.reply.reset();
    job_.state = "waiting";
    changed_.notify_all();
    changed_.wait(*workerLock_, [&] { return job_.reply.has_value() || stopping_; });
    job_.state = "running";
    // A stop with no reply counts as an abort.
    Reply reply = job_.reply.value_or(Reply{"abort", ""});
    job_.reply.reset();
    // The log keeps the text of acknowledged prompts and marks aborts; value prompts leave no
    // line.
    if (job_.prompt.value("kind", "") == "acknowledge") job_.log.push_back(job_.prompt.value("text", ""));
    if (reply.action == "abort") job_.log.push_back("(aborted)");
    job_.prompt = Json();
    return reply;
}

// Called during a run on the worker, with the lock held.
void Explorer::Note(const std::string& line) { job_.log.push_back("(" + line + ")"); }

// The caller holds the lock. The interaction and prompt appear only while waiting, and the result
// and status only once done.
Json Explorer::JobJson() const {
    Json j{{"id", job_.id}, {"kind", job_.kind}, {"name", job_.name}, {"label", job_.label}, {"state", job_.state}};
    j["log"] = job_.log;
    if (job_.state == "waiting") {
        j["interaction"] = job_.interaction;
        j["prompt"] = job_.prompt;
    }
    if (job_.state == "done") {
        j["result"] = job_.result;
        j["status"] = job_.status;
    }
    return j;
}

// Each change is listed with its label and its before and after values as text in `lang`.
Json Explorer::Changes(const std::vector<hostapp::ValueChange>& changes, const std::string& lang) {
    hostapp::Session& session = ms_->session();
    Json out = Json::array();
    for (const auto& [name, before, after] : changes) {
        session.VarAttrs(name);  // label, unit and entries as they stand after the run
        out.push_back({{"name", name},
                       {"label", hostapp::Named(session, name, lang)},
                       {"before", hostapp::ShowValue(session, name, before, lang)},
                       {"after", hostapp::ShowValue(session, name, after, lang)}});
    }
    return out;
}

}  // namespace kvx::web
