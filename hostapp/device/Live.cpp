// The operations on a live device. The description's layouts come from the device profile of a
// session (hostapp/device/Profile.cpp); the device from its target (hostapp/device/Device.h).
#include "hostapp/device/Live.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>

#include "hostapp/device/Device.h"
#include "hostapp/device/Health.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/device/Profile.h"
#include "hostapp/device/Wire.h"
#include "hostapp/files/Json.h"
#include "hostapp/files/OutputFile.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Dump.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/ValueCheck.h"
#include "hostapp/session/ValueText.h"
#include "hostapp/store/Record.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

using Json = Wire::Json;

// Commands every HART device answers the same way: universal and common practice.
constexpr int kLastCommonCommand = 48;

struct Live {
    Config config;
    std::unique_ptr<Session> session;
    std::unique_ptr<Wire> wire;
};

Live OpenLive(const SessionRequest& o) {
    Live l;
    l.session = OpenSession(o, l.config);
    l.wire = std::make_unique<Wire>(ProfileJson(*l.session, l.config));
    return l;
}

// The identity as a host shows it, per universal revision: HART 5 puts manufacturer and device
// type in bytes 1 and 2; HART 6 and 7 make bytes 1-2 the expanded device type, and HART 7 adds
// the 16-bit manufacturer code.
Json IdentityJson(const comm::Identity& id) {
    const bool hart5 = !id.responsePreambles.has_value();
    Json j;
    j["manufacturer_id"] =
        hart5 ? Json(id.expandedDeviceType >> 8) : (id.manufacturerCode ? Json(*id.manufacturerCode) : Json(nullptr));
    j["device_type"] = hart5 ? Json(id.deviceType()) : Json(id.expandedDeviceType);
    j["universal_revision"] = id.universalRevision;
    j["transmitter_revision"] = id.deviceRevision;
    j["software_revision"] = id.softwareRevision;
    j["hardware_revision"] = id.hardwareRevision;
    j["physical_signaling_code"] = id.physicalSignaling;
    j["flags"] = id.flags;
    j["device_id"] = id.deviceId;
    j["long_address"] = LongAddressText(id.uniqueAddress(false));
    return j;
}

std::vector<int64_t> EntriesOf(const Wire& wire, const std::string& variable) {
    std::vector<int64_t> values;
    if (const Json* v = wire.Variable(variable)) {
        if (v->contains("enum"))
            for (const auto& e : (*v)["enum"]) values.push_back(e["value"].get<int64_t>());
        if (values.empty() && (*v)["value"].is_number()) values.push_back((*v)["value"].get<int64_t>());
    }
    return values;
}

}  // namespace

std::optional<std::string> Misfit(const Wire& wire, const comm::Identity& id) {
    const auto manufacturers = EntriesOf(wire, "manufacturer_id");
    const auto types = EntriesOf(wire, "device_type");
    const Json* rev = wire.Variable("transmitter_revision");
    const int64_t low = rev && (*rev).contains("min") && (*rev)["min"].is_number() ? (*rev)["min"].get<int64_t>() : 0;
    const int64_t high =
        rev && (*rev).contains("max") && (*rev)["max"].is_number() ? (*rev)["max"].get<int64_t>() : 255;
    for (int64_t m : manufacturers)
        for (int64_t t : types) {
            const bool type =
                id.expandedDeviceType == ((m & 0x3F) << 8 | t) && (!id.manufacturerCode || *id.manufacturerCode == m);
            if (!type) continue;
            if (id.deviceRevision < low || id.deviceRevision > high)
                return "this description covers transmitter revisions " + std::to_string(low) + "-" +
                       std::to_string(high) + ", the device has revision " + std::to_string(id.deviceRevision);
            return std::nullopt;
        }
    std::string want;
    for (int64_t m : manufacturers)
        for (int64_t t : types) want += (want.empty() ? "" : ", ") + std::to_string(m) + "/" + std::to_string(t);
    return "this description is for manufacturer/device type " + want + ", not this device";
}

namespace {

std::string Status(uint8_t s) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", unsigned(s));
    return text;
}

void WritePlain(JsonWriter& w, const Json& v) {
    if (v.is_string())
        w.value(v.get<std::string>());
    else if (v.is_number_integer())
        w.value(v.get<int64_t>());
    else if (v.is_number())
        w.value(v.get<double>());
    else
        w.null();
}

Config ConfigOf(const std::vector<std::pair<std::string, Json>>& values) {
    Config c;
    for (const auto& [name, v] : values) c.values.emplace_back(name, VariantOf(v));
    return c;
}

