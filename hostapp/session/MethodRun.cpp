// A method run and an edit: running methods against the reference host, with a script or a
// person at the terminal as the user and a simulated device.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "hostapp/device/Health.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/files/InputFile.h"
#include "hostapp/files/OutputFile.h"
#include "hostapp/session/Commands.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/ItemList.h"
#include "hostapp/session/MethodSession.h"
#include "hostapp/session/ValueCheck.h"
#include "hostapp/session/ValueText.h"
#include "hostapp/store/Record.h"
#include "refhost/methods/MethodRuntime.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

// An error about a script file. Its text is "file: key: reason", and the key part is dropped when
// the key is empty: file "s.json", key "aborts" and reason "needs true or false" give "s.json:
// aborts: needs true or false".
class ScriptError : public std::runtime_error {
public:
    ScriptError(const std::string& file, const std::string& key, const std::string& reason)
        : std::runtime_error(file + (key.empty() ? "" : ": " + key) + ": " + reason) {}
    explicit ScriptError(const ConfigError& e) : std::runtime_error(e.what()) {}  // names file and key already
};

using Json = nlohmann::ordered_json;
using ref::HostText;
using ref::Say;

// Returns the value as a signed integer only when it is an integer within lo to hi, both ends
// included. Reals, strings, booleans and out-of-range numbers all throw a ScriptError that names
// the file, the key and the range. With lo 1, a step of 0 or 2.5 is rejected and 3 is returned.
int64_t IntegerIn(const Json& v, int64_t lo, int64_t hi, const std::string& file, const std::string& key) {
    // Non-negative numbers arrive as unsigned: those beyond the signed range cannot fit.
    const bool fits = v.is_number_integer() &&
                      (!v.is_number_unsigned() || v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) &&
                      v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
    if (!fits)
        throw ScriptError(file, key, "needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v.get<int64_t>();
}

// Reads the file, parses it as JSON and requires an object whose keys are all among the four known
// ones. The first bad key, value, command number or variable ends the load. Read and parse
// failures are rethrown with an empty key, so their text reads "file: reason". Keys the document
// leaves out keep the MethodScript defaults.
MethodScript LoadScript(const std::string& file, Session& session) {
    std::string text;
    try {
        text = ReadInputFile(file);
    } catch (const InputFileError& e) {
        throw ScriptError(file, "", e.what());
    }
    Json doc;
    try {
        doc = ParseJson(text);
    } catch (const std::runtime_error& e) {
        throw ScriptError(file, "", std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object()) throw ScriptError(file, "", "the document is not an object");
    MethodScript script;
    // The keys are visited in document order, so which error is reported first follows the file's
    // own order.
    for (const auto& [key, v] : doc.items()) {
        if (key == "in_abort") {
            if (!v.is_boolean()) throw ScriptError(file, key, "needs true or false");
            script.inAbort = v.get<bool>();
        } else if (key == "aborts") {
            if (!v.is_array()) throw ScriptError(file, key, "needs an array of step numbers");
            // The range is checked before the cast to int, so a step beyond 32 bits is rejected
            // rather than truncated.
            for (const Json& step : v) script.aborts.insert(static_cast<int>(IntegerIn(step, 1, INT32_MAX, file, key)));
        } else if (key == "response_codes") {
            if (!v.is_object()) throw ScriptError(file, key, "needs an object of command numbers");
            for (const auto& [command, code] : v.items()) {
                char* end = nullptr;
                // The key must be a decimal number with nothing after it. An empty key leaves end
                // at its terminator, which would otherwise read as command 0, hence the explicit
                // empty check. "12x" stops at 'x' and is rejected.
                long number = std::strtol(command.c_str(), &end, 10);
                if (command.empty() || *end != '\0' || number < 0 || number > 65535)
                    throw ScriptError(file, key + "." + command, "not a command number");
                // Keys naming the same number, such as "5" and "05", write the same slot, and the
                // later one in document order wins.
                script.responseCodes[static_cast<int32_t>(number)] =
                    static_cast<int32_t>(IntegerIn(code, 0, 255, file, key + "." + command));
            }
        } else if (key == "entries") {
            if (!v.is_object()) throw ScriptError(file, key, "needs an object of variables");
            for (const auto& [var, value] : v.items()) {
                // The name is checked against the session before its value is converted, so an
                // unknown variable is reported even when its value is also bad.
                if (!session.IsVariable(var))
                    throw ScriptError(file, key + "." + var, "not a variable of the component");
                try {
                    // A ConfigError already names the file and the key, so its text passes into
                    // the ScriptError unchanged.
                    script.entries[var] = ConfigValue(value, file, key + "." + var);
                } catch (const ConfigError& e) {
                    throw ScriptError(e);
                }
            }
        } else {
            throw ScriptError(file, key, "unknown key (expected in_abort, aborts, response_codes or entries)");
        }
    }
    return script;
}

}  // namespace

// The bare text of a value, without unit or entry text. Reals go through the JSON number writer,
// strings through its escaping, booleans are "true" when their integer is nonzero, and every other
// kind is shown as its integer.
std::string PlainValue(const Variant& v) {
    switch (v.kind()) {
    case VarKind::Empty: return "(empty)";
    case VarKind::Str: return JsonWriter::Escape(v.text());
    case VarKind::R4:
    case VarKind::R8: return JsonWriter::Number(v.realValue());
    case VarKind::Bool: return v.intValue() != 0 ? "true" : "false";
    default: return std::to_string(v.intValue());
    }
}

// A value as a person reads it: an entry's text beside its code, a number with its unit (as the
// variable's attributes give them now); access codes never in clear.
std::string ShowValue(Session& session, const std::string& var, const Variant& v, const std::string& lang) {
    // Secrets are tested first, so neither their value nor their unit nor their entry text ever
    // appears.
    if (session.IsSecret(var)) return "****";
    std::string shown = LocalNumber(PlainValue(v), lang);
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    // With no such variable, or an empty value, only the plain text is shown, with no unit or
    // entry text.
    if (!obj || v.isEmpty()) return shown;
    auto* type = dynamic_cast<const ref::VarTypeObj*>(obj->type.get());
    // For an enumerated type, the first entry whose code equals the number, taken as int32, adds
    // its description. With no match the bare number is shown, and an enumerated value never gets
    // a unit. Value 2 with an entry 2 described "Linear" gives "2 (Linear)".
    if (type != nullptr && type->code && *type->code == kTypeEnumerated && v.isNumeric()) {
        for (const auto& e : type->enums)
            if (e->Value() == static_cast<int32_t>(v.number()))
                return shown + " (" + std::string(ref::PickLanguage(e->Description(), lang)) + ")";
        return shown;
    }
    // The unit is appended only to numbers, and only when its text in the chosen language is not
    // empty.
    if (v.isNumeric() && obj->unit) {
        const std::string unit(ref::PickLanguage(*obj->unit, lang));
        if (!unit.empty()) shown += " " + unit;
    }
    return shown;
}

// "NAME (LABEL)" in the chosen language.
std::string Named(Session& session, const std::string& var, const std::string& lang) {
    // Falls back to the bare name when there is no such variable, no label, an empty label, or a
    // label equal to the name.
    auto obj = session.host().findAs<ref::VariableObj>(var, kVariable);
    if (!obj || !obj->label) return var;
    const std::string label(ref::PickLanguage(*obj->label, lang));
    return label.empty() || label == var ? var : var + " (" + label + ")";
}

// The user of a run, counting the steps at which they aborted.
class CountingUser final : public ref::MethodUser {
public:
    // Wraps the real user. Each callback forwards to that user and passes its answer back after
    // counting it, so aborts counts the answers that meant abort, not distinct steps.
    explicit CountingUser(std::unique_ptr<ref::MethodUser> user) : user_(std::move(user)) {}
    // A command the device did not answer (the link is lost) is answered as aborted.
    bool liveDevice = false;
    bool Acknowledge(int step, const std::string& prompt) override { return count(user_->Acknowledge(step, prompt)); }
    bool EnterValue(int step, const std::string& prompt, const std::string& var, bool hidden, Variant& value,
                    bool& entered) override {
        return count(user_->EnterValue(step, prompt, var, hidden, value, entered));
    }
    bool ShowResponseCode(int step, int32_t command, int32_t code) override {
        return count(user_->ShowResponseCode(step, command, code));
    }
    // The wrapped user is always asked first, so it still sees the code. A missing answer turns
    // into an abort only when liveDevice is set; against the simulated device a missing answer
    // counts only if the wrapped user says so.
    bool CommandAnswered(int step, int32_t command, int32_t code) override {
        const bool lost = liveDevice && code == LiveSession::kNoAnswer;
        return count(user_->CommandAnswered(step, command, code) || lost);
    }
    // Only grows. Callers compare it with a value taken earlier to see whether a stretch of
    // methods was aborted.
    int aborts = 0;

private:
    bool count(bool aborted) {
        if (aborted) ++aborts;
        return aborted;
    }
    std::unique_ptr<ref::MethodUser> user_;
};

// Prepare runs before the live session is built, so the runtime exists for it. With readAll, every
// value is read from the device up front, reporting to progress and honouring cancel.
MethodSession::MethodSession(const SessionRequest& request, const std::optional<DeviceTarget>& device, bool readAll,
                             const Progress& progress, Cancel* cancel)
    : opened_(OpenSession(request, config_)), session_(*opened_) {
    Prepare(request.lang);
    if (device) {
        live_.emplace(*device, session_, config_);
        if (readAll) live_->LoadAll(progress, cancel);
    }
}

// Always has a live session, built from the given device source.
MethodSession::MethodSession(const SessionRequest& request, DeviceSource device)
    : opened_(OpenSession(request, config_)), session_(*opened_) {
    Prepare(request.lang);
    live_.emplace(session_, config_, std::move(device));
}

// After the live session opens, the validity and attributes of every variable are evaluated once,
// in variables_ order.
MethodSession::MethodSession(const SessionRequest& request, const DeviceTarget& device, LiveSession::Opening opening)
    : opened_(OpenSession(request, config_)), session_(*opened_) {
    Prepare(request.lang);
    live_.emplace(device, session_, config_, opening);
    for (const auto& name : variables_) {
        session_.Validity(name);
        session_.VarAttrs(name);
    }
}

// Applies the configuration and computes the elements. It then builds a runtime on the host with
// the language and every secret marked hidden, and installs it as the host's method runtime.
// variables_ is cached last, and its order is the index order that Snapshot and Changes share.
void MethodSession::Prepare(const std::string& lang) {
    session_.Apply(config_);
    session_.ComputeElements();
    runtime_ = std::make_shared<ref::MethodRuntime>(session_.host());
    runtime_->language = lang;
    for (const auto& secret : session_.Secrets()) runtime_->hidden.insert(secret);
    session_.host().methods = runtime_;
    variables_ = ItemNames(session_, kVariable);
}

MethodSession::~MethodSession() = default;

// Must follow the setting of user_, as both callers do. With a live session it replaces any
// simulated device, so a script's response codes then go unused. Without one it changes nothing.
void MethodSession::UseDevice() {
    if (!live_) return;
    runtime_->device = live_->MethodDevice();
    user_->liveDevice = true;
}

// Throws only when a live session has lost the device. The message joins the loss, what was not
// done, and one of three notes: the device answered again, the abort methods tried and failed to
// reach it, or they sent nothing.
void MethodSession::ReportLoss(const std::string& what) {
    if (!live_ || !live_->lost()) return;
    throw DeviceUnreachable(*live_->lost() + "; " + what +
                            (live_->regained()     ? " (the device answered again: its abort methods reached it)"
                             : live_->triedAgain() ? " (its abort methods could not reach the device)"
                                                   : " (its abort methods ran; they send nothing to the device)"));
}

// 0 until a user has been set up.
int MethodSession::Aborts() const { return user_ != nullptr ? user_->aborts : 0; }

// Only a scripted user can refuse an entry; after UseUser script_ is null and this is always
// nullopt.
std::optional<std::string> MethodSession::Refused() const { return script_ ? script_->refused() : std::nullopt; }

// script_ and user_ are raw pointers into the user that the runtime now owns, so they stay valid
// only while the runtime keeps that user. The simulated device answers with the script's response
// codes unless UseDevice then swaps in the live one.
void MethodSession::UseScript(const MethodScript& script) {
    // Each entry is checked at its prompt, against the attributes as they stand then.
    auto entry = [this](const std::string& var, const Variant& value) {
        // Each scripted entry is checked through Refusal with the same flags the terminal entries
        // use. The check runs when the prompt comes, not when the script loads.
        return Refusal(session_, var, value, ValueCheck{false, true, runtime_->language});
    };
    auto scripted = std::make_unique<ref::ScriptUser>(script.aborts, script.entries, entry);
    script_ = scripted.get();
    auto user = std::make_unique<CountingUser>(std::move(scripted));
    user_ = user.get();
    runtime_->user = std::move(user);
    runtime_->device = std::make_unique<ref::SimulatedDevice>(script.responseCodes);
    UseDevice();
}

void MethodSession::UseTerminal(std::istream& in, std::ostream& out) {
    ValueCheck check{false, true, runtime_->language};
    // A typed value is converted and checked here. A failed check comes back as its message,
    // handed to the terminal user, instead of ending the run.
    auto entry = [this, check](const std::string& var, const std::string& text,
                               Variant& value) -> std::optional<std::string> {
        try {
            value = CheckedValue(session_, var, text, check);
            return std::nullopt;
        } catch (const InputError& e) {
            return std::string(e.what());
        }
    };
    auto hint = [this](const std::string& var) { return ValueHint(session_, var, runtime_->language); };
    UseUser(std::make_unique<ref::TerminalUser>(in, out, entry, hint, runtime_->language));
}

// Clearing script_ makes Refused report nothing. The runtime's device is only replaced when there
// is a live session.
void MethodSession::UseUser(std::unique_ptr<ref::MethodUser> person) {
    auto user = std::make_unique<CountingUser>(std::move(person));
    user_ = user.get();
    script_ = nullptr;
    runtime_->user = std::move(user);
    UseDevice();
}

bool MethodSession::IsMethod(const std::string& name) { return session_.host().find(name, kMethod) != nullptr; }

// Evaluates the method's attributes first, so the label is current. The method must exist, since
// the found object is used without a check. Without a label the name itself is returned.
std::string MethodSession::Label(const std::string& method) {
    session_.MethodAttrs(method);
    auto obj = session_.host().findAs<ref::MethodObj>(method, kMethod);
    return obj->label ? std::string(ref::PickLanguage(*obj->label, runtime_->language)) : method;
}

// Runs the method body through the data model, with inAbort passed as the model's boolean type.
void MethodSession::Run(const std::string& method, bool inAbort) {
    Ref<DDMethod> obj = session_.host().findAs<DDMethod>(method, kMethod);
    VBool flag = toVBool(inAbort);
    session_.dataModel().ExecuteMethodBody(session_.host().kernel(), session_.host().model(), method, obj, flag);
}

// One value per cached variable, in variables_ order. Changes pairs by that index, so its argument
// must come from Snapshot on the same session.
std::vector<Variant> MethodSession::Snapshot() {
    std::vector<Variant> values;
    values.reserve(variables_.size());
    for (const auto& v : variables_) values.push_back(session_.host().value(v));
    return values;
}

// Lists every variable whose value differs from its snapshot, with both values, in variables_
// order.
std::vector<ValueChange> MethodSession::Changes(const std::vector<Variant>& before) {
    std::vector<ValueChange> changes;
    for (size_t i = 0; i < variables_.size(); ++i) {
        Variant now = session_.host().value(variables_[i]);
        if (!(now == before[i])) changes.emplace_back(variables_[i], before[i], now);
    }
    return changes;
}

namespace {

// The JSON counterpart of PlainValue: an empty value becomes null, and the other kinds become JSON
// strings, reals, booleans and integers.
void WritePlain(JsonWriter& w, const Variant& v) {
    switch (v.kind()) {
    case VarKind::Empty: w.null(); return;
    case VarKind::Str: w.value(v.text()); return;
    case VarKind::R4:
    case VarKind::R8: w.value(v.realValue()); return;
    case VarKind::Bool: w.value(v.intValue() != 0); return;
    default: w.value(static_cast<int64_t>(v.intValue())); return;
    }
}

// One call as a single-line object, with compact writing switched off again afterwards. A
// SetLocals call always has args, opening with an array of the local names: locals a and b with
// argument 1 give "args":[["a","b"],1]. A list of method names takes the place of any result
// value.
void WriteCall(JsonWriter& w, const ref::MethodCall& call) {
    w.compact(true);
    w.beginObject();
    w.key("op").value(call.op);
    if (!call.local.empty()) w.key("local").value(call.local);
    if (!call.args.empty() || call.op == "SetLocals") {
        w.key("args").beginArray();
        if (call.op == "SetLocals") {
            w.beginArray();
            for (const auto& name : call.locals) w.value(name);
            w.endArray();
        }
        for (const Variant& a : call.args) WritePlain(w, a);
        w.endArray();
    }
    if (call.methods) {
        w.key("result").beginArray();
        for (const auto& name : *call.methods) w.value(name);
        w.endArray();
    } else if (call.result) {
        w.key("result");
        WritePlain(w, *call.result);
    }
    w.endObject();
    w.compact(false);
}

// The transcript holds the method, every runtime call in order, the changed variables with only
// their new values (hidden ones as "<hidden>", using the secrets Prepare marked), and the aborted
// flag.
void WriteTranscript(std::ostream& out, const std::string& method, const ref::MethodRuntime& rt,
                     const std::vector<std::tuple<std::string, Variant, Variant>>& changes, bool aborted) {
    JsonWriter w(out);
    w.beginObject();
    w.key("method").value(method);
    w.key("calls").beginArray();
    for (const auto& call : rt.calls) WriteCall(w, call);
    w.endArray();
    w.key("values").beginObject();
    for (const auto& [name, before, after] : changes) {
        w.key(name);
        if (rt.isHidden(name))
            w.value("<hidden>");
        else
            w.variant(after);
    }
    w.endObject();
    w.key("aborted").value(aborted);
    w.endObject();
}

void WriteChanges(std::ostream& out, Session& session,
                  const std::vector<std::tuple<std::string, Variant, Variant>>& changes, const std::string& lang) {
    // The label, unit and entry text come from the attributes after the run, as the comment inside
    // the loop notes.
    if (changes.empty()) {
        out << Say(HostText::NoValueChanged, lang) << "\n";
        return;
    }
    out << Say(HostText::ChangedValues, lang) << "\n";
    for (const auto& [name, before, after] : changes) {
        session.VarAttrs(name);  // label, unit and entries as they stand after the run
        out << "  " << Named(session, name, lang) << ": " << ShowValue(session, name, before, lang) << " -> "
            << ShowValue(session, name, after, lang) << "\n";
    }
}

// A null list gives no names, so a variable without action lists runs no methods.
std::vector<std::string> ActionNames(const Ref<ItemRefList>& list) {
    std::vector<std::string> names;
    if (!list) return names;
    for (int32_t i = 0; i < list->Count(); ++i) names.push_back(list->At(i)->Name());
    return names;
}

// The language defaults to "en", so callers that pass none get the English text for an empty list.
std::string Joined(const std::vector<std::string>& names, const std::string& lang = "en") {
    if (names.empty()) return std::string(Say(HostText::NoMethods, lang));
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The user of the run: the script's, or the person at the terminal.
MethodScript SetUpUser(MethodSession& ms, const MethodRequest& o, std::istream& in, std::ostream& out) {
    // At the terminal the returned script is the default one, so the run starts with inAbort
    // false. A script's errors become an InputError prefixed "bad script: ".
    MethodScript script;
    if (!o.script) {
        ms.UseTerminal(in, out);
        return script;
    }
    try {
        script = LoadScript(*o.script, ms.session());
    } catch (const ScriptError& e) {
        throw InputError(std::string("bad script: ") + e.what());
    }
    ms.UseScript(script);
    return script;
}

// After methods that talked to a live device: a line when the device's loop current is still
// fixed (a trim point or a simulation left on), so that the output's state is never a silent pass.
void ReportLoopCurrent(MethodSession& ms, std::ostream& out, const std::string& lang) {
    // Nothing is said about a lost device or a session without one. An unknown state and a fixed
    // current each get a line; a current that is not fixed gets none.
    LiveSession* live = ms.live();
    if (live == nullptr || live->lost()) return;
    const std::optional<bool> fixed = live->LoopCurrentFixed();
    if (!fixed)
        out << Say(HostText::LoopCurrentUnknown, lang) << "\n";
    else if (*fixed)
        out << Say(HostText::LoopCurrentFixed, lang) << "\n";
}

// The values a run or an edit changed, as the store records them (access codes never).
std::vector<store::Change> WrittenValues(Session& session, const std::vector<ValueChange>& changes,
                                         const std::string& through) {
    // Each value is stored as JSON text before and after, tagged with what wrote it. Secrets are
    // left out.
    std::vector<store::Change> written;
    for (const auto& [name, was, now] : changes)
        if (!session.IsSecret(name)) written.push_back({name, JsonOf(was).dump(), JsonOf(now).dump(), through});
    return written;
}

// After a run or an edit on a device: its state read anew and recorded with the values written.
void RecordAfter(store::Store* store, const std::optional<StoreTarget>& target, MethodSession& ms,
                 const MethodRequest& o, const std::string& source, const std::vector<store::Change>& written,
                 std::ostream& out) {
    // Does nothing without a store, a live session or a reachable device. The callers open a store
    // only when both store and device were requested, so target is set whenever store is.
    if (store == nullptr || ms.live() == nullptr || ms.live()->lost()) return;
    const auto said = [&out](const std::string& text) { out << text << "\n"; };
    RecordState(*store, *target, source, ReadDeviceState(o.session, *o.device, said), written, out);
}

}  // namespace

// Resolves the method, sets up the user and watches for interrupts only at the terminal. It runs
// the method between two snapshots and reports the changes, as a JSON transcript for a script or
// as text for a person. Device loss, loop current and the store record follow. For a script, these
// lines go to err so out holds only the transcript.
Outcome RunMethod(const RunRequest& r, std::ostream& out, std::ostream& err, std::istream& in) {
    const MethodRequest& o = r.method;
    const std::string& lang = o.session.lang;
    // A store that cannot be written stops the run before the device is touched.
    const auto store = r.store && o.device ? OpenForRecording(*r.store) : nullptr;
    MethodSession ms(o.session, o.device, true, o.progress, o.cancel);
    const std::string method = ItemNamed(ms.session(), kMethod, r.name, lang);
    const MethodScript script = SetUpUser(ms, o, in, out);
    // At the terminal, a stop asked for aborts the method at its prompt.
    std::optional<CancelWatch> interrupts;
    if (!o.script) {
        // The watch is armed after the user is set up, so a stop asked for during loading is not
        // turned into a prompt abort.
        interrupts.emplace(o.interrupt);
        out << "Method " << method << ": " << ms.Label(method) << "\n";
    }
    const auto before = ms.Snapshot();
    ms.Run(method, script.inAbort);
    // A refusal can only come from a script, so o.script is set here. The error ends the run
    // before anything is printed.
    if (auto why = ms.Refused()) throw InputError("bad script: " + *o.script + ": entries." + *why);
    const auto changes = ms.Changes(before);
    if (o.script) {
        WriteTranscript(out, method, ms.runtime(), changes, ms.Aborted());
    } else {
        out << "\n" << Say(ms.Aborted() ? HostText::MethodAborted : HostText::MethodEnded, lang, method) << "\n";
        WriteChanges(out, ms.session(), changes, lang);
    }
    // Comes after the changes are printed, so they appear even when the loss then throws. A loss
    // also skips the store record.
    ms.ReportLoss("method " + method + " was aborted");
    ReportLoopCurrent(ms, o.script ? err : out, lang);
    // The changes are recorded as written through the method's name.
    RecordAfter(store.get(), r.store, ms, o, "run", WrittenValues(ms.session(), changes, method), o.script ? err : out);
    return ms.Aborted() ? Outcome::Stopped : Outcome::Done;
}

// Does an edit in steps: it reads the action lists, checks access and kind, and runs the pre-edit
// methods. Then comes the full check, the value is set, and the post-edit methods run. The hooks
// in steps fire between these stages. Changes are measured from a snapshot taken before the
// pre-edit methods.
EditOutcome Edit(MethodSession& ms, const std::string& var, const std::string& text, const EditSteps& steps) {
    EditOutcome edit;
    // The action lists as the variable's attribute procedure gives them now.
    ms.session().VarAttrs(var);
    auto obj = ms.session().host().findAs<ref::VariableObj>(var, kVariable);
    edit.preEdit = ActionNames(obj->preEdit);
    edit.postEdit = ActionNames(obj->postEdit);
    // Access and kind now; ranges and entries once the pre-edit methods have run (they may make
    // an entry available).
    edit.value = CheckedValue(ms.session(), var, text, ValueCheck{true, false, steps.language});
    // A string stored in another form, such as "abc" stored as "ABC", gets a note.
    if (edit.value.kind() == VarKind::Str && edit.value.text() != text)
        edit.note = Say(HostText::PackedAsciiUpper, steps.language, edit.value.text());
    if (steps.checked) steps.checked();

    // The abort count before the edit. Each abort since then is this edit's.
    const int aborts = ms.Aborts();
    const auto before = ms.Snapshot();
    ms.runtime().actionVariable = var;
    // Every pre-edit method runs, even after one of them aborted.
    for (const auto& m : edit.preEdit) ms.Run(m, steps.inAbort);
    if (steps.ran) steps.ran();
    // A pre-edit method that was aborted keeps the old value.
    edit.stored = ms.Aborts() == aborts;
    if (edit.stored) {
        // The range and entry check comes after the pre-edit methods, whose changes stay in the
        // session even when the value is then refused.
        if (auto why = Refusal(ms.session(), var, edit.value, ValueCheck{true, true, steps.language}))
            throw InputError(RefusedValue(var, *why, text, steps.language));
    }
    if (steps.announce) steps.announce(edit);

    if (edit.stored) ms.session().host().setValue(var, edit.value);
    for (const auto& m : edit.postEdit)
        if (edit.stored) ms.Run(m, steps.inAbort);
    if (steps.ran) steps.ran();
    // Any abort, before or after the value was set, marks the edit aborted; stored tells the two
    // cases apart.
    edit.aborted = ms.Aborts() != aborts;
    edit.changes = ms.Changes(before);
    return edit;
}

// Writes the changed values to the device one by one and stops at the first the device refuses,
// returning it with the variable's name. Values after it are not tried. Without a live session
// nothing is written.
std::optional<std::string> StoreEdit(MethodSession& ms, const std::vector<ValueChange>& changes,
                                     const std::string& lang, const std::function<void(const std::string&)>& written) {
    LiveSession* live = ms.live();
    if (live == nullptr) return std::nullopt;
    // The changed values the device holds go to it; those a method's command brought are the
    // device's already.
    for (const auto& [name, was, now] : changes) {
        auto changed = ms.session().host().findAs<ref::VariableObj>(name, kVariable);
        // Skipped: values no command reaches, values a method's command already confirmed,
        // secrets, unknown names, and variables whose handling was evaluated and allows no write.
        if (!live->Reaches(name) || live->Confirmed(name) || ms.session().IsSecret(name) || !changed ||
            (changed->handlingTouched && !changed->write))
            continue;
        if (auto why = live->Store(name)) return Named(ms.session(), name, lang) + ": " + *why;
        if (written) written(name);
    }
    return std::nullopt;
}

// Starts from the loaded configuration's values. A changed variable replaces its entry in place,
// or is appended in change order when the file had none. Secrets are removed last, so they are
// dropped even when the loaded file held them.
std::string SavedConfiguration(MethodSession& ms, const std::vector<ValueChange>& changes) {
    // The configuration the session started from with every changed value; access codes are
    // never written to a file.
    std::vector<std::pair<std::string, Variant>> values = ms.config().values;
    for (const auto& [name, was, now] : changes) {
        auto it =
            std::find_if(values.begin(), values.end(), [&wanted = name](const auto& v) { return v.first == wanted; });
        if (it != values.end())
            it->second = now;
        else
            values.emplace_back(name, now);
    }
    std::erase_if(values, [&](const auto& v) { return ms.session().IsSecret(v.first); });
    return ConfigurationText(values);
}

// Resolves the variable, sets up the user and runs Edit with hooks that arm the interrupt watch,
// check for script refusals and announce the edit. It then reports aborts and changes, checks for
// loss, and writes the changes to the device. Loop current, an optional saved configuration and
// the store record come last.
Outcome EditVariable(const EditRequest& r, std::ostream& out, std::istream& in) {
    const MethodRequest& o = r.method;
    const std::string& lang = o.session.lang;
    // A store that cannot be written stops the edit before the device is touched.
    const auto store = r.store && o.device ? OpenForRecording(*r.store) : nullptr;
    MethodSession ms(o.session, o.device, true, o.progress, o.cancel);
    const std::string var = ItemNamed(ms.session(), kVariable, r.variable, lang);
    const MethodScript script = SetUpUser(ms, o, in, out);
    // At the terminal, once the value passed its first checks, a stop asked for aborts the method
    // at its prompt.
    std::optional<CancelWatch> interrupts;
    EditSteps steps;
    steps.language = lang;
    steps.inAbort = script.inAbort;
    // The watch starts only after the value passed its first check, so a bad value fails without a
    // prompt abort.
    steps.checked = [&] {
        if (!o.script) interrupts.emplace(o.interrupt);
    };
    // Runs after the pre-edit and after the post-edit methods. A refusal implies a script, so
    // o.script is set when it is read.
    steps.ran = [&] {
        if (auto why = ms.Refused()) throw InputError("bad script: " + *o.script + ": entries." + *why);
    };
    steps.announce = [&](const EditOutcome& edit) {
        if (!edit.note.empty()) out << Say(HostText::Note, lang, edit.note) << "\n";
        out << Say(HostText::EditOf, lang, Named(ms.session(), var, lang)) << " = "
            << ShowValue(ms.session(), var, edit.value, lang) << "\n"
            << Say(HostText::PreEditMethods, lang, Joined(edit.preEdit, lang)) << "\n"
            << Say(HostText::PostEditMethods, lang, Joined(edit.postEdit, lang)) << "\n";
    };
    const EditOutcome edit = Edit(ms, var, r.value, steps);
    out << "\n";
    // A stored edit can only have been aborted by a post-edit method; otherwise the edit as a
    // whole was aborted.
    if (edit.aborted)
        out << (edit.stored ? std::string(Say(HostText::PostEditAborted, lang)) : Say(HostText::EditAborted, lang, var))
            << "\n";
    WriteChanges(out, ms.session(), edit.changes, lang);
    // Throws before StoreEdit, so nothing is written to a lost device.
    ms.ReportLoss("the edit of " + var + " was not written");
    const auto refused = StoreEdit(ms, edit.changes, lang, [&](const std::string& name) {
        out << Say(HostText::WrittenToDevice, lang, Named(ms.session(), name, lang)) << "\n";
    });
    if (refused) out << Say(HostText::DeviceRefused, lang, *refused) << "\n";
    // The loop current is reported only when action methods ran.
    if (!edit.preEdit.empty() || !edit.postEdit.empty()) ReportLoopCurrent(ms, out, lang);
    if (r.save) {
        WriteFileAtomically(*r.save, SavedConfiguration(ms, edit.changes));
        out << Say(HostText::ConfigurationSaved, lang, *r.save) << "\n";
    }
    RecordAfter(store.get(), r.store, ms, o, "edit", WrittenValues(ms.session(), edit.changes, "edit"), out);
    // A refusal still saves and records, but the outcome is Failed, which takes precedence over
    // Stopped.
    if (refused) return Outcome::Failed;
    return ms.Aborted() ? Outcome::Stopped : Outcome::Done;
}

namespace {

// The identity variables a configuration records (upload writes them) that say which kind of
// device it came from.
constexpr const char* kOriginVariables[] = {"manufacturer_id", "device_type"};

// Why a file uploaded from another kind of device, or from a revision this description does not
// cover, should not be written to this one; nullopt when it may.
std::optional<std::string> ForeignOrigin(Session& session, LiveSession& live, const Config& wanted,
                                         const std::string& file, const std::string& lang) {
    // The file's first non-empty value for a name, or nothing.
    auto fileValue = [&](const std::string& name) -> std::optional<Variant> {
        for (const auto& [n, v] : wanted.values)
            if (n == name && !v.isEmpty()) return v;
        return std::nullopt;
    };
    std::string differs;
    for (const char* name : kOriginVariables) {
        const auto theirs = fileValue(name);
        // A name the file lacks, or one the device could not give (Fetch returned a reason), is
        // not compared.
        if (!theirs || live.Fetch(name)) continue;
        const Variant ours = session.host().value(name);
        if (SameValue(JsonOf(*theirs), JsonOf(ours))) continue;
        // Attributes are evaluated only for a name that differs, to format its label and values.
        session.VarAttrs(name);
        differs += std::string(differs.empty() ? "" : ", ") + Named(session, name, lang) + " " +
                   ShowValue(session, name, *theirs, lang) + " where the device has " +
                   ShowValue(session, name, ours, lang);
    }
    if (!differs.empty()) return file + " was uploaded from another kind of device: " + differs;
    // Checked only when the origin matches. A revision outside the description's min and max is
    // refused: with min 5 and max 7, a file revision of 8 gives "... revision 8, ... (5 to 7)". A
    // non-number or missing limits raise no objection.
    if (const auto revision = fileValue("transmitter_revision")) {
        const Json* rev = live.wire().Variable("transmitter_revision");
        const Json r = JsonOf(*revision);
        if (rev != nullptr && r.is_number() && rev->contains("min") && rev->contains("max") &&
            (r.get<double>() < (*rev)["min"].get<double>() || r.get<double>() > (*rev)["max"].get<double>()))
            return file + " was uploaded from transmitter revision " + r.dump() +
                   ", which this description does not cover (" + (*rev)["min"].dump() + " to " + (*rev)["max"].dump() +
                   ")";
    }
    return std::nullopt;
}

// A text as a packed-ASCII variable stores it (upper case), so that a file's value compares with
// what the device gives back.
Json AsStored(const LiveSession& live, const std::string& name, Json value) {
    // Only variables described with packed encoding and string values are changed. Each byte goes
    // through unsigned char before toupper, and "abc" compares as "ABC".
    const Json* p = live.wire().Variable(name);
    if (p != nullptr && p->value("encoding", "") == "packed" && value.is_string()) {
        std::string text = value.get<std::string>();
        for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
        value = text;
    }
    return value;
}

// Why download leaves a parameter of the file alone, or nullopt when the device takes it. The
// device's value is read into the session on the way.
std::optional<std::string> NotTaken(Session& session, LiveSession& live, const std::string& name, const Variant& v) {
    // The reasons are tried cheapest first, and the first that applies is returned. Only a
    // parameter that passes the first four tests is read from the device, validated and checked
    // against its attributes. Its check text is in English whatever the session language.
    if (v.isEmpty()) return "the file holds no value";
    if (session.IsSecret(name))
        return "an access code: never written (the access level follows the code typed in the menus)";
    if (!live.Reaches(name) || !live.Writable(name)) return "no command of the description writes it";
    if (IsDynamic(session, name)) return "a measured or status value, which changes by itself";
    live.Settle({name});
    if (auto why = live.Fetch(name)) return "the device does not give it (" + *why + ")";
    session.Validity(name);
    session.VarAttrs(name);
    if (auto why = Refusal(session, name, v, ValueCheck{true, false, "en"})) return *why;
    return std::nullopt;
}

}  // namespace

// Collects the file's parameters that differ from the device and orders assignments and units
// first. It checks them all with every new value in place, then writes them one by one as edits
// would, reading each back, and stops at the first failure. Nothing is written when any value is
// invalid or on a dry run.
Downloaded Download(MethodSession& ms, const Config& wanted, const std::string& source, const DownloadSteps& steps) {
    Session& session = ms.session();
    LiveSession& live = *ms.live();
    const std::string& lang = steps.language;
    Downloaded d;
    // Each parameter: left alone with the reason, the same as the device's, or a change.
    for (const auto& [name, v] : wanted.values) {
        // Names the component does not have are skipped silently and are not listed as left.
        if (!session.IsVariable(name)) continue;
        if (auto why = NotTaken(session, live, name, v)) {
            d.left.emplace_back(name, *why);
            continue;
        }
        if (!SameValue(JsonOf(session.host().value(name)), AsStored(live, name, JsonOf(v))))
            d.changes.emplace_back(name, v);
    }
    AssignmentsAndUnitsFirst(d.changes);
    // Every value against the description before the first write: ranges, entries and lengths as
    // they stand once the configuration's settings are in place (its assignments and units first).
    for (const auto& [name, v] : d.changes) {
        // d.was stays index-aligned with d.changes, which the caller uses to record before and
        // after values.
        d.was.emplace_back(name, session.host().value(name));
        session.host().setValue(name, v);
    }
    std::vector<std::string> invalid;
    for (const auto& [name, v] : d.changes) {
        session.Validity(name);
        session.VarAttrs(name);
        if (auto why = Refusal(session, name, v, ValueCheck{false, true, "en"}))
            invalid.push_back(Named(session, name, lang) + ": " + *why);
    }
    // Restores the old values, so the checks leave the session as it was.
    for (const auto& [name, v] : d.was) session.host().setValue(name, v);
    if (steps.checked) steps.checked(d);
    if (!invalid.empty()) {
        std::string list;
        for (const auto& i : invalid) list += "\n  " + i;
        throw InputError(source + " holds " + std::to_string(invalid.size()) +
                         " value(s) the device cannot take; nothing was written:" + list);
    }
    if (steps.dryRun) return d;
    // Each value as an edit stores it: its pre-edit methods, the value, the write, its post-edit
    // methods (a user who acknowledges every message and keeps the values shown), then read back.
    ms.UseScript(MethodScript{});
    for (const auto& [name, v] : d.changes) {
        try {
            session.VarAttrs(name);
            auto obj = session.host().findAs<ref::VariableObj>(name, kVariable);
            ms.runtime().actionVariable = name;
            for (const auto& m : ActionNames(obj->preEdit)) ms.Run(m, false);
            session.host().setValue(name, v);
            if (auto why = live.Store(name)) {
                d.stop = Named(session, name, lang) + " refused: " + *why;
                break;
            }
            for (const auto& m : ActionNames(obj->postEdit)) ms.Run(m, false);
            ms.ReportLoss("the download stopped");
            const auto back = live.ReadBack(name);
            // A missing read-back and a value other than the written one, compared after packed
            // upper-casing, both stop the download.
            if (!back || !SameValue(*back, AsStored(live, name, JsonOf(v)))) {
                d.stop = Named(session, name, lang) + " reads back " + (back ? back->dump() : "nothing") + " where " +
                         JsonOf(v).dump() + " was written";
                break;
            }
            ++d.written;
            if (steps.written) steps.written(name, v, ActionNames(obj->preEdit), ActionNames(obj->postEdit));
        } catch (const DeviceUnreachable& e) {
            d.stop = e.what();
            d.lost = true;
            break;
        } catch (const InputError& e) {
            d.stop = e.what();
            break;
        }
    }
    // When a change stopped the download, its index equals d.written, so only the later ones are
    // not tried. With 5 changes and the third refused, d.written is 2 and entries 3 and 4 are
    // listed; when all succeed the loop is empty.
    for (size_t i = d.written + 1; i < d.changes.size(); ++i) d.notTried.push_back(d.changes[i].first);
    return d;
}

// Loads the file, refuses a foreign origin unless forced, and runs Download with hooks that print
// the parameters left and those written. It reports the result, a failure line and the store
// record, and maps loss to Unreachable, a stop to Failed, and everything else to Done.
Outcome DownloadConfiguration(const DownloadRequest& o, std::ostream& out, const Notice& notice) {
    // A store that cannot be written stops the download before the device is touched.
    const auto store = o.store && !o.dryRun ? OpenForRecording(*o.store) : nullptr;
    // No full read up front: Download reads only the parameters it considers.
    MethodSession ms(o.session, o.device, false);
    Session& session = ms.session();
    // A device is required, since the live session is used without a check.
    LiveSession& live = *ms.live();
    // The configuration as messages name it: its file, or what the caller calls it.
    const std::string& file = o.shownAs.empty() ? o.file : o.shownAs;
    const std::string& lang = o.session.lang;
    const Config wanted = session.LoadConfiguration({o.file}, false);
    if (auto why = ForeignOrigin(session, live, wanted, file, lang)) {
        if (!o.force) throw DeviceMismatch(*why + "; --force writes it all the same");
        notice("warning: " + *why + " (--force given)");
    }
    DownloadSteps steps;
    steps.language = lang;
    steps.dryRun = o.dryRun;
    steps.checked = [&](const Downloaded& d) {
        if (d.left.empty()) return;
        // By reason, in the order each reason first came up.
        std::vector<std::pair<std::string, std::vector<std::string>>> byReason;
        for (const auto& [name, why] : d.left) {
            auto it = std::find_if(byReason.begin(), byReason.end(),
                                   [&reason = why](const auto& r) { return r.first == reason; });
            if (it == byReason.end()) it = byReason.insert(byReason.end(), {why, {}});
            it->second.push_back(name);
        }
        out << d.left.size() << " parameter(s) of " << file << " not written:\n";
        for (const auto& [why, names] : byReason) {
            out << "  " << why << ":";
            for (const auto& name : names) out << " " << name;
            out << "\n";
        }
    };
    steps.written = [&](const std::string& name, const Variant& v, const std::vector<std::string>& pre,
                        const std::vector<std::string>& post) {
        out << "  " << Named(session, name, lang) << " = " << ShowValue(session, name, v, lang);
        if (!pre.empty() || !post.empty())
            out << "  (pre-edit: " << Joined(pre) << "; post-edit: " << Joined(post) << ")";
        out << "\n";
    };
    const Downloaded d = Download(ms, wanted, file, steps);
    if (o.dryRun) {
        out << d.changes.size() << " parameter(s) would be written to " << live.device().Describe() << ":\n";
        for (const auto& [name, v] : d.changes) {
            session.VarAttrs(name);
            out << "  " << Named(session, name, lang) << " = " << ShowValue(session, name, v, lang) << "\n";
        }
        // A device in failure is named as such (command 48 read only when it says there is more status).
        if (const std::string failure = FailureLine(live.device(), session, lang, notice); !failure.empty())
            out << failure << "\n";
        return Outcome::Done;
    }
    out << "Written " << d.written << " of " << d.changes.size() << " parameter(s) to " << live.device().Describe()
        << "\n";
    // After a lost device, no failure line is read and no state is recorded.
    if (!d.lost)
        if (const std::string failure = FailureLine(live.device(), session, lang, notice); !failure.empty())
            out << failure << "\n";
    if (store && !d.lost) {
        std::vector<store::Change> values;
        // Only the parameters actually written are recorded, each with its old value from d.was at
        // the same index.
        for (size_t i = 0; i < d.written; ++i)
            values.push_back(
                {d.changes[i].first, JsonOf(d.was[i].second).dump(), JsonOf(d.changes[i].second).dump(), o.source});
        RecordState(*store, *o.store, o.source, ReadDeviceState(o.session, o.device, notice), values, out);
    }
    if (d.stop.empty()) return Outcome::Done;
    out << (d.lost ? "Lost: " : "Refused: ") << d.stop << "\n";
    out << "Not tried: " << d.notTried.size() << "\n";
    for (const auto& name : d.notTried) out << "  " << name << "\n";
    notice("stopped: " + d.stop);
    return d.lost ? Outcome::Unreachable : Outcome::Failed;
}

}  // namespace kvx::hostapp
