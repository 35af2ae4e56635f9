// The reference host's method objects and method contexts. A context serves one running method
// body; behind it stands the model's MethodRuntime: the user (a script or a terminal dialogue),
// the device (a simulation answering every command), the values assigned during the run, and the
// transcript of every call that bodies made on their contexts and array locals.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "refhost/Objects.h"

namespace kvx::ref {

class MethodClassSetObj final : public DDMethodClassSet, public Recorded {
public:
    MethodClassSetObj() : Recorded("DDMethodClassSet") {}
    void SetClass(int32_t code, VBool on) override;
    uint32_t bits = 0;     // bit n: class code n is on
    bool touched = false;  // some SetClass was called
};

class MethodObj final : public DDMethod, public ItemCommon {
public:
    MethodObj();
    void SetLabel(std::string_view text) override;
    void SetHelp(std::string_view text) override;
    Ref<DDMethodClassSet> ClassSet() override;
    VBool Validity() const override;

    std::optional<std::string> label;
    std::optional<std::string> help;
    Ref<MethodClassSetObj> classes;
    bool validity = true;  // the host's default
};

class LocalArrayObj final : public MethodLocalArray, public Recorded {
public:
    explicit LocalArrayObj(std::string_view name);
    void SetSize(int32_t size) override;
    std::string Text() override;
    void SetText(std::string_view text) override;
    uint8_t Element(int32_t index) override;

    std::string name;
    int32_t size = 0;
    std::string content;  // texts are kept whole, even when longer than the array
};

class MethodLocalsObj final : public MethodLocals, public Recorded {
public:
    MethodLocalsObj() : Recorded("MethodLocals") {}
    void Add(std::string_view key, Ref<MethodLocalArray>& local) override;
    void Add(std::string_view key, int32_t& local) override;

    struct Entry {
        std::string key;
        Ref<MethodLocalArray>* array = nullptr;  // the body's own variable
        int32_t* integer = nullptr;              // the body's own integer
    };
    std::vector<Entry> entries;
    const Entry* find(std::string_view key) const;
};

// One call that a body made on its context or on one of its array locals, as the transcript
// shows it.
struct MethodCall {
    std::string op;
    std::string local;                                // the array local of an array operation
    std::vector<Variant> args;                        // numbers and texts as passed; locals by their name
    std::vector<std::string> locals;                  // SetLocals: the keys of the collection, in order
    std::optional<Variant> result;                    // where bodies use the result
    std::optional<std::vector<std::string>> methods;  // AbortMethods: the names listed
};

// The person at the host. `step` numbers the interacting builtins from 1 in call order, across
// every method that the runtime runs; each call answers whether that step was aborted.
class MethodUser {
public:
    virtual ~MethodUser() = default;
    virtual bool Acknowledge(int step, const std::string& prompt) = 0;
    // `value` holds the current value; an entry replaces it (`entered` set).
    virtual bool EnterValue(int step, const std::string& prompt, const std::string& var, bool hidden, Variant& value,
                            bool& entered) = 0;
    virtual bool ShowResponseCode(int step, int32_t command, int32_t code) = 0;
    virtual bool CommandAnswered(int step, int32_t command, int32_t code) = 0;
};

struct MethodRuntime;

// The field device at the other end of the host's commands.
class MethodDevice {
public:
    virtual ~MethodDevice() = default;
    // The response code to command `number`; the device may read or write parameters.
    virtual int32_t Answer(MethodRuntime& runtime, int16_t number) = 0;
};

// A script that plays the user: aborts after the chosen steps, enters the given values.
class ScriptUser final : public MethodUser {
public:
    ScriptUser(std::set<int> aborts, std::map<std::string, Variant> entries)
        : aborts_(std::move(aborts)), entries_(std::move(entries)) {}
    bool Acknowledge(int step, const std::string&) override { return aborts_.contains(step); }
    bool EnterValue(int step, const std::string&, const std::string& var, bool, Variant& value, bool& entered) override;
    bool ShowResponseCode(int step, int32_t, int32_t) override { return aborts_.contains(step); }
    bool CommandAnswered(int step, int32_t, int32_t) override { return aborts_.contains(step); }

private:
    std::set<int> aborts_;
    std::map<std::string, Variant> entries_;
};

// A user at a terminal: prompts are printed, the user presses Enter, types a value or aborts
// ("a" or "abort"; the end of the input aborts too). Commands are reported, never aborted.
class TerminalUser final : public MethodUser {
public:
    TerminalUser(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
    bool Acknowledge(int step, const std::string& prompt) override;
    bool EnterValue(int step, const std::string& prompt, const std::string& var, bool hidden, Variant& value,
                    bool& entered) override;
    bool ShowResponseCode(int step, int32_t command, int32_t code) override;
    bool CommandAnswered(int step, int32_t command, int32_t code) override;

private:
    // The user's line; nullopt when the user aborts.
    std::optional<std::string> answer(const char* choices);
    std::istream& in_;
    std::ostream& out_;
};

// A device that answers every command with response code 0, or the code chosen for the command.
// With code 0 the parameter-access commands move the parameter selected by varIdx11 through the
// item array arrVarParams1SubIdx1: 174 (read) gives the host the device's value, which is the
// value the host last stored; 175 (write) stores the value the method holds now.
class SimulatedDevice final : public MethodDevice {
public:
    SimulatedDevice() = default;
    explicit SimulatedDevice(std::map<int32_t, int32_t> responseCodes) : codes_(std::move(responseCodes)) {}
    int32_t Answer(MethodRuntime& runtime, int16_t number) override;

private:
    std::map<int32_t, int32_t> codes_;
};

// Everything behind the method contexts of one host model.
struct MethodRuntime {
    explicit MethodRuntime(HostModel& host);
    ~MethodRuntime();
    MethodRuntime(const MethodRuntime&) = delete;
    MethodRuntime& operator=(const MethodRuntime&) = delete;