// ---- upload ----

// Tells the progress when the reading's counting began and when it ended, normally or not.
class Counting {
public:
    explicit Counting(const Progress& progress) : progress_(progress) {}
    void Grow(size_t more) {
        total_ += more;
        if (!begun_ && progress_.begin) progress_.begin(total_);
        begun_ = true;
    }
    void Step(size_t done) {
        if (progress_.step) progress_.step(done, total_);
    }
    ~Counting() {
        if (begun_ && progress_.end) progress_.end();
    }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

private:
    const Progress& progress_;
    size_t total_ = 0;
    bool begun_ = false;
};

Upload ReadDevice(Session& session, const Parameters& parameters, Device& device, const Progress& report,
                  const CancelWatch& cancel) {
    const Wire& wire = parameters.wire();
    const size_t sentBefore = parameters.transactions();
    Upload u;
    std::set<std::string> have;
    auto take = [&](const std::string& name, const Json& v) {
        if (have.insert(name).second && !session.IsSecret(name)) u.values.emplace_back(name, v);
    };
    // Identity (command 0, already asked), tag, descriptor, date, message, final assembly number.
    for (int number : {0, 13, 12, 16}) {
        const Json* c = wire.Command(number);
        if (c == nullptr || (*c)["transactions"].empty()) continue;
        const Json& t = (*c)["transactions"][0];
        std::vector<uint8_t> data;
        uint8_t rc = 0;
        if (number == 0) {
            data.assign(device.identityData().begin(), device.identityData().end());
        } else {
            const comm::Frame f = ReadFrame(device, uint8_t(number), {});
            ++u.transactions;
            rc = f.responseCode;
            data.assign(f.payload().begin(), f.payload().end());
        }
        if (IsErrorCode(rc)) {
            u.failures.push_back({"command " + std::to_string(number), rc, CodeMeaning(c, rc)});
            continue;
        }
        for (const auto& [name, v] : wire.Decode(t, data).fields) take(name, v);
    }
    // The parameters in rounds: those valid under the values read so far (the assignments and
    // module entries read first decide what else is valid), until no unread one is valid. Each
    // parameter is read at most once.
    u.universal = u.values.size();
    std::vector<const std::string*> candidates;
    for (const auto& name : parameters.Configuration(session))
        if (!have.contains(name)) candidates.push_back(&name);
    std::vector<bool> tried(candidates.size(), false);
    size_t done = 0;
    Counting progress(report);
    for (size_t applied = 0, rounds = 0;; applied = u.values.size(), ++rounds) {
        // The values read in the last round join those the session holds. Validity follows from
        // the values alone: when the round changed none of them, no other parameter became valid.
        const Config batch = ConfigOf({u.values.begin() + std::ptrdiff_t(applied), u.values.end()});
        bool changed = false;
        for (const auto& [name, v] : batch.values) changed = changed || !(session.host().value(name) == v);
        if (rounds > 0 && !changed) break;
        session.Apply(batch);
        std::vector<size_t> round;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (!tried[i] && session.Validity(*candidates[i]) != 0) round.push_back(i);
        if (round.empty()) break;
        progress.Grow(round.size());
        for (size_t i : round) {
            const std::string& name = *candidates[i];
            if (cancel.requested()) throw Interrupted("interrupted; nothing written");
            tried[i] = true;
            const Transfer t = parameters.Read(device, name);
            if (t.value)
                take(name, *t.value);
            else
                u.failures.push_back({name, t.rc, t.problem});
            progress.Step(++done);
        }
    }
    u.transactions += parameters.transactions() - sentBefore;
    return u;
}

std::string ConfigText(const std::vector<std::pair<std::string, Json>>& values) {
    std::ostringstream text;
    JsonWriter w(text);
    w.beginObject();
    w.key("variables").beginObject();
    for (const auto& [name, v] : values) {
        w.key(name);
        WritePlain(w, v);
    }
    w.endObject();
    w.endObject();
    text << "\n";
    return text.str();
}

}  // namespace

Upload UploadFrom(Session& session, const Wire& wire, Device& device, const Progress& progress, Cancel* cancel) {
    const Parameters parameters(wire);
    return UploadFrom(session, parameters, device, progress, cancel);
}

