// The method runtime and the method contexts it serves.
#include "refhost/methods/MethodRuntime.h"

#include <algorithm>
#include <utility>

#include "refhost/model/Texts.h"

namespace kvx::ref {

namespace {

// The runtimes of the host models on this thread, found through the recorder that objects
// created while a model was active report to.
std::vector<std::pair<const Recorder*, MethodRuntime*>>& Runtimes() {
    // Holds one entry per live runtime. An entry is added when the runtime is constructed and
    // removed when it is destroyed, and only this thread sees it.
    static thread_local std::vector<std::pair<const Recorder*, MethodRuntime*>> runtimes;
    return runtimes;
}

// Searches newest first, so when two live runtimes share a recorder the one made last wins. A null
// recorder, or one with no runtime, gives null.
MethodRuntime* RuntimeFor(const Recorder* recorder) {
    if (recorder == nullptr) return nullptr;
    for (auto it = Runtimes().rbegin(); it != Runtimes().rend(); ++it)
        if (it->first == recorder) return it->second;
    return nullptr;
}

// Host-side work that is no call of the component: kept out of the call log.
class Unrecorded {
public:
    // Saves the recorder's flag and switches recording off until the destructor puts the saved
    // flag back. Nested scopes therefore restore in order, and copying is deleted so the flag is
    // restored only once.
    explicit Unrecorded(Recorder& recorder) : recorder_(recorder), was_(recorder.enabled) { recorder.enabled = false; }
    ~Unrecorded() { recorder_.enabled = was_; }
    Unrecorded(const Unrecorded&) = delete;
    Unrecorded& operator=(const Unrecorded&) = delete;

private:
    Recorder& recorder_;
    bool was_;
};

// Stands in for the value of any variable in the hidden set wherever the transcript would show it.
const Variant kHiddenValue = Variant::str("<hidden>");

constexpr int32_t kErrOverflow = static_cast<int32_t>(0x8002000A);  // a value out of the type's range

}  // namespace

// ---------------------------------------------------------------------------------------------
// The runtime.

MethodRuntime::MethodRuntime(HostModel& h)
    : host(h),
      user(std::make_unique<ScriptUser>(std::set<int>{}, std::map<std::string, Variant>{})),
      device(std::make_unique<SimulatedDevice>()) {
    // Registers under the host model's recorder, so that LogLocalCall can reach this runtime from
    // objects that report to that recorder.
    Runtimes().emplace_back(&h.recorder(), this);
}

MethodRuntime::~MethodRuntime() {
    auto& all = Runtimes();
    // Removes every entry that points to this runtime, whatever recorder it was registered under.
    all.erase(std::remove_if(all.begin(), all.end(), [this](const auto& e) { return e.second == this; }), all.end());
}

Variant MethodRuntime::read(std::string_view var) const {
    // Looks at the innermost layer first. For example, if the outer context assigned X=1 and the
    // inner one X=2, the body reads 2; only when no layer holds X does the host answer.
    for (auto layer = pending.rbegin(); layer != pending.rend(); ++layer) {
        auto it = layer->find(var);
        if (it != layer->end()) return it->second;
    }
    return host.value(var);
}

void MethodRuntime::assign(std::string_view var, const Variant& value) {
    host.value(var);  // the variable must exist
    if (pending.empty()) throw HostError(kErrFail, "MethodContext", "no method is running");
    // Only the innermost layer takes the assignment. A second assignment to the same variable in
    // that layer overwrites the first.
    Values& own = pending.back();
    auto it = own.find(var);
    if (it != own.end())
        it->second = value;
    else
        own.emplace(std::string(var), value);
}

void MethodRuntime::commit(std::string_view var, const Variant& value) {
    // Writes to the host first, then erases the variable from every layer. For example, with X=5
    // pending, commit(X, 7) makes read(X) give 7 instead of the stale 5.
    host.setValue(var, value);
    for (Values& layer : pending) {
        auto it = layer.find(var);
        if (it != layer.end()) layer.erase(it);
    }
}

void MethodRuntime::save() {
    if (pending.empty()) return;
    // Only the innermost layer goes to the host, and it is then cleared. An outer layer that also
    // assigned the variable still shadows the saved value for read.
    for (const auto& [var, value] : pending.back()) host.setValue(var, value);
    pending.back().clear();
}

std::string MethodRuntime::elementName(std::string_view array, const Variant& index) {
    // Keeps the kernel lookups below out of the call log.
    Unrecorded quiet(host.recorder());
    Ref<Kernel> kernel = host.kernel();
    Ref<DDItemArray> found = kernel->GetArray(MakeId(array, kItemArray));
    if (!found) return "";
    // An index that is no number in the 32-bit range selects nothing.
    const double number = index.number();
    // The cast below cuts the fraction toward zero. For example, 3.7 selects element 3; NaN fails
    // both comparisons and selects nothing.
    if (!(number > INT32_MIN - 1.0 && number < INT32_MAX + 1.0)) return "";
    Ref<DDItem> element =
        kernel->GetArrayElement(found->AsItem()->AsItemArray(), Variant::integer(static_cast<int64_t>(number)));
    if (!element) return "";
    Ref<ItemId> id = element->Id();
    // Only an element that refers to a variable yields a name. A reference to any other kind of
    // item gives "".
    return id && id->Kind() == kVariable ? id->Name() : "";
}

void MethodRuntime::beginContext() {
    // Only the outermost context clears the abort flag, so a new run starts unaborted while nested
    // contexts keep their caller's flag.
    if (pending.empty()) lastAborted = false;
    pending.emplace_back();
}

void MethodRuntime::endContext(const MethodLocalsObj* contextLocals) {
    // Drops the runtime's locals only if this context handed them over. Closing the last context
    // drops them whatever their source.
    if (contextLocals != nullptr && locals.get() == contextLocals) locals.reset();
    if (!pending.empty()) pending.pop_back();  // assignments the body did not save are dropped
    if (pending.empty()) locals.reset();
}

// ---------------------------------------------------------------------------------------------
// The context.

namespace {

// Each builtin reports to the recorder through record and appends a MethodCall to the runtime's
// transcript through log. The shared runtime outlives every context, and each context owns one
// pending layer from construction to destruction.
class MethodContextObj final : public MethodContext, public MethodContextExt, public Recorded {
public:
    MethodContextObj(std::shared_ptr<MethodRuntime> runtime, std::string_view name)
        : Recorded("MethodContext"), rt_(std::move(runtime)), name_(name) {
        relabel("MethodContext:" + name_);
        // This must come before beginContext, which would make running() true. Only the outermost
        // context starts with the host's abort methods; nested ones start with an empty list.
        if (!rt_->running()) abortMethods_ = rt_->hostAbortMethods;
        rt_->beginContext();
    }
    ~MethodContextObj() override { rt_->endContext(locals_.get()); }
    MethodContextObj(const MethodContextObj&) = delete;
    MethodContextObj& operator=(const MethodContextObj&) = delete;

