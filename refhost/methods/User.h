// The person at the host during a method run: a script or a terminal dialogue.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "host/Variant.h"

namespace kvx::ref {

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

// A script that plays the user: aborts after the chosen steps, enters the given values.
class ScriptUser final : public MethodUser {
public:
    // Says why an entry cannot be stored for the variable at the prompt, or nullopt.
    using EntryCheck = std::function<std::optional<std::string>(const std::string& var, const Variant& value)>;

    ScriptUser(std::set<int> aborts, std::map<std::string, Variant> entries, EntryCheck check = {})
        : aborts_(std::move(aborts)), entries_(std::move(entries)), check_(std::move(check)) {}
    // The first entry that was refused ("VAR: reason"); the run was aborted there.
    const std::optional<std::string>& refused() const { return refused_; }
    bool Acknowledge(int step, const std::string&) override { return aborts_.contains(step); }
    bool EnterValue(int step, const std::string&, const std::string& var, bool, Variant& value, bool& entered) override;
    bool ShowResponseCode(int step, int32_t, int32_t) override { return aborts_.contains(step); }
    bool CommandAnswered(int step, int32_t, int32_t) override { return aborts_.contains(step); }

private:
    std::set<int> aborts_;
    std::map<std::string, Variant> entries_;
    EntryCheck check_;
    std::optional<std::string> refused_;
};

// A user at a terminal: prompts are printed, the user presses Enter, types a value or aborts
// ("a" or "abort"; the end of the input aborts too). Commands are reported, never aborted.
class TerminalUser final : public MethodUser {
public:
    // Turns a typed line into the value for a variable, or says why it cannot be stored (the
    // user is asked again).
    using EntryCheck =
        std::function<std::optional<std::string>(const std::string& var, const std::string& text, Variant& value)>;

    // What the prompt says of the variable it asks for (label, unit, range or entries).
    using Hint = std::function<std::string(const std::string& var)>;

    TerminalUser(std::istream& in, std::ostream& out, EntryCheck check = {}, Hint hint = {},
                 std::string language = "en")
        : in_(in), out_(out), check_(std::move(check)), hint_(std::move(hint)), language_(std::move(language)) {}
    bool Acknowledge(int step, const std::string& prompt) override;
    bool EnterValue(int step, const std::string& prompt, const std::string& var, bool hidden, Variant& value,
                    bool& entered) override;
    bool ShowResponseCode(int step, int32_t command, int32_t code) override;
    bool CommandAnswered(int step, int32_t command, int32_t code) override;

private:
    // The user's line; nullopt when the user aborts.
    std::optional<std::string> answer(std::string_view choices);
    std::istream& in_;
    std::ostream& out_;
    EntryCheck check_;
    Hint hint_;
    std::string language_;  // of the prompts' own texts
};

}  // namespace kvx::ref