Upload UploadFrom(Session& session, const Parameters& parameters, Device& device, const Progress& progress,
                  Cancel* cancel) {
    const CancelWatch watch(cancel);
    // Thousands of host calls that nobody reads: the call log stays off while the device is read.
    struct Quiet {
        ref::HostModel& host;
        bool was = host.recorder().enabled;
        ~Quiet() { host.recorder().enabled = was; }
    } quiet{session.host()};
    session.host().recorder().enabled = false;
    Upload u = ReadDevice(session, parameters, device, progress, watch);
    // Validity under the device's own values.
    session.Apply(ConfigOf(u.values));
    const auto universalEnd = u.values.begin() + std::ptrdiff_t(u.universal);
    u.universal -= size_t(
        std::count_if(u.values.begin(), universalEnd, [&](const auto& v) { return session.Validity(v.first) == 0; }));
    std::erase_if(u.values, [&](const auto& v) { return session.Validity(v.first) == 0; });
    std::erase_if(u.failures, [&](const ReadFailure& f) {
        return session.IsVariable(f.variable) && session.Validity(f.variable) == 0;
    });
    return u;
}

void ReportReadFailures(const Upload& u, std::ostream& err) {
    if (u.failures.empty()) return;
    err << u.failures.size() << " parameter(s) could not be read:\n";
    for (const auto& f : u.failures)
        err << "  " << f.variable << ": response code " << int(f.rc) << " (" << f.meaning << ")\n";
}

namespace {

std::unique_ptr<Device> OpenFitting(const DeviceTarget& target, const Wire& wire, const Notice& notice) {
    auto device = Device::Open(target);
    if (auto why = Misfit(wire, device->identity())) {
        notice(device->Describe() + ": " + *why);
        return nullptr;
    }
    return device;
}

// The values of a configuration file alone (no default under it).
std::vector<std::pair<std::string, Json>> FileValues(Live& live, const std::string& file) {
    const Config c = live.session->LoadConfiguration({file}, false);
    std::vector<std::pair<std::string, Json>> values;
    for (const auto& [name, v] : c.values) values.emplace_back(name, JsonOf(v));
    return values;
}

// A parameter whose values differ, by label, each value as shown ("(none)": no value).
struct Difference {
    std::string name, label, a, b;
};

// The parameters whose values differ between `a` and `b` (access codes never), in the order the
// menu tree shows them under `a`'s values; what no menu shows follows in the order of `a`, then `b`.
std::vector<Difference> Differences(Session& session, const std::vector<std::pair<std::string, Json>>& a,
                                    const std::vector<std::pair<std::string, Json>>& b, const std::string& lang) {
    std::map<std::string, Json> mapA(a.begin(), a.end()), mapB(b.begin(), b.end());
    std::vector<std::string> order;
    for (const auto& [n, v] : a) order.push_back(n);
    for (const auto& [n, v] : b)
        if (!mapA.contains(n)) order.push_back(n);
    session.Apply(ConfigOf(a));
    std::map<std::string, size_t> rank;
    for (const auto& n : VariablesInMenuOrder(session, lang)) rank.emplace(n, rank.size());
    std::stable_sort(order.begin(), order.end(), [&](const std::string& x, const std::string& y) {
        const auto rx = rank.find(x), ry = rank.find(y);
        return (rx == rank.end() ? rank.size() : rx->second) < (ry == rank.end() ? rank.size() : ry->second);
    });
    std::vector<std::string> differ;
    for (const auto& n : order) {
        const Json va = mapA.contains(n) ? mapA[n] : Json(), vb = mapB.contains(n) ? mapB[n] : Json();
        if (!SameValue(va, vb) && !session.IsSecret(n)) differ.push_back(n);
    }
    // Each side's values shown under that side's settings (its units and entries).
    const auto show = [&](const std::string& n, const Json& v) {
        if (v.is_null()) return std::string("(none)");
        if (!session.IsVariable(n)) return v.dump();
        session.VarAttrs(n);
        return ShowValue(session, n, VariantOf(v), lang);
    };
    std::vector<Difference> out;
    for (const auto& n : differ) {
        if (session.IsVariable(n)) session.VarAttrs(n);
        out.push_back({n, session.IsVariable(n) ? Named(session, n, lang) : n, show(n, mapA[n]), ""});
    }
    session.Apply(ConfigOf(b));
    for (size_t i = 0; i < differ.size(); ++i) out[i].b = show(differ[i], mapB[differ[i]]);
    return out;
}

}  // namespace

namespace {

// An IPv4 address in its dotted form, any other in IPv6's.
std::string AddressText(const std::array<uint8_t, 16>& a) {
    const bool v4 =
        std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) && a[10] == 0xff && a[11] == 0xff;
    if (v4) return asio::ip::address_v4({a[12], a[13], a[14], a[15]}).to_string();
    return asio::ip::address_v6(a).to_string();
}