    VBool Aborted() override {
        record("Aborted");
        // The flag comes from the last interacting builtin of the run, not from this context
        // alone.
        log("Aborted", {}).result = Variant::boolean(rt_->lastAborted);
        return toVBool(rt_->lastAborted);
    }

    Ref<ItemRefList> AbortMethods() override {
        record("AbortMethods");
        log("AbortMethods", {}).methods = abortMethods_;
        // Building the returned list stays out of the call log; only the AbortMethods call itself
        // appears.
        Unrecorded quiet(rt_->host.recorder());
        auto list = std::make_shared<ItemRefListObj>();
        for (const auto& name : abortMethods_) list->Add(MakeId(name, kMethod), 0, 0);
        return list;
    }

    VBool AddAbortMethod(std::string_view methodName) override {
        record("AddAbortMethod", methodName);
        log("AddAbortMethod", {str(methodName)});
        abortMethods_.emplace_back(methodName);
        return kTrue;
    }

    // The four handling setters only record and log. The runtime keeps no status or code handling,
    // so a setting here changes no later answer.
    void SetStatusHandling(int32_t mask, int32_t action) override {
        record("SetStatusHandling", mask, action);
        log("SetStatusHandling", {Variant::i4(mask), Variant::i4(action)});
    }
    void SetCodeHandling(int32_t action) override {
        record("SetCodeHandling", action);
        log("SetCodeHandling", {Variant::i4(action)});
    }
    void SetStatusHandling2(int32_t mask, int32_t action) override {
        record("SetStatusHandling2", mask, action);
        log("SetStatusHandling2", {Variant::i4(mask), Variant::i4(action)});
    }
    void SetCodeHandling2(int32_t action) override {
        record("SetCodeHandling2", action);
        log("SetCodeHandling2", {Variant::i4(action)});
    }

    int16_t GetInt(std::string_view var) override { return getInt("GetInt", var); }
    int16_t GetInt2(std::string_view var) override { return getInt("GetInt2", var); }

