// The session's values from a live device, its edits back to it, and methods' commands on the wire.
#include "hostapp/device/LiveSession.h"

#include <utility>

#include "hostapp/device/Profile.h"
#include "hostapp/session/Session.h"
#include "refhost/methods/MethodRuntime.h"

namespace kvx::hostapp {

namespace {

using Json = nlohmann::ordered_json;

// The commands whose replies give the universal values: identity, message, tag, descriptor and
// date, final assembly number (command 0 is asked when the device is opened).
constexpr int kUniversalReads[] = {0, 12, 13, 16};
// The highest command number of the universal and common-practice commands.
constexpr int kLastCommonCommand = 127;
// A command's operation as the profile gives it: the description's WRITE.
constexpr int kWriteOperation = 1;

const Json* FirstTransaction(const Wire& wire, int number) {
    const Json* c = wire.Command(number);
    return c == nullptr || (*c)["transactions"].empty() ? nullptr : &(*c)["transactions"][0];
}

}  // namespace

LiveSession::LiveSession(const DeviceTarget& target, Session& session, const Config& config, Opening opening)
    : session_(session), wire_(ProfileJson(session, config)), parameters_(wire_), target_(target) {
    FindUniversal();
    if (opening == Opening::Now) Connect();
}

LiveSession::LiveSession(Session& session, const Config& config, DeviceSource source)
    : session_(session), wire_(ProfileJson(session, config)), parameters_(wire_), source_(std::move(source)) {
    FindUniversal();
}

void LiveSession::FindUniversal() {
    for (int number : kUniversalReads)
        if (const Json* t = FirstTransaction(wire_, number))
            for (const auto& f : (*t)["reply"])
                if (f.contains("variable") && !f["variable"].is_null())
                    universal_.emplace(f["variable"].get<std::string>(), number);
    // The universal and common-practice writes (message 17; tag, descriptor and date 18; final
    // assembly number 19): a variable their request carries is written by that command, never by
    // one that only names it to select a device (command 11 asks for the tag).
    for (const auto& c : wire_.profile()["commands"]) {
        const int number = c["number"].get<int>();
        if (number > kLastCommonCommand || c["transactions"].empty() || !c["operation"].is_number_integer() ||
            c["operation"].get<int>() != kWriteOperation)
            continue;
        for (const auto& f : c["transactions"][0]["request"])
            if (f.contains("variable") && !f["variable"].is_null())
                universalWrite_.emplace(f["variable"].get<std::string>(), number);
    }
}

std::shared_ptr<Device> LiveSession::Now() {
    SharedDevice now = source_ ? source_() : Shared();
    if (now.device && now.opening != opening_) {
        // Opened anew (perhaps after a restart of the device): what it gave before is read again.
        opening_ = now.opening;
        read_.clear();
        loaded_ = false;
    }
    return std::move(now.device);
}

void LiveSession::Hold(std::shared_ptr<Device> opened) {
    std::lock_guard lock(holding_);
    device_ = std::move(opened);
    if (device_) ++openings_;
}

void LiveSession::Connect() {
    Hold(nullptr);
    std::shared_ptr<Device> device = Device::Open(target_);
    if (auto why = Misfit(wire_, device->identity())) throw DeviceMismatch(device->Describe() + ": " + *why);
    settled_ = false;
    Hold(std::move(device));
}

bool LiveSession::Connected() const { return device_ != nullptr; }

void LiveSession::Lost() { Hold(nullptr); }

SharedDevice LiveSession::Shared() const {
    std::lock_guard lock(holding_);
    return {device_, openings_};
}

std::string LiveSession::Describe() const { return device_ ? device_->Describe() : target_.url; }

Json LiveSession::Identity() const { return device_ ? IdentityJson(device_->identity()) : Json(); }

std::vector<std::string> LiveSession::DynamicParameters() {
    std::vector<std::string> names;
    for (const auto& name : parameters_.order())
        if (IsDynamic(session_, name) && !session_.IsSecret(name) && session_.Validity(name) != 0)
            names.push_back(name);
    return names;
}

std::vector<std::pair<std::string, Variant>> LiveSession::ReadNow(const std::vector<std::string>& names) {
    if (!device_) throw DeviceUnreachable(Describe() + ": not connected");
    std::vector<std::pair<std::string, Variant>> values;
    try {
        if (!settled_) {
            settled_ = true;  // before: an Unsettle() from now on counts
            try {
                ReadSettings(session_, parameters_, *device_, names);
            } catch (...) {
                settled_ = false;
                throw;
            }
        }
        for (const auto& name : names) {
            if (parameters_.Find(name) == nullptr || session_.IsSecret(name)) continue;
            const Transfer t = parameters_.Read(*device_, name);
            if (t.value) values.emplace_back(name, VariantOf(*t.value));
        }
    } catch (const DeviceUnreachable&) {
        Lost();  // the next Connect opens it anew
        throw;
    }
    return values;
}

std::shared_ptr<Device> LiveSession::Current() {
    std::shared_ptr<Device> device = Now();
    if (!device) throw DeviceUnreachable("the device is not connected");
    return device;
}

LiveSession::~LiveSession() = default;

Upload LiveSession::LoadAll(const Progress& progress, Cancel* cancel) {
    const size_t before = parameters_.transactions();
    Upload u = UploadFrom(session_, parameters_, *Current(), progress, cancel);
    for (const auto& [name, v] : u.values) {
        read_.insert(name);
        held_.insert(name);
    }
    // The parameter table counts its own reads; command 0 was counted when the device was opened.
    transactions_ += u.transactions - 1 - (parameters_.transactions() - before);
    loaded_ = true;
    return u;
}

std::optional<bool> LiveSession::LoopCurrentFixed() {
    const std::shared_ptr<Device> device = Now();
    if (!device) return std::nullopt;
    constexpr uint8_t kAdditionalStatus = 48;
    const comm::Transaction t = device->TrySend(kAdditionalStatus);
    ++transactions_;
    if (!t.ok()) return std::nullopt;
    return (t->deviceStatus & kLoopCurrentFixed) != 0;
}

bool LiveSession::Loaded() {
    Now();
    return loaded_;
}

void LiveSession::Known(const std::vector<std::string>& names, bool whole) {
    Now();
    for (const auto& name : names) {
        read_.insert(name);
        held_.insert(name);
    }
    loaded_ = loaded_ || whole;
}

void LiveSession::Restart() {
    lost_.reset();
    regained_ = false;
    triedAgain_ = false;
    confirmed_.clear();
}

bool LiveSession::Reaches(const std::string& name) const {
    return universal_.contains(name) || parameters_.Find(name) != nullptr;
}

bool LiveSession::Writable(const std::string& name) const {
    const Access* a = parameters_.Find(name);
    return (a != nullptr && a->write != nullptr) || universalWrite_.contains(name);
}

std::optional<Json> LiveSession::ReadBack(const std::string& name) {
    if (universal_.contains(name)) {
        // Read again with its command's reply, which gives its neighbours too.
        const int number = universal_.at(name);
        for (const auto& [field, command] : universal_)
            if (command == number) read_.erase(field);
        if (Fetch(name) || !read_.contains(name)) return std::nullopt;
        return JsonOf(session_.host().value(name));
    }
    const Transfer t = parameters_.Read(*Current(), name);
    if (t.value) held_.insert(name);
    return t.value;
}

std::optional<std::string> LiveSession::Fetch(const std::string& name) {
    if (session_.IsSecret(name) || !Reaches(name)) return std::nullopt;  // not the device's to give
    const std::shared_ptr<Device> device = Now();
    if (read_.contains(name)) return std::nullopt;
    if (!device) throw DeviceUnreachable("the device is not connected");
    if (auto u = universal_.find(name); u != universal_.end()) {
        const Json* t = FirstTransaction(wire_, u->second);
        std::vector<uint8_t> data;
        if (u->second == 0) {
            data.assign(device->identityData().begin(), device->identityData().end());
        } else {
            const comm::Frame f = ReadFrame(*device, uint8_t(u->second), {});
            ++transactions_;
            if (IsErrorCode(f.responseCode)) return CodeMeaning(wire_.Command(u->second), f.responseCode);
            data.assign(f.payload().begin(), f.payload().end());
        }
        const auto reply = wire_.Decode(*t, data);
        for (const auto& [field, v] : reply.fields)
            if (read_.insert(field).second || field == name) {
                session_.host().setValue(field, VariantOf(v));
                held_.insert(field);
            }
        return reply.problem.empty() ? std::nullopt : std::optional<std::string>(reply.problem);
    }
    const Transfer t = parameters_.Read(*device, name);
    read_.insert(name);
    if (!t.value) return t.problem;
    session_.host().setValue(name, VariantOf(*t.value));
    held_.insert(name);
    return std::nullopt;
}

void LiveSession::Settle(const std::vector<std::string>& names) {
    // A setting's own validity may follow another setting: a few rounds, until nothing new is asked.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        bool fetched = false;
        for (const std::string& name : session_.Inputs(names))
            if (!read_.contains(name) && Reaches(name) && !session_.IsSecret(name) && !IsDynamic(session_, name)) {
                Fetch(name);
                fetched = true;
            }
        if (!fetched) return;
    }
}