// "2026-05-04T10:20:30Z"
std::string UtcText(uint32_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// "TEXT; TEXT" of the device status bits, "" when none is set.
std::string BitTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& t : texts) joined += (joined.empty() ? "" : "; ") + t;
    return joined;
}

// "0x90 (TEXT; TEXT)", "0x00".
std::string StatusInWords(const Health& health) {
    const std::string bits = BitTexts(health.deviceStatusBits);
    return Status(health.deviceStatus) + (bits.empty() ? "" : " (" + bits + ")");
}

// Each line of `text` after `indent`.
void Indented(std::ostream& out, const std::string& text, std::string_view indent) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out << indent << line << "\n";
}

}  // namespace

Outcome ShowAuditLog(const AuditLogRequest& r, std::ostream& out) {
    auto device = Device::Open(r.device);
    const auto records = device->ReadAuditLog();
    using comm::hartip::kSessionAborted;
    using comm::hartip::kSessionInsecure;
    using comm::hartip::kSessionWrote;
    if (r.json) {
        Json list = Json::array();
        for (const auto& s : records) {
            Json j = Json::object();
            j["client_address"] = AddressText(s.clientAddress);
            j["client_port"] = s.clientPort;
            j["server_port"] = s.serverPort;
            j["connected"] = UtcText(s.connectTime);
            j["disconnected"] = s.disconnectTime == 0 ? Json(nullptr) : Json(UtcText(s.disconnectTime));
            j["secure"] = (s.status & kSessionInsecure) == 0;
            j["wrote"] = (s.status & kSessionWrote) != 0;
            j["aborted"] = (s.status & kSessionAborted) != 0;
            j["config_changes_at_start"] = s.configChangesAtStart;
            j["config_changes_at_end"] = s.configChangesAtEnd;
            j["requests"] = s.stxCount;
            j["replies"] = s.ackCount;
            j["published"] = s.backCount;
            list.push_back(std::move(j));
        }
        out << list.dump(2) << "\n";
        return Outcome::Done;
    }
    out << "Audit log of " << device->Describe() << ": " << records.size() << " sessions, newest first\n";
    for (const auto& s : records) {
        out << "  " << UtcText(s.connectTime) << " - "
            << (s.disconnectTime == 0 ? std::string("open") : UtcText(s.disconnectTime)) << "  "
            << AddressText(s.clientAddress) << " port " << s.clientPort << "  "
            << ((s.status & kSessionInsecure) != 0 ? "plain" : "secure")
            << ((s.status & kSessionWrote) != 0 ? ", wrote" : ", read only")
            << ((s.status & kSessionAborted) != 0 ? ", aborted" : "") << "  change counter " << s.configChangesAtStart
            << " -> " << s.configChangesAtEnd << "  requests " << s.stxCount << ", replies " << s.ackCount
            << ", published " << s.backCount << "\n";
    }
    return Outcome::Done;
}

Outcome Identify(const IdentifyRequest& r, std::ostream& out, const Notice& notice) {
    const std::string& lang = r.session.lang;
    Live live = OpenLive(r.session);
    auto device = Device::Open(r.device);
    const comm::Identity& id = device->identity();
    const auto misfit = Misfit(*live.wire, id);
    Json j = IdentityJson(id);
    const Health health = ReadHealth(*device, HealthMeaning(*live.session, misfit.has_value(), lang),
                                     device->identityStatus(), false, lang, notice);
    if (r.json) {
        std::ostringstream text;
        JsonWriter w(text);
        w.beginObject();
        for (const auto& [key, v] : j.items()) {
            w.key(key);
            WritePlain(w, v);
        }
        w.key("matches").value(!misfit.has_value());
        w.key("device_status").beginObject();
        w.key("value").value(int64_t(health.deviceStatus));
        w.key("bits").beginArray();
        for (const std::string& bit : health.deviceStatusBits) w.value(bit);
        w.endArray();
        w.endObject();
        w.key("health").value(Ne107Key(health.category));
        w.endObject();
        out << text.str() << "\n";
    } else {
        const char* hart = id.manufacturerCode ? "HART 7" : id.responsePreambles ? "HART 6" : "HART 5";
        out << ref::Say(ref::HostText::IdentityHeader, lang,
                        {device->Describe(lang), hart, std::to_string(id.layoutSize())})
            << "\n";
        for (const auto& [key, v] : j.items()) {
            // A code with the description's name for it beside, as command 0 shows it.
            std::string shown = v.is_null() ? "(none)" : v.is_string() ? v.get<std::string>() : v.dump();
            if (v.is_number_integer() && live.session->IsVariable(key)) {
                live.session->VarAttrs(key);
                shown = ShowValue(*live.session, key, VariantOf(v), lang);
            }
            out << "  " << key << ": " << shown << "\n";
        }
        out << ref::Say(ref::HostText::DeviceStatusLine, lang, StatusInWords(health)) << "\n"
            << ref::Say(ref::HostText::HealthOverall, lang, HealthInWords(health, lang)) << "\n"
            << ref::Say(misfit ? ref::HostText::DescriptionMisfits : ref::HostText::DescriptionFits, lang) << "\n";
    }
    if (misfit) {
        notice(*misfit);
        return Outcome::Misfit;
    }
    return Outcome::Done;
}