    double GetFloat(std::string_view var) override {
        record("GetFloat", var);
        MethodCall& call = log("GetFloat", {str(var)});
        // The caller always gets the true value; only the transcript masks a hidden variable.
        double v = rt_->read(var).number();
        call.result = shown(var, Variant::r8(v));
        return v;
    }

    VBool AssignInt(std::string_view var, int16_t value) override {
        return assign("AssignInt", var, Variant::i2(value));
    }
    VBool AssignInt2(std::string_view var, int16_t value) override {
        return assign("AssignInt2", var, Variant::i2(value));
    }
    VBool AssignFloat(std::string_view var, float value) override {
        return assign("AssignFloat", var, Variant::r4(value));
    }

    VBool AssignVariable(std::string_view dest, std::string_view src) override {
        record("AssignVariable", dest, src);
        log("AssignVariable", {str(dest), str(src)});
        // Copies the source's value as the body sees it, pending or stored, into the innermost
        // layer; the host keeps it only after a save.
        rt_->assign(dest, rt_->read(src));
        return kTrue;
    }

    double SetActionValue(double value) override {
        record("SetActionValue", value);
        // Commits straight to the host, so dropping the context does not undo the value. With no
        // action variable set, the value is only logged and returned.
        bool hidden = rt_->actionVariable && rt_->isHidden(*rt_->actionVariable);
        log("SetActionValue", {hidden ? kHiddenValue : Variant::r8(value)});
        if (rt_->actionVariable) rt_->commit(*rt_->actionVariable, Variant::r8(value));
        return value;
    }

    int32_t SaveValues() override {
        record("SaveValues");
        log("SaveValues", {});
        // Always answers 0.
        rt_->save();
        return 0;
    }

    int32_t SendCommand(int16_t number) override {
        record("SendCommand", number);
        log("SendCommand", {Variant::i2(number)});
        // The counter is shared by every context of the runtime, and the first interacting builtin
        // is step 1. For example, a ScriptUser with aborts {2} aborts the second one, in whatever
        // method it falls.
        int step = ++rt_->steps;
        int32_t code = rt_->device->Answer(*rt_, number);
        rt_->lastAborted = rt_->user->CommandAnswered(step, number, code);
        return code;
    }

    int32_t SendCommandStatus(int16_t number, Ref<MethodLocalArray>& status) override {
        record("SendCommandStatus", number, status);
        log("SendCommandStatus", {Variant::i2(number), str(localName(status))});
        int step = ++rt_->steps;
        int32_t code = rt_->device->Answer(*rt_, number);
        // Element 0 the response code, then the two status bytes of the reply.
        if (auto* array = dynamic_cast<LocalArrayObj*>(status.get())) {
            // Holds three elements. Element 0 keeps only the low byte of the code (300 becomes
            // 44), and both status bytes stay 0. A status that is not a LocalArrayObj is left as
            // it is.
            array->content.assign(3, '\0');
            array->content[0] = static_cast<char>(static_cast<uint8_t>(code));
        }
        rt_->lastAborted = rt_->user->CommandAnswered(step, number, code);
        return code;
    }

    void DisplayResponseStatus(int32_t number, int32_t code) override {
        record("DisplayResponseStatus", number, code);
        log("DisplayResponseStatus", {Variant::i4(number), Variant::i4(code)});
        int step = ++rt_->steps;
        // Showing a response code counts as an interacting step, and the user may abort there.
        rt_->lastAborted = rt_->user->ShowResponseCode(step, number, code);
    }

    std::string ResolveText(std::string_view text) override {
        record("ResolveText", text);
        log("ResolveText", {str(text)});
        // Uses the runtime's language, "en" unless changed.
        return std::string(PickLanguage(text, rt_->language));
    }

    void SetLocals(Ref<MethodLocals>& locals) override {
        record("SetLocals", locals);
        MethodCall& call = log("SetLocals", {});
        // A collection of another type yields null here, which also clears the runtime's locals.
        // The transcript lists the keys of the collection that was taken.
        locals_ = std::dynamic_pointer_cast<MethodLocalsObj>(locals);
        if (locals_)
            for (const auto& e : locals_->entries) call.locals.push_back(e.key);
        rt_->locals = locals_;
    }

    int32_t Acknowledge(std::string_view prompt, const Variant& ids) override {
        record("Acknowledge", prompt, ids);
        log("Acknowledge", {str(prompt), ids});
        int step = ++rt_->steps;
        rt_->lastAborted = rt_->user->Acknowledge(step, std::string(prompt));
        // Answers 1 when the user aborted and 0 otherwise.
        return rt_->lastAborted ? 1 : 0;
    }

