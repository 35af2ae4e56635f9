// One host session made ready for methods, and the edit of one variable as a host makes it: the
// pre-edit methods, the value checked and stored, the post-edit methods, and what changed. A method
// run and an edit use it with a script or the terminal as the user; other front ends bring their own.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "hostapp/Errors.h"
#include "hostapp/Requests.h"
#include "hostapp/device/LiveSession.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"
#include "refhost/methods/MethodRuntime.h"
#include "refhost/methods/User.h"

namespace kvx::hostapp {

// The script that plays the user and the device (the first half of the method transcript).
struct MethodScript {
    bool inAbort = false;
    std::set<int> aborts;
    std::map<int32_t, int32_t> responseCodes;
    std::map<std::string, Variant> entries;
};

class CountingUser;

// (name, before, after) of a variable whose value changed.
using ValueChange = std::tuple<std::string, Variant, Variant>;

// The items created, the configuration stored, arrays and collections computed (the simulated
// device finds parameters through them), a method runtime.
class MethodSession {
public:
    // With a device the device's values are read, its whole configuration first when `readAll`
    // (else as they are needed; `progress` and `cancel` serve that reading), and the methods'
    // commands go to it.
    MethodSession(const SessionRequest& request, const std::optional<DeviceTarget>& device, bool readAll = true,
                  const Progress& progress = {}, Cancel* cancel = nullptr);
    // The same on a device another owner holds: its values are read as they are needed, and the
    // methods' commands go to it.
    MethodSession(const SessionRequest& request, DeviceSource device);
    // The same on a device held by the live session, opened when it is asked to Connect and again
    // after a loss (a front end that stays); every variable is computed once, as a host does when
    // it loads the description (some copy their entry texts from a code table's host object).
    MethodSession(const SessionRequest& request, const DeviceTarget& device, LiveSession::Opening opening);
    ~MethodSession();

    Session& session() { return session_; }
    const Config& config() const { return config_; }
    // The steps at which the user aborted, over every run so far.
    int Aborts() const;
    // Whether the user aborted at some step of the runs so far.
    bool Aborted() const { return Aborts() > 0; }
    // An entry of the script that its prompt refused ("VAR: reason").
    std::optional<std::string> Refused() const;
    ref::MethodRuntime& runtime() { return *runtime_; }

    void UseScript(const MethodScript& script);
    void UseTerminal(std::istream& in, std::ostream& out);
    // Any other user (the runtime's device stays the simulated one).
    void UseUser(std::unique_ptr<ref::MethodUser> user);

    bool IsMethod(const std::string& name);
    // The method's label in the session's language.
    std::string Label(const std::string& method);
    void Run(const std::string& method, bool inAbort);

    // The live device, or nullptr.
    LiveSession* live() { return live_ ? &*live_ : nullptr; }
    // A device lost during the runs: DeviceUnreachable saying what happened, and whether the
    // abort methods reached it.
    void ReportLoss(const std::string& what);

    std::vector<Variant> Snapshot();
    // Every variable whose value differs from `before`.
    std::vector<ValueChange> Changes(const std::vector<Variant>& before);

private:
    Config config_;
    std::unique_ptr<Session> opened_;
    Session& session_;
    std::shared_ptr<ref::MethodRuntime> runtime_;
    CountingUser* user_ = nullptr;
    ref::ScriptUser* script_ = nullptr;
    std::vector<std::string> variables_;
    std::optional<LiveSession> live_;

    // A live device answers the commands instead of the simulated one.
    void UseDevice();
    // The session's values and the runtime, as both constructors make them.
    void Prepare(const std::string& lang);
};

struct EditOutcome {
    Variant value;                               // the value asked for, as the variable will hold it
    std::string note;                            // why it differs from the text typed, "" when it does not
    std::vector<std::string> preEdit, postEdit;  // the action lists as the attributes gave them
    bool stored = false;                         // false when a pre-edit method was aborted
    bool aborted = false;                        // some method of the edit was aborted
    std::vector<ValueChange> changes;
};

// What a front end does between the steps of an edit.
struct EditSteps {
    std::string language = "en";
    bool inAbort = false;
    std::function<void()> checked;                     // the value passed the first checks
    std::function<void()> ran;                         // after the pre- and after the post-edit methods
    std::function<void(const EditOutcome&)> announce;  // before the value is stored
};

// Edits `var` to the value `text` stands for: access and kind are checked first, ranges and
// entries once the pre-edit methods ran (they may make an entry available); a refusal is an
// InputError naming the variable, the reason and the value given.
EditOutcome Edit(MethodSession& ms, const std::string& var, const std::string& text, const EditSteps& steps);

// Writes the edit's changed values to the live device (if any), each that it holds and that no
// method's command brought from it, `written` told of each; the parameter the device refused
// ("NAME (LABEL): response code N (meaning)"), the rest not tried.
std::optional<std::string> StoreEdit(MethodSession& ms, const std::vector<ValueChange>& changes,
                                     const std::string& lang,
                                     const std::function<void(const std::string&)>& written = {});

// A configuration written to the live device as `download` writes it.
struct Downloaded {
    std::vector<std::pair<std::string, std::string>> left;  // parameters left alone and why, in its order
    std::vector<std::pair<std::string, Variant>> changes;   // those that differ from the device, in writing order
    std::vector<std::pair<std::string, Variant>> was;       // the device's value of each change before it
    size_t written = 0;
    std::string stop;                   // why it stopped early ("" when every change was written)
    bool lost = false;                  // it stopped because the device was lost
    std::vector<std::string> notTried;  // the changes after the one that stopped it
};

// What a front end does between the steps of a download.
struct DownloadSteps {
    std::string language = "en";
    bool dryRun = false;                             // each parameter checked, nothing written
    std::function<void(const Downloaded&)> checked;  // every parameter sorted out, before the first write
    // Each value written and read back, with the pre- and post-edit methods that ran.
    std::function<void(const std::string& name, const Variant& value, const std::vector<std::string>& preEdit,
                       const std::vector<std::string>& postEdit)>
        written;
};

// Writes to the live device the parameters of `wanted` that differ from it. Each is sorted out
// first (left alone with the reason, the same as the device's, or a change) and every change is
// checked against the description as it will stand with the configuration's settings: a value the
// device cannot take is an InputError naming `source`, and nothing is written. Then each change
// (assignments and units first) as an edit stores it: its pre-edit methods, the value, the write,
// its post-edit methods (a user who acknowledges every message and keeps the values shown), read
// back. A refusal, a different value read back or a lost device stops it.
Downloaded Download(MethodSession& ms, const Config& wanted, const std::string& source, const DownloadSteps& steps);

// The configuration the session started from with each changed value, as `edit --save` writes it
// (access codes left out).
std::string SavedConfiguration(MethodSession& ms, const std::vector<ValueChange>& changes);

}  // namespace kvx::hostapp