Outcome ShowStatus(const StatusRequest& r, std::ostream& out, const Notice& notice) {
    const std::string& lang = r.session.lang;
    Live live = OpenLive(r.session);
    auto device = Device::Open(r.device);
    const comm::Identity& id = device->identity();
    const auto misfit = Misfit(*live.wire, id);
    if (misfit) notice(*misfit + ": the standard status bits only");
    const Health health = ReadHealth(*device, HealthMeaning(*live.session, misfit.has_value(), lang),
                                     device->identityStatus(), true, lang, notice);
    if (r.json) {
        out << HealthJson(health).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return Outcome::Done;
    }
    const char* hart = id.manufacturerCode ? "HART 7" : id.responsePreambles ? "HART 6" : "HART 5";
    out << ref::Say(ref::HostText::IdentityHeader, lang,
                    {device->Describe(lang), hart, std::to_string(id.layoutSize())})
        << "\n"
        << ref::Say(ref::HostText::HealthOverall, lang, CategoryText(health.category, lang)) << "\n";
    if (health.conditions.empty()) out << "  " << ref::Say(ref::HostText::HealthNoCondition, lang) << "\n";
    for (const HealthCondition& c : health.conditions) {
        out << "  " << CategoryText(c.category, lang) << ": " << c.text << " (" << c.source << " " << Status(c.mask)
            << ")\n";
        Indented(out, c.help, "      ");
    }
    return Outcome::Done;
}

Outcome SendCommand(const SendRequest& r, std::ostream& out, const Notice& notice) {
    const int number = r.number;
    const std::string& lang = r.session.lang;
    Live live = OpenLive(r.session);
    const Json* c = live.wire->Command(number);
    if (c == nullptr || (*c)["transactions"].empty())
        throw InputError("the description has no command " + std::to_string(number));
    // FIELD=VALUE by variable name; "value" (or the selected parameter's name) for a value field.
    std::map<std::string, Json> values;
    std::vector<std::pair<std::string, std::string>> given;
    for (const std::string& a : r.fields) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) throw InputError("command: expected FIELD=VALUE, not " + a);
        given.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    // A command with several transactions (one per sub-index) takes the one whose request holds
    // the fields given; the first one otherwise.
    const Json* chosen = &(*c)["transactions"][0];
    for (const auto& candidate : (*c)["transactions"]) {
        bool holds = false;
        for (const auto& f : candidate["request"])
            for (const auto& [name, text] : given) holds = holds || f.value("variable", "") == name;
        if (holds) {
            chosen = &candidate;
            break;
        }
    }
    const Json& t = *chosen;
    std::string element, array;
    for (const auto& f : t["request"])
        if (f.contains("element_of")) array = f["element_of"].get<std::string>();
    for (const auto& [name, text] : given)
        if (live.wire->Variable(name) != nullptr && name != "value") values[name] = live.wire->Parse(name, text);
    if (!array.empty())
        for (const auto& f : t["request"])
            if (f.value("index", false) && values.contains(f.value("variable", "")))
                element = live.wire->Element(array, values[f["variable"].get<std::string>()].get<int64_t>());
    for (const auto& [name, text] : given)
        if (name == "value" && !element.empty())
            values[element] = live.wire->Parse(element, text);
        else if (live.wire->Variable(name) == nullptr)
            throw InputError("command " + std::to_string(number) + ": no field named " + name);
    const auto request = live.wire->Encode(t, values, element);

    auto device = Device::Open(r.device);
    if (number > kLastCommonCommand)
        if (auto why = Misfit(*live.wire, device->identity())) {
            notice("command " + std::to_string(number) + " is device-specific and " + *why);
            return Outcome::Misfit;
        }
    const comm::Frame f = device->Send(uint8_t(number), request);
    const bool error = IsErrorCode(f.responseCode);
    const auto reply = error ? Wire::Reply{} : live.wire->Decode(t, f.payload());
    // The status bits in words; a reply to command 48 by its bytes' set bits too.
    const bool misfit = Misfit(*live.wire, device->identity()).has_value();
    const StatusMeaning meaning = misfit ? StandardStatus(lang) : DescribedStatus(*live.session, lang);
    const Health health = AssessHealth(
        meaning, f.deviceStatus, number == kReadAdditionalStatus && !error ? f.payload() : std::span<const uint8_t>{},
        device->identity().universalRevision, lang);
    if (r.json) {
        std::ostringstream text;
        JsonWriter w(text);
        w.beginObject();
        w.key("command").value(int64_t(number));
        w.key("response_code").value(int64_t(f.responseCode));
        w.key("device_status").value(int64_t(f.deviceStatus));
        w.key("fields").beginObject();
        for (const auto& [name, v] : reply.fields) {
            w.key(name);
            if (live.session->IsSecret(name))
                w.null();
            else
                WritePlain(w, v);
        }
        w.endObject();
        w.endObject();
        out << text.str() << "\n";
    } else {
        out << "Command " << number << " (" << (*c)["name"].get<std::string>() << ") on " << device->Describe() << "\n"
            << "Response code: " << int(f.responseCode) << " (" << CodeMeaning(c, f.responseCode) << ")\n"
            << "Device status: " << StatusInWords(health) << "\n";
        for (const auto& [name, v] : reply.fields) {
            live.session->VarAttrs(name);
            std::vector<std::string> set;
            for (const HealthCondition& c : health.conditions)
                if (c.source == name) set.push_back(c.text);
            out << "  " << Named(*live.session, name, lang) << ": "
                << ShowValue(*live.session, name, VariantOf(v), lang) << (set.empty() ? "" : " (" + BitTexts(set) + ")")
                << "\n";
        }
    }
    if (!reply.problem.empty()) notice(reply.problem);
    return error ? Outcome::Failed : Outcome::Done;
}