    HostModel& host;
    std::unique_ptr<MethodUser> user;           // default: a script without aborts or entries
    std::unique_ptr<MethodDevice> device;       // default: every command answered with 0
    std::string language = "en";                // the language ResolveText picks
    std::optional<std::string> actionVariable;  // the variable whose edit action is running
    std::set<std::string, std::less<>> hidden;  // variables whose values the transcript never shows

    // Abort methods the host lists for a method it runs itself (not for nested abort methods).
    std::vector<std::string> hostAbortMethods;

    std::vector<MethodCall> calls;  // the transcript, across runs
    int steps = 0;                  // interacting builtins so far
    bool lastAborted = false;       // whether the last interacting builtin was aborted
    Ref<MethodLocalsObj> locals;    // the last collection handed over while its body runs

    // Per open context, innermost last: the values its body assigned and has not saved. A run
    // lasts while any context is open; what a body does not save is dropped with its context.
    using Values = std::map<std::string, Variant, std::less<>>;
    std::vector<Values> pending;

    // The value a body sees: the assignments of the open contexts, innermost first, then the host's.
    Variant read(std::string_view var) const;
    // An assignment of the innermost body; the host keeps it only once that body saves.
    void assign(std::string_view var, const Variant& value);
    // Stores a value in the host at once (what the device confirmed), replacing any assignment.
    void commit(std::string_view var, const Variant& value);
    // Keeps the innermost body's assignments in the host.
    void save();
    // The name of the variable that element `index` of an item array refers to, or "".
    std::string elementName(std::string_view array, const Variant& index);
    bool isHidden(std::string_view var) const { return hidden.contains(var); }

    // Whether a body is running (some context open).
    bool running() const { return !pending.empty(); }
    void beginContext();
    void endContext(const MethodLocalsObj* contextLocals);
};

// The context in which the method `name` runs on `host` (a default runtime is made on first use;
// install one before the first body runs to see its array locals in the transcript).
Ref<MethodContext> MakeMethodContext(HostModel& host, const Ref<DDMethod>& method, std::string_view name);

// The variant of a multi-language text for `lang` ("en", "de", "fr", "it", "kt"): the tagged
// variant, else the English one ("|en|" or the untagged default), else the first.
std::string ResolveLanguage(std::string_view text, std::string_view lang);

}  // namespace kvx::ref