    int32_t GetDeviceValue(std::string_view prompt, const Variant& ids, std::string_view var) override {
        record("GetDeviceValue", prompt, ids, var);
        log("GetDeviceValue", {str(prompt), ids, str(var)});
        int step = ++rt_->steps;
        // The user is offered the value the body currently sees.
        Variant value = rt_->read(var);
        bool entered = false;
        rt_->lastAborted =
            rt_->user->EnterValue(step, std::string(prompt), std::string(var), rt_->isHidden(var), value, entered);
        // An entry goes only to the innermost layer, so it reaches the host only if the body
        // saves. An abort discards the entry.
        if (!rt_->lastAborted && entered) rt_->assign(var, value);
        return rt_->lastAborted ? 1 : 0;
    }

private:
    static Variant str(std::string_view s) { return Variant::str(std::string(s)); }

    MethodCall& log(std::string op, std::vector<Variant> args) {
        // The returned reference stays valid only until calls grows again, so callers set result
        // before anything else logs.
        rt_->calls.push_back(MethodCall{std::move(op), {}, std::move(args), {}, std::nullopt, std::nullopt});
        return rt_->calls.back();
    }

    Variant shown(std::string_view var, const Variant& v) const { return rt_->isHidden(var) ? kHiddenValue : v; }

    static std::string localName(const Ref<MethodLocalArray>& local) {
        auto* array = dynamic_cast<LocalArrayObj*>(local.get());
        // A local array that is not a LocalArrayObj is named by its label.
        return array != nullptr ? array->name : LabelOf(local);
    }

    // The value as a 16-bit integer, its fraction cut off. A value that is no number in the
    // 16-bit range (NaN, an infinity, a number too large) cannot be converted: the host refuses
    // with an overflow error, which ends the body.
    int16_t getInt(const char* op, std::string_view var) {
        record(op, var);
        MethodCall& call = log(op, {str(var)});
        const double number = rt_->read(var).number();
        // For example, 32767.9 passes and becomes 32767, while 32768 throws. The throw comes after
        // log, so the transcript keeps the call without a result.
        if (!(number > INT16_MIN - 1.0 && number < INT16_MAX + 1.0))
            throw HostError(kErrOverflow, "MethodContext",
                            std::string(op) + ": the value of " + std::string(var) + " does not fit 16 bits");
        const auto v = static_cast<int16_t>(number);
        call.result = shown(var, Variant::i2(v));
        return v;
    }

    VBool assign(const char* op, std::string_view var, const Variant& value) {
        record(op, var, value);
        // The transcript masks the value of a hidden variable, but the runtime stores the real
        // one.
        log(op, {str(var), shown(var, value)});
        rt_->assign(var, value);
        return kTrue;
    }

    // Shared with the host model, which keeps it in host.methods; abortMethods_ and locals_ belong
    // to this context alone.
    std::shared_ptr<MethodRuntime> rt_;
    std::string name_;
    std::vector<std::string> abortMethods_;
    Ref<MethodLocalsObj> locals_;
};

}  // namespace

Ref<MethodContext> MakeMethodContext(HostModel& host, const Ref<DDMethod>&, std::string_view name) {
    // Made on first use, so a runtime installed before then replaces the default user and device
    // for every later context.
    if (!host.methods) host.methods = std::make_shared<MethodRuntime>(host);
    // Logs GetMethodContext before the context is constructed, so it comes ahead of anything the
    // constructor does.
    host.methods->calls.push_back(
        MethodCall{"GetMethodContext", {}, {Variant::str(std::string(name))}, {}, std::nullopt, std::nullopt});
    return std::make_shared<MethodContextObj>(host.methods, name);
}
namespace {

// The method layer's service to the model, installed when the host library is loaded.
class RuntimeService final : public MethodService {
public:
    // Installs itself during static initialization of the global below, before any body can run.
    RuntimeService() { InstallMethodService(this); }
    Ref<MethodContext> MakeContext(HostModel& host, const Ref<DDMethod>& method, std::string_view name) override {
        return MakeMethodContext(host, method, name);
    }
    void LogLocalCall(const Recorder* recorder, MethodCall call) override {
        // A call from an object whose recorder has no live runtime is dropped.
        if (MethodRuntime* rt = RuntimeFor(recorder)) rt->calls.push_back(std::move(call));
    }
};
RuntimeService runtimeService;

}  // namespace

}  // namespace kvx::ref