namespace {

DeviceState StateOf(const Device& device, const Upload& u, const Health& health) {
    DeviceState state;
    state.configuration = ConfigText(u.values);
    state.identity = device.identity();
    state.longAddress = LongAddressText(device.identity().uniqueAddress());
    for (const auto& [name, v] : u.values)
        if (name == "tag" && v.is_string()) state.tag = v.get<std::string>();
    state.url = device.url();
    state.transactions = u.transactions;
    state.health = std::string(Ne107Key(health.category));
    return state;
}

// The parameters that differ between `a` and `b`, as compare prints them.
Outcome PrintDifferences(Session& session, const std::vector<std::pair<std::string, Json>>& a,
                         const std::vector<std::pair<std::string, Json>>& b, const std::string& nameA,
                         const std::string& nameB, const std::string& lang, std::ostream& out) {
    size_t differ = 0;
    for (const Difference& d : Differences(session, a, b, lang)) {
        if (differ++ == 0) out << "Parameters that differ (" << nameA << " | " << nameB << "):\n";
        out << "  " << d.label << ": " << d.a << " | " << d.b << "\n";
    }
    if (differ == 0) out << "No parameter differs.\n";
    return differ == 0 ? Outcome::Done : Outcome::Failed;
}

}  // namespace

Outcome UploadConfiguration(const UploadRequest& r, std::ostream& out, std::ostream& err, const Notice& notice) {
    Live live = OpenLive(r.session);
    auto device = OpenFitting(r.device, *live.wire, notice);
    if (!device) return Outcome::Misfit;
    const Upload u = UploadFrom(*live.session, *live.wire, *device, r.progress, r.cancel);
    WriteFileAtomically(r.out, ConfigText(u.values));
    out << "Uploaded " << u.values.size() - u.universal << " parameters and " << u.universal
        << " identity values (identity, tag, descriptor, date, message, final assembly number) from "
        << device->Describe() << " to " << r.out << " (" << u.transactions << " transactions)\n";
    // A device in failure is named as such (command 48 read only when it says there is more status).
    // A device in failure is named as such; the store keeps the health whatever it is.
    const Health health = ReadHealth(*device, DescribedStatus(*live.session, r.session.lang), device->lastStatus(),
                                     false, r.session.lang, notice);
    if (const std::string failure = FailureLine(health, r.session.lang); !failure.empty()) out << failure << "\n";
    ReportReadFailures(u, err);
    // A reading: the store is written after the device's work, the file kept whatever it says.
    if (r.store) {
        const auto store = OpenForRecording(*r.store);
        RecordState(*store, *r.store, "upload", StateOf(*device, u, health), {}, out);
    }
    return u.failures.empty() ? Outcome::Done : Outcome::Failed;
}