std::optional<std::string> LiveSession::Store(const std::string& name) {
    const Json value = JsonOf(session_.host().value(name));
    const std::shared_ptr<Device> device = Current();
    if (parameters_.Find(name) != nullptr) {
        const Transfer t = parameters_.Write(*device, name, value);
        if (!t.problem.empty()) return "response code " + std::to_string(t.rc) + " (" + t.problem + ")";
        return std::nullopt;
    }
    // A universal write: the command whose request carries the variable, with the session's
    // values for its other fields.
    const auto w = universalWrite_.find(name);
    if (w == universalWrite_.end()) return name + " is not written by any command of the description";
    const Json* c = wire_.Command(w->second);
    const Json& t = (*c)["transactions"][0];
    std::map<std::string, Json> values;
    for (const auto& f : t["request"])
        if (f.contains("variable") && !f["variable"].is_null()) {
            const std::string field = f["variable"].get<std::string>();
            values[field] = JsonOf(session_.host().value(field));
        }
    const comm::Frame f = device->Send(uint8_t(w->second), wire_.Encode(t, values));
    ++transactions_;
    if (IsErrorCode(f.responseCode))
        return "response code " + std::to_string(f.responseCode) + " (" + CodeMeaning(c, f.responseCode) + ")";
    // What the device took is in the reply: read again when it is next needed.
    for (const auto& [field, v] : values) read_.erase(field);
    return std::nullopt;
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
            const comm::Frame f = live_.Current()->Send(uint8_t(number), live_.wire_.Encode(*t, values, element));
            ++live_.transactions_;
            if (live_.lost_) live_.regained_ = true;
            if (!IsErrorCode(f.responseCode))
                for (const auto& [field, v] : live_.wire_.Decode(*t, f.payload()).fields) {
                    rt.commit(field, VariantOf(v));
                    live_.confirmed_.insert(field);
                    live_.held_.insert(field);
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
