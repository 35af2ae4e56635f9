// The reference host's method objects and method contexts.
#include "refhost/MethodObjects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "refhost/HostModel.h"

namespace kvx::ref {

namespace {

// The runtimes of the host models on this thread, found through the recorder that objects
// created while a model was active report to.
std::vector<std::pair<const Recorder*, MethodRuntime*>>& Runtimes() {
    // One entry per live MethodRuntime, pushed by its constructor and removed by its destructor;
    // the list is per thread.
    static thread_local std::vector<std::pair<const Recorder*, MethodRuntime*>> runtimes;
    return runtimes;
}

// The search runs newest first, so when two runtimes share a recorder, the one made last is found.
// A null recorder finds nothing.
MethodRuntime* RuntimeFor(const Recorder* recorder) {
    if (recorder == nullptr) return nullptr;
    for (auto it = Runtimes().rbegin(); it != Runtimes().rend(); ++it)
        if (it->first == recorder) return it->second;
    return nullptr;
}

// Host-side work that is no call of the component: kept out of the call log.
class Unrecorded {
public:
    // The previous state is restored on destruction, even when an exception leaves the scope, so
    // nested uses give back what they found.
    explicit Unrecorded(Recorder& recorder) : recorder_(recorder), was_(recorder.enabled) { recorder.enabled = false; }
    ~Unrecorded() { recorder_.enabled = was_; }
    Unrecorded(const Unrecorded&) = delete;
    Unrecorded& operator=(const Unrecorded&) = delete;

private:
    Recorder& recorder_;
    bool was_;
};

// Logged in place of a hidden variable's value.
const Variant kHiddenValue = Variant::str("<hidden>");

constexpr int32_t kErrOverflow = static_cast<int32_t>(0x8002000A);  // a value out of the type's range

std::string Show(const Variant& v) {
    switch (v.kind()) {
    case VarKind::Empty: return "(empty)";
    case VarKind::Str: return "\"" + v.text() + "\"";
    case VarKind::R4:
    case VarKind::R8: {
        // The shortest text that reads back as the same number, always with a fraction or exponent.
        char buf[32];
        // Precision rises from 6 until the text reads back equal. For 0.1, "%.6g" gives "0.1" at
        // once, and 17 digits always read back for a finite double. NaN never compares equal, so
        // it keeps the 17-digit attempt.
        for (int precision = 6; precision <= 17; ++precision) {
            std::snprintf(buf, sizeof buf, "%.*g", precision, v.realValue());
            if (std::strtod(buf, nullptr) == v.realValue()) break;
        }
        std::string s = buf;
        // 'n' covers "nan" and "inf", so they get no ".0"; 3.0 prints "3" and becomes "3.0".
        if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
        return s;
    }
    case VarKind::Bool: return v.intValue() != 0 ? "true" : "false";
    default: return std::to_string(v.intValue());
    }
}

// A typed entry: an integer, a number, or else the text itself.
Variant ParseEntry(const std::string& text) {
    // An integer is tried first. "42" is an integer; "4.5" stops strtoll at '.' but parses whole
    // as r8; "abc" or an empty line stays text.
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end != nullptr && *end == '\0') return Variant::integer(n);
    double d = std::strtod(text.c_str(), &end);
    if (!text.empty() && end != nullptr && *end == '\0') return Variant::r8(d);
    return Variant::str(text);
}

// A tag is '|', two lowercase letters and '|', all four within the text.
bool IsTagAt(std::string_view text, size_t i) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    return i + 3 < text.size() && text[i] == '|' && lower(text[i + 1]) && lower(text[i + 2]) && text[i + 3] == '|';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Method items.

void MethodClassSetObj::SetClass(int32_t code, VBool on) {
    // The call is recorded before the range check, so a refused code still appears. Codes 0..31
    // map to the 32 bits.
    record("SetClass", code, on);
    if (code < 0 || code > 31) throw HostError(kErrInvalidArg, "DDMethodClassSet", "class code out of range");
    touched = true;
    if (on)
        bits |= (1u << code);
    else
        bits &= ~(1u << code);
}

// Each method owns its own class set from construction on.
MethodObj::MethodObj() : ItemCommon("DDMethod"), classes(std::make_shared<MethodClassSetObj>()) {}
void MethodObj::SetLabel(std::string_view t) {
    record("Label", t);
    label = std::string(t);
}
void MethodObj::SetHelp(std::string_view t) {
    record("Help", t);
    help = std::string(t);
}
Ref<DDMethodClassSet> MethodObj::ClassSet() {
    record("ClassSet");
    return returning(classes);
}
VBool MethodObj::Validity() const {
    record("Validity");
    return validity ? kTrue : kFalse;
}

// ---------------------------------------------------------------------------------------------
// Array locals and the locals collection.

LocalArrayObj::LocalArrayObj(std::string_view localName) : Recorded("MethodLocalArray"), name(localName) {}

namespace {
// Nothing reaches the method call log when no runtime is registered for the recorder; the entry
// carries the local's name.
void LogLocal(const Recorder* recorder, const std::string& local, std::string op, std::vector<Variant> args,
              std::optional<Variant> result = std::nullopt) {
    if (MethodRuntime* rt = RuntimeFor(recorder))
        rt->calls.push_back(MethodCall{std::move(op), local, std::move(args), {}, std::move(result), std::nullopt});
}
}  // namespace

void LocalArrayObj::SetSize(int32_t n) {
    record("SetSize", name, n);
    // The call is logged before the check, so a negative size appears in the log ahead of the
    // error.
    LogLocal(recorder(), name, "SetSize", {Variant::i4(n)});
    if (n < 0) throw HostError(kErrInvalidArg, "MethodLocalArray", "negative size");
    size = n;
}

std::string LocalArrayObj::Text() {
    record("Text", name);
    LogLocal(recorder(), name, "Text", {});
    return content;
}

void LocalArrayObj::SetText(std::string_view text) {
    record("SetText", name, text);
    LogLocal(recorder(), name, "SetText", {Variant::str(std::string(text))});
    content = std::string(text);
}

uint8_t LocalArrayObj::Element(int32_t index) {
    record("Element", name, index);
    // Bounds come from SetSize, not from the text. With size 5 and content "ab", Element(3) is in
    // range and reads 0.
    if (index < 0 || index >= size)
        throw HostError(kErrInvalidArg, "MethodLocalArray", "element " + std::to_string(index) + " of " + name);
    uint8_t e =
        static_cast<size_t>(index) < content.size() ? static_cast<uint8_t>(content[static_cast<size_t>(index)]) : 0;
    // Only a successful read is logged, with the byte it returned.
    LogLocal(recorder(), name, "Element", {Variant::i4(index)}, Variant::ui1(e));
    return e;
}

void MethodLocalsObj::Add(std::string_view key, Ref<MethodLocalArray>& local) {
    record("Add", key, local);
    // The entry keeps the address of the caller's variable, not a copy, so that variable must
    // outlive this collection.
    entries.push_back(Entry{std::string(key), &local, nullptr});
}

void MethodLocalsObj::Add(std::string_view key, int32_t& local) {
    record("Add", key, local);
    entries.push_back(Entry{std::string(key), nullptr, &local});
}

// The first entry with the key wins, so a key added again later is shadowed.
const MethodLocalsObj::Entry* MethodLocalsObj::find(std::string_view key) const {
    for (const Entry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Users and device.

bool ScriptUser::EnterValue(int step, const std::string&, const std::string& var, bool, Variant& value, bool& entered) {
    // An abort scripted for this step comes before any entry. A variable without a scripted entry
    // keeps its value and reports nothing entered.
    if (aborts_.contains(step)) return true;
    auto it = entries_.find(var);
    if (it != entries_.end()) {
        value = it->second;
        entered = true;
    }
    return false;
}

std::optional<std::string> TerminalUser::answer(const char* choices) {
    out_ << "  " << choices << " > " << std::flush;
    std::string line;
    // End of input aborts just as "a" does.
    if (!std::getline(in_, line)) {
        out_ << "\n  (end of input: aborted)\n";
        return std::nullopt;
    }
    // A carriage return from a CRLF line end is removed before the line is compared.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "a" || line == "abort") {
        out_ << "  aborted\n";
        return std::nullopt;
    }
    return line;
}

bool TerminalUser::Acknowledge(int, const std::string& prompt) {
    out_ << "\n" << prompt << "\n";
    // True means abort, so any answer but an abort continues.
    return !answer("[Enter] continue, a abort");
}

bool TerminalUser::EnterValue(int, const std::string& prompt, const std::string& var, bool hidden, Variant& value,
                              bool& entered) {
    out_ << "\n" << prompt << "\n  " << var << " = " << (hidden ? "****" : Show(value)) << "\n";
    auto line = answer("new value, [Enter] keep it, a abort");
    if (!line) return true;
    // An empty line keeps the value shown.
    if (!line->empty()) {
        value = ParseEntry(*line);
        entered = true;
    }
    return false;
}

bool TerminalUser::ShowResponseCode(int, int32_t command, int32_t code) {
    out_ << "\nThe device answered command " << command << " with response code " << code << ".\n";
    return !answer("[Enter] continue, a abort");
}

// Only reports; it never aborts.
bool TerminalUser::CommandAnswered(int, int32_t command, int32_t code) {
    out_ << "  (command " << command << " sent, response code " << code << ")\n";
    return false;
}

int32_t SimulatedDevice::Answer(MethodRuntime& rt, int16_t number) {
    auto it = codes_.find(number);
    const int32_t code = it == codes_.end() ? 0 : it->second;
    // A nonzero scripted code, or any command but 174 and 175, is returned as is. Otherwise the
    // parameter is resolved through the array element that varIdx11 selects. For 175 its current
    // read value is committed; for 174 the host's value is committed back, which drops any pending
    // assignment to it.
    if (code != 0 || (number != 174 && number != 175)) return code;
    std::string parameter = rt.elementName("arrVarParams1SubIdx1", rt.read("varIdx11"));
    if (parameter.empty()) return code;
    if (number == 175)
        rt.commit(parameter, rt.read(parameter));
    else
        rt.commit(parameter, rt.host.value(parameter));
    return code;
}

// ---------------------------------------------------------------------------------------------
// The runtime.

MethodRuntime::MethodRuntime(HostModel& h)
    : host(h),
      user(std::make_unique<ScriptUser>(std::set<int>{}, std::map<std::string, Variant>{})),
      device(std::make_unique<SimulatedDevice>()) {
    // Registered under the host's recorder, so objects reporting to that recorder can find this
    // runtime.
    Runtimes().emplace_back(&h.recorder(), this);
}

MethodRuntime::~MethodRuntime() {
    auto& all = Runtimes();
    all.erase(std::remove_if(all.begin(), all.end(), [this](const auto& e) { return e.second == this; }), all.end());
}

// Layers are read newest first, so an inner context's assignment shadows an outer one's, and the
// host value is the fallback.
Variant MethodRuntime::read(std::string_view var) const {
    for (auto layer = pending.rbegin(); layer != pending.rend(); ++layer) {
        auto it = layer->find(var);
        if (it != layer->end()) return it->second;
    }
    return host.value(var);
}

void MethodRuntime::assign(std::string_view var, const Variant& value) {
    host.value(var);  // the variable must exist
    if (pending.empty()) throw HostError(kErrFail, "MethodContext", "no method is running");
    // Assignments go only to the innermost context's layer.
    Values& own = pending.back();
    auto it = own.find(var);
    if (it != own.end())
        it->second = value;
    else
        own.emplace(std::string(var), value);
}

// The variable is erased from every layer, so later reads see the committed value and not a stale
// pending one.
void MethodRuntime::commit(std::string_view var, const Variant& value) {
    host.setValue(var, value);
    for (Values& layer : pending) {
        auto it = layer.find(var);
        if (it != layer.end()) layer.erase(it);
    }
}

// Only the innermost layer is written to the host; outer contexts' pending values stay pending.
void MethodRuntime::save() {
    if (pending.empty()) return;
    for (const auto& [var, value] : pending.back()) host.setValue(var, value);
    pending.back().clear();
}

std::string MethodRuntime::elementName(std::string_view array, const Variant& index) {
    // These kernel lookups are host work, kept out of the call log.
    Unrecorded quiet(host.recorder());
    Ref<Kernel> kernel = host.kernel();
    Ref<DDItemArray> found = kernel->GetArray(MakeId(array, kItemArray));
    if (!found) return "";
    // An index that is no number in the 32-bit range selects nothing.
    const double number = index.number();
    // 3.9 passes and selects element 3; NaN fails both comparisons.
    if (!(number > INT32_MIN - 1.0 && number < INT32_MAX + 1.0)) return "";
    Ref<DDItem> element =
        kernel->GetArrayElement(found->AsItem()->AsItemArray(), Variant::integer(static_cast<int64_t>(number)));
    if (!element) return "";
    Ref<ItemId> id = element->Id();
    // An element that is no variable gives an empty name.
    return id && id->Kind() == kVariable ? id->Name() : "";
}

void MethodRuntime::beginContext() {
    // The abort flag is reset only when the outermost context begins, so an abort seen inside
    // stays visible outside.
    if (pending.empty()) lastAborted = false;
    pending.emplace_back();
}

void MethodRuntime::endContext(const MethodLocalsObj* contextLocals) {
    // The locals are cleared only when this context set them; once the last context ends, they are
    // cleared anyway.
    if (contextLocals != nullptr && locals.get() == contextLocals) locals.reset();
    if (!pending.empty()) pending.pop_back();  // assignments the body did not save are dropped
    if (pending.empty()) locals.reset();
}

// ---------------------------------------------------------------------------------------------
// The context.

namespace {

class MethodContextObj final : public MethodContext, public MethodContextExt, public Recorded {
public:
    MethodContextObj(std::shared_ptr<MethodRuntime> runtime, std::string_view name)
        : Recorded("MethodContext"), rt_(std::move(runtime)), name_(name) {
        relabel("MethodContext:" + name_);
        // Only the outermost context starts from the host's abort methods; nested ones start with
        // none.
        if (!rt_->running()) abortMethods_ = rt_->hostAbortMethods;
        rt_->beginContext();
    }
    // endContext drops the newest layer whichever context ends, so contexts are expected to end in
    // reverse order of creation.
    ~MethodContextObj() override { rt_->endContext(locals_.get()); }
    MethodContextObj(const MethodContextObj&) = delete;
    MethodContextObj& operator=(const MethodContextObj&) = delete;

    VBool Aborted() override {
        record("Aborted");
        log("Aborted", {}).result = Variant::boolean(rt_->lastAborted);
        return toVBool(rt_->lastAborted);
    }

    Ref<ItemRefList> AbortMethods() override {
        record("AbortMethods");
        log("AbortMethods", {}).methods = abortMethods_;
        Unrecorded quiet(rt_->host.recorder());
        auto list = std::make_shared<ItemRefListObj>();
        // The list is built unrecorded, with each name made a method id.
        for (const auto& name : abortMethods_) list->Add(MakeId(name, kMethod), 0, 0);
        return list;
    }

    VBool AddAbortMethod(std::string_view methodName) override {
        record("AddAbortMethod", methodName);
        log("AddAbortMethod", {str(methodName)});
        abortMethods_.emplace_back(methodName);
        return kTrue;
    }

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
        // read sees pending assignments before the host's value.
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
        // The source's current value, pending or saved, becomes a pending value of the
        // destination.
        rt_->assign(dest, rt_->read(src));
        return kTrue;
    }

    double SetActionValue(double value) override {
        record("SetActionValue", value);
        // The value is committed at once, skipping the pending layers; with no action variable it
        // is only returned.
        bool hidden = rt_->actionVariable && rt_->isHidden(*rt_->actionVariable);
        log("SetActionValue", {hidden ? kHiddenValue : Variant::r8(value)});
        if (rt_->actionVariable) rt_->commit(*rt_->actionVariable, Variant::r8(value));
        return value;
    }

    int32_t SaveValues() override {
        record("SaveValues");
        log("SaveValues", {});
        rt_->save();
        return 0;
    }

    int32_t SendCommand(int16_t number) override {
        record("SendCommand", number);
        log("SendCommand", {Variant::i2(number)});
        // Each user-facing step takes the next number, shared with acknowledgements, entries and
        // response displays.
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
            // Three bytes: the response code's low byte in element 0 and zero status bytes. An
            // array of another implementation is left untouched.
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
        rt_->lastAborted = rt_->user->ShowResponseCode(step, number, code);
    }

    std::string ResolveText(std::string_view text) override {
        record("ResolveText", text);
        log("ResolveText", {str(text)});
        return ResolveLanguage(text, rt_->language);
    }

    void SetLocals(Ref<MethodLocals>& locals) override {
        record("SetLocals", locals);
        MethodCall& call = log("SetLocals", {});
        // A locals object of another implementation casts to null, and the runtime's locals are
        // replaced either way.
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
        // 1 means the user aborted.
        return rt_->lastAborted ? 1 : 0;
    }

    int32_t GetDeviceValue(std::string_view prompt, const Variant& ids, std::string_view var) override {
        record("GetDeviceValue", prompt, ids, var);
        log("GetDeviceValue", {str(prompt), ids, str(var)});
        int step = ++rt_->steps;
        // The entry starts from the current value, so the user sees it and may keep it.
        Variant value = rt_->read(var);
        bool entered = false;
        rt_->lastAborted =
            rt_->user->EnterValue(step, std::string(prompt), std::string(var), rt_->isHidden(var), value, entered);
        // An entered value becomes pending only when not aborted, and it reaches the host only
        // through SaveValues or a commit.
        if (!rt_->lastAborted && entered) rt_->assign(var, value);
        return rt_->lastAborted ? 1 : 0;
    }

private:
    static Variant str(std::string_view s) { return Variant::str(std::string(s)); }

    MethodCall& log(std::string op, std::vector<Variant> args) {
        // The returned reference is valid only until the next push into calls, so each caller
        // finishes with it before logging again.
        rt_->calls.push_back(MethodCall{std::move(op), {}, std::move(args), {}, std::nullopt, std::nullopt});
        return rt_->calls.back();
    }

    Variant shown(std::string_view var, const Variant& v) const { return rt_->isHidden(var) ? kHiddenValue : v; }

    static std::string localName(const Ref<MethodLocalArray>& local) {
        auto* array = dynamic_cast<LocalArrayObj*>(local.get());
        // Arrays of another implementation are named by their label.
        return array != nullptr ? array->name : LabelOf(local);
    }

    // The value as a 16-bit integer, its fraction cut off. A value that is no number in the
    // 16-bit range (NaN, an infinity, a number too large) cannot be converted: the host refuses
    // with an overflow error, which ends the body.
    int16_t getInt(const char* op, std::string_view var) {
        record(op, var);
        MethodCall& call = log(op, {str(var)});
        const double number = rt_->read(var).number();
        // The fraction is cut toward zero. 32767.9 gives 32767 and -32768.5 gives -32768, while
        // 32768 and NaN are refused.
        if (!(number > INT16_MIN - 1.0 && number < INT16_MAX + 1.0))
            throw HostError(kErrOverflow, "MethodContext",
                            std::string(op) + ": the value of " + std::string(var) + " does not fit 16 bits");
        const auto v = static_cast<int16_t>(number);
        call.result = shown(var, Variant::i2(v));
        return v;
    }

    VBool assign(const char* op, std::string_view var, const Variant& value) {
        record(op, var, value);
        // A hidden variable's value is logged as "<hidden>".
        log(op, {str(var), shown(var, value)});
        rt_->assign(var, value);
        return kTrue;
    }

    std::shared_ptr<MethodRuntime> rt_;
    std::string name_;
    std::vector<std::string> abortMethods_;
    Ref<MethodLocalsObj> locals_;
};

}  // namespace

Ref<MethodContext> MakeMethodContext(HostModel& host, const Ref<DDMethod>&, std::string_view name) {
    // The runtime is made on the first context and shared by every later one.
    if (!host.methods) host.methods = std::make_shared<MethodRuntime>(host);
    host.methods->calls.push_back(
        MethodCall{"GetMethodContext", {}, {Variant::str(std::string(name))}, {}, std::nullopt, std::nullopt});
    // Each context holds the runtime through a shared pointer, so the runtime lives as long as any
    // context does.
    return std::make_shared<MethodContextObj>(host.methods, name);
}

// For "Flow|de|Durchfluss|en|Flow rate" the pieces are ("", "Flow"), ("de", "Durchfluss") and
// ("en", "Flow rate"). Asking for "de" gives "Durchfluss", "fr" falls back to "Flow rate", and
// with no "en" the untagged "Flow" is used.
std::string ResolveLanguage(std::string_view text, std::string_view lang) {
    // Pieces of the text: the untagged default first (tag ""), then each "|xx|" variant.
    std::vector<std::pair<std::string_view, std::string_view>> pieces;
    size_t start = 0;
    std::string_view tag;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !IsTagAt(text, i)) continue;
        // An empty untagged lead is skipped, but an empty tagged piece such as "|de|" is kept.
        if (i > start || !tag.empty()) pieces.emplace_back(tag, text.substr(start, i - start));
        if (i == text.size()) break;
        tag = text.substr(i + 1, 2);
        start = i + 4;
        // Together with the loop's step, this moves past the four-character tag.
        i += 3;
    }
    for (std::string_view wanted : {lang, std::string_view("en"), std::string_view("")})
        for (const auto& [t, piece] : pieces)
            if (t == wanted) return std::string(piece);
    // With no wanted tag the first piece is used: "|de|A|fr|B" asked for "it" gives "A". Pieces
    // are empty only for an empty text.
    return pieces.empty() ? std::string(text) : std::string(pieces.front().second);
}

}  // namespace kvx::ref

namespace kvx {

Ref<DDMethod> NewDDMethod() { return ref::Create<ref::MethodObj>(__func__); }
Ref<MethodLocalArray> NewMethodLocalArray(std::string_view name) {
    return ref::Create<ref::LocalArrayObj>(__func__, name);
}
Ref<MethodLocals> NewMethodLocals() { return ref::Create<ref::MethodLocalsObj>(__func__); }

}  // namespace kvx