DeviceState ReadDeviceState(const SessionRequest& session, const DeviceTarget& target, const Notice& notice) {
    Live live = OpenLive(session);
    auto device = Device::Open(target);
    if (auto why = Misfit(*live.wire, device->identity())) throw DeviceMismatch(device->Describe() + ": " + *why);
    const Upload u = UploadFrom(*live.session, *live.wire, *device);
    const Health health = ReadHealth(*device, DescribedStatus(*live.session, session.lang), device->lastStatus(), false,
                                     session.lang, notice);
    return StateOf(*device, u, health);
}

Outcome CompareTexts(const SessionRequest& session, const std::string& nameA, const std::string& a,
                     const std::string& nameB, const std::string& b, std::ostream& out) {
    Live live = OpenLive(session);
    const auto values = [](const std::string& text) {
        std::vector<std::pair<std::string, Json>> v;
        const Json config = Json::parse(text, nullptr, false);
        if (config.is_object() && config.contains("variables") && config["variables"].is_object())
            for (const auto& [name, value] : config["variables"].items()) v.emplace_back(name, value);
        return v;
    };
    return PrintDifferences(*live.session, values(a), values(b), nameA, nameB, session.lang, out);
}

Outcome CompareConfigurations(const CompareRequest& r, std::ostream& out, const Notice& notice) {
    Live live = OpenLive(r.session);
    std::vector<std::pair<std::string, Json>> a = FileValues(live, r.files.at(0)), b;
    std::string nameB;
    if (r.device) {
        auto device = OpenFitting(*r.device, *live.wire, notice);
        if (!device) return Outcome::Misfit;
        b = UploadFrom(*live.session, *live.wire, *device, {}, r.cancel).values;
        nameB = device->Describe();
    } else {
        b = FileValues(live, r.files.at(1));
        nameB = r.files.at(1);
    }
    return PrintDifferences(*live.session, a, b, r.files[0], nameB, r.session.lang, out);
}

struct DeviceLink::State {
    Live live;
    DeviceTarget target;
    // Changed by the link's thread only, under `holding`; read by other threads through Shared().
    std::shared_ptr<Device> device;
    uint64_t openings = 0;
    mutable std::mutex holding;
    std::unique_ptr<Parameters> parameters;
    std::atomic<bool> settled{false};  // the settings of the values read are the device's

    void Hold(std::shared_ptr<Device> opened) {
        std::lock_guard lock(holding);
        device = std::move(opened);
        if (device) ++openings;
    }
};

DeviceLink::DeviceLink(const SessionRequest& session, const DeviceTarget& device) : s_(std::make_unique<State>()) {
    s_->target = device;
    s_->live = OpenLive(session);
    s_->parameters = std::make_unique<Parameters>(*s_->live.wire);
    // Some variables copy their entry texts from a code table's host object: every variable is
    // computed once, as a host does when it loads the description.
    s_->live.session->ComputeElements();
    for (const auto& name : ItemNames(*s_->live.session, kVariable)) {
        s_->live.session->Validity(name);
        s_->live.session->VarAttrs(name);
    }
}

DeviceLink::~DeviceLink() = default;

bool DeviceLink::Connected() const { return s_->device != nullptr; }

void DeviceLink::Connect() {
    s_->Hold(nullptr);
    std::shared_ptr<Device> device = Device::Open(s_->target);
    if (auto why = Misfit(*s_->live.wire, device->identity())) throw DeviceMismatch(device->Describe() + ": " + *why);
    s_->settled = false;
    s_->Hold(std::move(device));
}

void DeviceLink::Unsettle() { s_->settled = false; }

void DeviceLink::Lost() { s_->Hold(nullptr); }

SharedDevice DeviceLink::Shared() const {
    std::lock_guard lock(s_->holding);
    return {s_->device, s_->openings};
}

std::string DeviceLink::Describe() const { return s_->device ? s_->device->Describe() : s_->target.url; }

nlohmann::ordered_json DeviceLink::Identity() const {
    return s_->device ? IdentityJson(s_->device->identity()) : nlohmann::ordered_json();
}

Session& DeviceLink::session() { return *s_->live.session; }

