// ddhost run and ddhost edit: running methods against the reference host, with a script or a
// person at the terminal as the user and a simulated device.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "hostapp/Commands.h"
#include "hostapp/Dump.h"
#include "hostapp/InputFile.h"
#include "refhost/methods/MethodRuntime.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

// The script that plays the user and the device (the first half of the method transcript).
struct MethodScript {
    bool inAbort = false;
    std::set<int> aborts;
    std::map<int32_t, int32_t> responseCodes;
    std::map<std::string, Variant> entries;
};

class ScriptError : public std::runtime_error {
public:
    // The message reads "file: key: reason", or "file: reason" when the key is empty. For example,
    // a bad step gives "s.json: aborts: needs an integer from 1 to 2147483647".
    ScriptError(const std::string& file, const std::string& key, const std::string& reason)
        : std::runtime_error(file + (key.empty() ? "" : ": " + key) + ": " + reason) {}
    explicit ScriptError(const ConfigError& e) : std::runtime_error(e.what()) {}  // names file and key already
};

using Json = nlohmann::ordered_json;

// Floats, strings and booleans fail the first test, and the bounds are inclusive. In the fit test
// the unsigned check runs before get<int64_t>, so a value such as 2^63 is refused before it could
// turn negative and slip into a range that allows negatives.
int64_t IntegerIn(const Json& v, int64_t lo, int64_t hi, const std::string& file, const std::string& key) {
    // Non-negative numbers arrive as unsigned: those beyond the signed range cannot fit.
    const bool fits = v.is_number_integer() &&
                      (!v.is_number_unsigned() || v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) &&
                      v.get<int64_t>() >= lo && v.get<int64_t>() <= hi;
    if (!fits)
        throw ScriptError(file, key, "needs an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v.get<int64_t>();
}

// Keys are handled in the document's order, since ordered_json keeps it. The first bad key stops
// loading. A key that is left out keeps its MethodScript default. The session is needed only to
// check that each name under "entries" is a variable.
MethodScript LoadScript(const std::string& file, Session& session) {
    std::string text;
    try {
        text = ReadInputFile(file);
    } catch (const InputFileError& e) {
        // The key is empty here, so read errors come out as "file: reason".
        throw ScriptError(file, "", e.what());
    }
    Json doc;
    try {
        doc = ParseJson(text);
    } catch (const std::runtime_error& e) {
        throw ScriptError(file, "", std::string("not valid JSON: ") + e.what());
    }
    // A top-level array, string or number is refused before any key is looked at.
    if (!doc.is_object()) throw ScriptError(file, "", "the document is not an object");
    MethodScript script;
    for (const auto& [key, v] : doc.items()) {
        if (key == "in_abort") {
            if (!v.is_boolean()) throw ScriptError(file, key, "needs true or false");
            script.inAbort = v.get<bool>();
        } else if (key == "aborts") {
            if (!v.is_array()) throw ScriptError(file, key, "needs an array of step numbers");
            // Each step must be 1 to INT32_MAX, so the cast to int cannot overflow. Duplicate
            // steps collapse in the set.
            for (const Json& step : v) script.aborts.insert(static_cast<int>(IntegerIn(step, 1, INT32_MAX, file, key)));
        } else if (key == "response_codes") {
            if (!v.is_object()) throw ScriptError(file, key, "needs an object of command numbers");
            for (const auto& [command, code] : v.items()) {
                char* end = nullptr;
                long number = std::strtol(command.c_str(), &end, 10);
                // The empty test is needed because strtol on "" returns 0 with end already at
                // '\0', which would otherwise pass as command 0. A key such as "12a" stops at 'a'
                // and is refused.
                if (command.empty() || *end != '\0' || number < 0 || number > 65535)
                    throw ScriptError(file, key + "." + command, "not a command number");
                // A code outside 0..255 is reported under a key such as "response_codes.48". If
                // the same command appears twice, the later code replaces the earlier one.
                script.responseCodes[static_cast<int32_t>(number)] =
                    static_cast<int32_t>(IntegerIn(code, 0, 255, file, key + "." + command));
            }
        } else if (key == "entries") {
            if (!v.is_object()) throw ScriptError(file, key, "needs an object of variables");
            for (const auto& [var, value] : v.items()) {
                // Names are checked against the component before conversion, so an unknown
                // variable is reported even when its value would convert.
                if (!session.IsVariable(var))
                    throw ScriptError(file, key + "." + var, "not a variable of the component");
                try {
                    // ConfigValue already puts file and key into its ConfigError. The
                    // ScriptError(const ConfigError&) constructor keeps that message unchanged.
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

// A value typed on the command line: the configuration's encoding when it is JSON, else text.
Variant ValueFromText(const std::string& text) {
    // Any parse or conversion failure falls back to the raw text. So "abc" becomes the text abc,
    // while "12" becomes whatever value the configuration encoding gives the number 12.
    try {
        return ConfigValue(ParseJson(text), "VALUE", "");
    } catch (const std::exception&) {
        return Variant::str(text);
    }
}

// A value typed for `var` of the type its attributes gave: numbers for the numeric types, whole
// numbers for the integer, enumerated and index types, and for texts the typed text itself.
// Nothing else can be stored (an InputError naming the variable and what it takes).
Variant TypedValue(const std::string& var, const ref::VariableObj& obj, const std::string& text) {
    const Variant value = ValueFromText(text);
    auto* type = dynamic_cast<const ref::VarTypeObj*>(obj.type.get());
    // With no type object or no code, the parsed value is returned unchecked.
    if (type == nullptr || !type->code) return value;
    const bool whole = value.kind() == VarKind::I2 || value.kind() == VarKind::I4 || value.kind() == VarKind::UI1;
    // Codes 7 and 8 turn a non-text value back into the text as typed. For example, typing 42
    // stores the text "42", not a number.
    switch (*type->code) {
    case 0:
        if (whole || value.kind() == VarKind::R4 || value.kind() == VarKind::R8) return value;
        throw InputError(var + " takes a number, not " + text);
    // Codes 2 to 6 accept only I2, I4 or UI1 values. A real value, or text that did not parse,
    // ends in an InputError naming the variable.
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        if (whole) return value;
        throw InputError(var + " takes a whole number, not " + text);
    case 7:
    case 8: return value.kind() == VarKind::Str ? value : Variant::str(text);
    // Code 1, and any code not listed, is stored as parsed.
    default: return value;
    }
}

std::string ShowValue(const Session& session, const std::string& var, const Variant& v) {
    // The secret test comes before the kind, so a secret variable shows "****" even when its value
    // is empty.
    if (session.IsSecret(var)) return "****";
    switch (v.kind()) {
    case VarKind::Empty: return "(empty)";
    case VarKind::Str: return JsonWriter::Escape(v.text());
    case VarKind::R4:
    case VarKind::R8: return JsonWriter::Number(v.realValue());
    case VarKind::Bool: return v.intValue() != 0 ? "true" : "false";
    default: return std::to_string(v.intValue());
    }
}

// One host session made ready for methods: items created, configuration stored, arrays and
// collections computed (the simulated device finds parameters through them), a method runtime.
class MethodSession {
public:
    // The members are declared as config_, opened_, session_. This order means config_ exists
    // before OpenSession fills it, and session_ is bound only after opened_ owns the Session.
    explicit MethodSession(const Options& o)
        : opened_(OpenSession(o.component, o.config, config_)), session_(*opened_) {
        // The configuration is applied before ComputeElements, so arrays and collections are
        // computed from the configured values.
        session_.Apply(config_);
        session_.ComputeElements();
        runtime_ = std::make_shared<ref::MethodRuntime>(session_.host());
        runtime_->language = o.lang;
        // Secret names copied into hidden make the transcript write "<hidden>" in place of their
        // values.
        for (const auto& secret : session_.Secrets()) runtime_->hidden.insert(secret);
        // The host shares the runtime, which is why runtime_ is a shared_ptr.
        session_.host().methods = runtime_;
        // The variable list is fixed here. Snapshot and Changes both walk it in the same order, so
        // their vectors line up index by index.
        variables_ = ItemNames(session_, kVariable);
    }

    Session& session() { return session_; }
    ref::MethodRuntime& runtime() { return *runtime_; }

    // Both the user and the device come from the script, replacing any set earlier.
    void UseScript(const MethodScript& script) {
        runtime_->user = std::make_unique<ref::ScriptUser>(script.aborts, script.entries);
        runtime_->device = std::make_unique<ref::SimulatedDevice>(script.responseCodes);
    }
    void UseTerminal(std::istream& in, std::ostream& out) {
        // Only the user is set here; this method leaves the runtime's device untouched.
        runtime_->user = std::make_unique<ref::TerminalUser>(in, out);
    }

    bool IsMethod(const std::string& name) { return session_.host().find(name, kMethod) != nullptr; }

    // The method's label in the session's language.
    std::string Label(const std::string& method) {
        // The session's MethodAttrs runs before the label is read. With no label, the method's
        // name is shown instead.
        session_.MethodAttrs(method);
        auto obj = session_.host().findAs<ref::MethodObj>(method, kMethod);
        return obj->label ? std::string(ref::PickLanguage(*obj->label, runtime_->language)) : method;
    }

    void Run(const std::string& method, bool inAbort) {
        // The in-abort flag is converted to VBool and passed to the data model along with the
        // host's kernel and model.
        Ref<DDMethod> obj = session_.host().findAs<DDMethod>(method, kMethod);
        VBool flag = toVBool(inAbort);
        session_.dataModel().ExecuteMethodBody(session_.host().kernel(), session_.host().model(), method, obj, flag);
    }

    std::vector<Variant> Snapshot() {
        std::vector<Variant> values;
        values.reserve(variables_.size());
        for (const auto& v : variables_) values.push_back(session_.host().value(v));
        return values;
    }

    // (name, before, after) of every variable whose value differs from `before`.
    std::vector<std::tuple<std::string, Variant, Variant>> Changes(const std::vector<Variant>& before) {
        std::vector<std::tuple<std::string, Variant, Variant>> changes;
        for (size_t i = 0; i < variables_.size(); ++i) {
            Variant now = session_.host().value(variables_[i]);
            if (!(now == before[i])) changes.emplace_back(variables_[i], before[i], now);
        }
        return changes;
    }

private:
    Config config_;
    std::unique_ptr<Session> opened_;
    Session& session_;
    std::shared_ptr<ref::MethodRuntime> runtime_;
    std::vector<std::string> variables_;
};

// An empty value becomes JSON null, and a Bool becomes a JSON boolean. Every other non-real,
// non-text kind is written as an int64 through intValue.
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

// Each call is written on one compact line, and compact mode is switched off again afterwards. For
// SetLocals, the local names go as a nested array before the arguments. For example, locals a and
// b with the argument 1 give "args":[["a","b"],1]. A method list wins over a single result.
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

// Calls are written in the order the runtime recorded them. Under "values", only each change's
// after value is written, or "<hidden>" for a name the runtime hides.
void WriteTranscript(std::ostream& out, const std::string& method, const ref::MethodRuntime& rt,
                     const std::vector<std::tuple<std::string, Variant, Variant>>& changes) {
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
    w.endObject();
}

void WriteChanges(std::ostream& out, const Session& session,
                  const std::vector<std::tuple<std::string, Variant, Variant>>& changes) {
    // An empty change list prints one line and no heading.
    if (changes.empty()) {
        out << "No value changed.\n";
        return;
    }
    out << "Changed values:\n";
    for (const auto& [name, before, after] : changes)
        out << "  " << name << ": " << ShowValue(session, name, before) << " -> " << ShowValue(session, name, after)
            << "\n";
}

std::vector<std::string> ActionNames(const Ref<ItemRefList>& list) {
    std::vector<std::string> names;
    // A null list gives no names, so no action runs.
    if (!list) return names;
    for (int32_t i = 0; i < list->Count(); ++i) names.push_back(list->At(i)->Name());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    // For example, {"a","b"} gives "a, b", and an empty list gives "(none)".
    if (names.empty()) return "(none)";
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The user of the run: the script's, or the person at the terminal.
MethodScript SetUpUser(MethodSession& ms, const Options& o, std::istream& in, std::ostream& out) {
    MethodScript script;
    // Without a script, a default MethodScript is returned, so every Run gets an in-abort flag of
    // false.
    if (!o.script) {
        ms.UseTerminal(in, out);
        return script;
    }
    try {
        script = LoadScript(*o.script, ms.session());
    } catch (const ScriptError& e) {
        // Any script problem ends the command as an InputError prefixed "bad script: ".
        throw InputError(std::string("bad script: ") + e.what());
    }
    ms.UseScript(script);
    return script;
}

}  // namespace

int RunCommand(const Options& o, std::ostream& out, std::istream& in) {
    MethodSession ms(o);
    const std::string& method = o.positional.at(0);
    // The method is checked before the script is loaded, so an unknown name fails first.
    if (!ms.IsMethod(method)) throw InputError("no method named '" + method + "'");
    const MethodScript script = SetUpUser(ms, o, in, out);
    // Only the terminal user sees the label header; a script run writes just the JSON transcript.
    if (!o.script) out << "Method " << method << ": " << ms.Label(method) << "\n";
    // The snapshot is taken before the run, so the changes cover everything the method wrote.
    const auto before = ms.Snapshot();
    ms.Run(method, script.inAbort);
    const auto changes = ms.Changes(before);
    if (o.script) {
        WriteTranscript(out, method, ms.runtime(), changes);
    } else {
        out << "\nMethod " << method << " ended.\n";
        WriteChanges(out, ms.session(), changes);
    }
    return kExitOk;
}

int EditCommand(const Options& o, std::ostream& out, std::istream& in) {
    MethodSession ms(o);
    const std::string& var = o.positional.at(0);
    // positional[0] is the variable and positional[1] the value text. Either one, if missing,
    // throws from at().
    if (!ms.session().IsVariable(var)) throw InputError("no variable named '" + var + "'");
    const MethodScript script = SetUpUser(ms, o, in, out);
    // The action lists as the variable's attribute procedure gives them now.
    ms.session().VarAttrs(var);
    // The object is looked up after VarAttrs, so preEdit and postEdit are the lists the attributes
    // hold now.
    auto obj = ms.session().host().findAs<ref::VariableObj>(var, kVariable);
    const std::vector<std::string> preEdit = ActionNames(obj->preEdit);
    const std::vector<std::string> postEdit = ActionNames(obj->postEdit);
    // A value the type refuses throws here, before any method runs or any value changes.
    const Variant value = TypedValue(var, *obj, o.positional.at(1));

    out << "Edit " << var << " = " << ShowValue(ms.session(), var, value) << "\n"
        << "Pre-edit methods: " << Joined(preEdit) << "\n"
        << "Post-edit methods: " << Joined(postEdit) << "\n";
    // The snapshot comes before the pre-edit methods, so the report covers what those methods, the
    // stored value and the post-edit methods changed.
    const auto before = ms.Snapshot();
    // The action variable is set once, before any pre-edit method runs.
    ms.runtime().actionVariable = var;
    for (const auto& m : preEdit) ms.Run(m, script.inAbort);
    // The value is stored between the two lists: the pre-edit methods see the old value and the
    // post-edit methods the new one.
    ms.session().host().setValue(var, value);
    for (const auto& m : postEdit) ms.Run(m, script.inAbort);
    out << "\n";
    WriteChanges(out, ms.session(), ms.Changes(before));
    return kExitOk;
}

}  // namespace kvx::hostapp
