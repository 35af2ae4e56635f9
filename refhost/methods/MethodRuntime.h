// The method runtime behind the method contexts of one host model: the user, the device, the
// values assigned during a run, and the transcript of every call that bodies made on their
// contexts and array locals.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "refhost/methods/Device.h"
#include "refhost/methods/User.h"
#include "refhost/model/HostModel.h"
#include "refhost/model/MethodObjects.h"

namespace kvx::ref {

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

}  // namespace kvx::ref
