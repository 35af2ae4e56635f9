// The session's values from a live device, its edits back to it, and methods' commands on the wire.
#include "hostapp/LiveSession.h"

#include <utility>

#include "hostapp/Profile.h"
#include "hostapp/Session.h"
#include "refhost/methods/MethodRuntime.h"

namespace kvx::hostapp {

namespace {

using Json = nlohmann::ordered_json;

// The commands whose replies give the universal values: identity, message, tag, descriptor and
// date, final assembly number (command 0 is asked when the device is opened).
constexpr int kUniversalReads[] = {0, 12, 13, 16};

const Json* FirstTransaction(const Wire& wire, int number) {
    const Json* c = wire.Command(number);
    return c == nullptr || (*c)["transactions"].empty() ? nullptr : &(*c)["transactions"][0];
}

}  // namespace

LiveSession::LiveSession(const Options& o, Session& session, const Config& config)
    : session_(session), wire_(ProfileJson(session, config)), parameters_(wire_) {
    device_ = Device::Open(TargetOf(o));
    if (auto why = Misfit(wire_, device_->identity())) throw DeviceMismatch(device_->Describe() + ": " + *why);
    for (int number : kUniversalReads)
        if (const Json* t = FirstTransaction(wire_, number))
            for (const auto& f : (*t)["reply"])
                if (f.contains("variable") && !f["variable"].is_null())
                    universal_.emplace(f["variable"].get<std::string>(), number);
}

LiveSession::~LiveSession() = default;

Upload LiveSession::LoadAll(std::ostream& progress) {
    const size_t before = parameters_.transactions();
    Upload u = UploadFrom(session_, parameters_, *device_, progress);
    for (const auto& [name, v] : u.values) read_.insert(name);
    // The parameter table counts its own reads; command 0 was counted when the device was opened.
    transactions_ += u.transactions - 1 - (parameters_.transactions() - before);
    return u;
}

bool LiveSession::Reaches(const std::string& name) const {
    return universal_.contains(name) || parameters_.Find(name) != nullptr;
}

bool LiveSession::Writable(const std::string& name) const {
    const Access* a = parameters_.Find(name);
    return a != nullptr && a->write != nullptr;
}

std::optional<Json> LiveSession::ReadBack(const std::string& name) {
    const Transfer t = parameters_.Read(*device_, name);
    return t.value;
}

std::optional<std::string> LiveSession::Fetch(const std::string& name) {
    if (read_.contains(name) || session_.IsSecret(name)) return std::nullopt;
    if (auto u = universal_.find(name); u != universal_.end()) {
        const Json* t = FirstTransaction(wire_, u->second);
        std::vector<uint8_t> data;
        if (u->second == 0) {
            data.assign(device_->identityData().begin(), device_->identityData().end());
        } else {
            const comm::Frame f = ReadFrame(*device_, uint8_t(u->second), {});
            ++transactions_;
            if (IsErrorCode(f.responseCode)) return CodeMeaning(wire_.Command(u->second), f.responseCode);
            data.assign(f.payload().begin(), f.payload().end());
        }
        const auto reply = wire_.Decode(*t, data);
        for (const auto& [field, v] : reply.fields)
            if (read_.insert(field).second || field == name) session_.host().setValue(field, VariantOf(v));
        return reply.problem.empty() ? std::nullopt : std::optional<std::string>(reply.problem);
    }
    if (parameters_.Find(name) == nullptr) return std::nullopt;  // the host's own variable
    const Transfer t = parameters_.Read(*device_, name);
    read_.insert(name);
    if (!t.value) return t.problem;
    session_.host().setValue(name, VariantOf(*t.value));
    return std::nullopt;
}

std::optional<std::string> LiveSession::Store(const std::string& name) {
    const Json value = JsonOf(session_.host().value(name));
    if (parameters_.Find(name) != nullptr) {
        const Transfer t = parameters_.Write(*device_, name, value);
        if (!t.problem.empty()) return "response code " + std::to_string(t.rc) + " (" + t.problem + ")";
        return std::nullopt;
    }
    // A universal write: the command whose request carries the variable, with the session's
    // values for its other fields.
    for (const auto& c : wire_.profile()["commands"]) {
        const int number = c["number"].get<int>();
        if (number > 48 || c["transactions"].empty()) continue;
        const Json& t = c["transactions"][0];
        bool carries = false;
        std::map<std::string, Json> values;
        for (const auto& f : t["request"])
            if (f.contains("variable") && !f["variable"].is_null()) {
                const std::string field = f["variable"].get<std::string>();
                carries = carries || field == name;
                values[field] = JsonOf(session_.host().value(field));
            }
        if (!carries) continue;
        const comm::Frame f = device_->Send(uint8_t(number), wire_.Encode(t, values));
        ++transactions_;
        if (IsErrorCode(f.responseCode))
            return "response code " + std::to_string(f.responseCode) + " (" + CodeMeaning(&c, f.responseCode) + ")";
        return std::nullopt;
    }
    return name + " is not written by any command of the description";
}

// Methods' commands on the wire: the request's fields from the values the method sees, the reply's
// fields stored in the host as the device confirmed them.
class WireMethodDevice final : public ref::MethodDevice {
public:
    explicit WireMethodDevice(LiveSession& live) : live_(live) {}

    int32_t Answer(ref::MethodRuntime& rt, int16_t number) override {
        const Json* t = FirstTransaction(live_.wire_, number);
        if (t == nullptr) return kNotImplemented;
        std::map<std::string, Json> values;
        std::string element;
        for (const auto& f : (*t)["request"]) {
            if (f.contains("variable") && !f["variable"].is_null()) {
                const std::string var = f["variable"].get<std::string>();
                values[var] = JsonOf(rt.read(var));
                // A field the host holds no value for (a dummy unit) goes with the description's.
                if (const Json* p = live_.wire_.Variable(var); values[var].is_null() && p != nullptr)
                    values[var] = p->value("value", Json());
            }
            if (f.contains("element_of") && f.contains("selector")) {
                element = rt.elementName(f["element_of"].get<std::string>(), rt.read(f["selector"].get<std::string>()));
                if (!element.empty()) values[element] = JsonOf(rt.read(element));
            }
        }
        if (live_.lost_) live_.triedAgain_ = true;
        try {
            const comm::Frame f = live_.device_->Send(uint8_t(number), live_.wire_.Encode(*t, values, element));
            ++live_.transactions_;
            if (live_.lost_) live_.regained_ = true;
            if (!IsErrorCode(f.responseCode))
                for (const auto& [field, v] : live_.wire_.Decode(*t, f.payload()).fields) {
                    rt.commit(field, VariantOf(v));
                    live_.confirmed_.insert(field);
                }
            return f.responseCode;
        } catch (const DeviceUnreachable& e) {
            live_.lost_ = e.what();
            live_.regained_ = false;
            return LiveSession::kNoAnswer;
        } catch (const InputError& e) {
            live_.lost_ = std::string("command ") + std::to_string(number) + " could not be sent: " + e.what();
            return LiveSession::kNoAnswer;
        }
    }

private:
    // Codes the host gives a method itself: the command is unknown to the description, or the
    // device did not answer (a communication error, bit 7 set).
    static constexpr int32_t kNotImplemented = 64;
    LiveSession& live_;
};

std::unique_ptr<ref::MethodDevice> LiveSession::MethodDevice() { return std::make_unique<WireMethodDevice>(*this); }

}  // namespace kvx::hostapp