std::vector<std::string> DeviceLink::DynamicParameters() {
    std::vector<std::string> names;
    Session& session = *s_->live.session;
    for (const auto& name : s_->parameters->order())
        if (IsDynamic(session, name) && !session.IsSecret(name) && session.Validity(name) != 0) names.push_back(name);
    return names;
}

std::vector<std::pair<std::string, Variant>> DeviceLink::Read(const std::vector<std::string>& names) {
    if (!s_->device) throw DeviceUnreachable(Describe() + ": not connected");
    std::vector<std::pair<std::string, Variant>> values;
    try {
        if (!s_->settled) {
            s_->settled = true;  // before: an Unsettle() from now on counts
            try {
                ReadSettings(*s_->live.session, *s_->parameters, *s_->device, names);
            } catch (...) {
                s_->settled = false;
                throw;
            }
        }
        for (const auto& name : names) {
            if (s_->parameters->Find(name) == nullptr || s_->live.session->IsSecret(name)) continue;
            const Transfer t = s_->parameters->Read(*s_->device, name);
            if (t.value) values.emplace_back(name, VariantOf(*t.value));
        }
    } catch (const DeviceUnreachable&) {
        Lost();  // the next Connect starts a new session with it
        throw;
    }
    return values;
}

hostapp::Upload DeviceLink::ReadAll(const std::function<void(size_t, size_t)>& step) {
    if (!s_->device) throw DeviceUnreachable(Describe() + ": not connected");
    try {
        return UploadFrom(*s_->live.session, *s_->parameters, *s_->device, Progress{{}, step, {}});
    } catch (const DeviceUnreachable&) {
        Lost();  // the next Connect starts a new session with it
        throw;
    }
}

Config DeviceLink::Upload(const std::function<void(size_t, size_t)>& step, std::vector<std::string>& failures) {
    const hostapp::Upload u = ReadAll(step);
    for (const auto& f : u.failures)
        failures.push_back(f.variable + ": response code " + std::to_string(int(f.rc)) + " (" + f.meaning + ")");
    return ConfigOf(u.values);
}

std::vector<DeviceLink::Difference> DeviceLink::Compare(const Config& config,
                                                        const std::function<void(size_t, size_t)>& step,
                                                        const std::string& lang) {
    const hostapp::Upload u = ReadAll(step);
    std::vector<std::pair<std::string, Json>> here;
    for (const auto& [name, v] : config.values) here.emplace_back(name, JsonOf(v));
    std::vector<Difference> out;
    for (const auto& d : Differences(*s_->live.session, here, u.values, lang))
        out.push_back({d.name, d.label, d.a, d.b});
    return out;
}

DeviceLink::Written DeviceLink::Download(const Config& config, const std::function<void(size_t, size_t)>& step) {
    if (!s_->device) throw DeviceUnreachable(Describe() + ": not connected");
    Written w;
    Session& session = *s_->live.session;
    const Parameters& parameters = *s_->parameters;
    try {
        // Each writable parameter that differs from the device (read once), assignments and units
        // first: they decide what the other values mean.
        std::vector<std::pair<std::string, Json>> changes;
        for (const auto& [name, v] : config.values) {
            const Access* a = parameters.Find(name);
            if (a == nullptr || a->write == nullptr || session.IsSecret(name) || v.isEmpty()) continue;
            // What the description makes read-only or not valid is the device's own to set.
            if (Refusal(session, name, v, ValueCheck{true, false, "en"})) continue;
            const Transfer now = parameters.Read(*s_->device, name);
            if (now.value && !SameValue(*now.value, JsonOf(v))) changes.emplace_back(name, JsonOf(v));
        }
        AssignmentsAndUnitsFirst(changes);
        w.total = changes.size();
        if (step) step(0, w.total);
        for (const auto& [name, v] : changes) {
            const Transfer t = parameters.Write(*s_->device, name, v);
            if (!t.problem.empty()) {
                w.stop = name + " refused: response code " + std::to_string(t.rc) + " (" + t.problem + ")";
                break;
            }
            const Transfer back = parameters.Read(*s_->device, name);
            if (!back.value || !SameValue(*back.value, v)) {
                w.stop = name + " reads back a different value";
                break;
            }
            ++w.written;
            if (step) step(w.written, w.total);
        }
        for (size_t i = w.written + 1; i < changes.size(); ++i) w.notTried.push_back(changes[i].first);
    } catch (const DeviceUnreachable&) {
        Lost();
        throw;
    }
    return w;
}

}  // namespace kvx::hostapp
