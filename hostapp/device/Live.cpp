// The operations on a live device. The description's layouts come from the device profile of a
// session (hostapp/device/Profile.cpp); the device from its target (hostapp/device/Device.h).
#include "hostapp/device/Live.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "comm/SubDevice.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Health.h"
#include "hostapp/device/LiveSession.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/device/Profile.h"
#include "hostapp/device/Time.h"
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

// Bundles what a live operation needs from the description: the configuration OpenSession fills,
// the session it opens, and the wire built from that session's profile. The session and wire sit
// behind unique_ptrs, so moving a Live out of OpenLive leaves them at the same addresses.
struct Live {
    Config config;
    std::unique_ptr<Session> session;
    std::unique_ptr<Wire> wire;
};

// The session must be opened first: OpenSession fills l.config, and ProfileJson needs both the
// session and that filled configuration before the wire can be built.
Live OpenLive(const SessionRequest& o) {
    Live l;
    l.session = OpenSession(o, l.config);
    l.wire = std::make_unique<Wire>(ProfileJson(*l.session, l.config));
    return l;
}

// The identity as a host shows it, per universal revision: HART 5 puts manufacturer and device
// type in bytes 1 and 2; HART 6 and 7 make bytes 1-2 the expanded device type, and HART 7 adds
// the 16-bit manufacturer code.
}  // namespace

// HART 5 is recognised by the absence of response preambles, the same test Identify and
// WriteStatus apply before checking for a manufacturer code. For HART 5 the manufacturer is the
// high byte of expandedDeviceType: 0x2607 gives 0x26 (38). For HART 6 and 7 the device type is the
// whole expanded type, and the manufacturer is the 16-bit code when present or null otherwise,
// which is the HART 6 case.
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

namespace {

// Collects the numbers a description variable allows: the value of each enum entry, or the
// variable's own numeric value when it has no entries. The result is empty when the wire has no
// such variable, or when it has neither entries nor a numeric value. Misfit uses this to list the
// manufacturers and device types a description covers.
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

// Returns nullopt when the device fits the description, and otherwise the reason as a sentence.
// Every manufacturer is paired with every device type. The first pair matching the device decides:
// a transmitter revision outside [min, max] (0 to 255 when the description gives no bounds) is a
// misfit, and anything else fits. With no entries on either side no pair exists, and the device is
// reported as not fitting.
std::optional<std::string> Misfit(const Wire& wire, const comm::Identity& id) {
    const auto manufacturers = EntriesOf(wire, "manufacturer_id");
    const auto types = EntriesOf(wire, "device_type");
    const Json* rev = wire.Variable("transmitter_revision");
    const int64_t low = rev && (*rev).contains("min") && (*rev)["min"].is_number() ? (*rev)["min"].get<int64_t>() : 0;
    const int64_t high =
        rev && (*rev).contains("max") && (*rev)["max"].is_number() ? (*rev)["max"].get<int64_t>() : 255;
    for (int64_t m : manufacturers)
        for (int64_t t : types) {
            // For example, m = 38 (0x26) and t = 7 give ((38 & 0x3F) << 8) | 7 = 0x2607, which
            // must equal the expanded device type. A device that reports a manufacturer code (HART
            // 7) must also have that code equal to m.
            const bool type =
                id.expandedDeviceType == ((m & 0x3F) << 8 | t) && (!id.manufacturerCode || *id.manufacturerCode == m);
            if (!type) continue;
            if (id.deviceRevision < low || id.deviceRevision > high)
                return "this description covers transmitter revisions " + std::to_string(low) + "-" +
                       std::to_string(high) + ", the device has revision " + std::to_string(id.deviceRevision);
            return std::nullopt;
        }
    // No pair matched, so every pair is listed as "m/t" separated by commas, for example "38/7,
    // 38/8".
    std::string want;
    for (int64_t m : manufacturers)
        for (int64_t t : types) want += (want.empty() ? "" : ", ") + std::to_string(m) + "/" + std::to_string(t);
    return "this description is for manufacturer/device type " + want + ", not this device";
}

namespace {

// Formats a byte as "0x" plus two lowercase hex digits, e.g. 144 gives "0x90". The 8-byte buffer
// holds the four characters and the terminator.
std::string Status(uint8_t s) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", unsigned(s));
    return text;
}

// Turns JSON values into the session's configuration form, keeping their order, so they can be
// passed to Session::Apply.
Config ConfigOf(const std::vector<std::pair<std::string, Json>>& values) {
    Config c;
    for (const auto& [name, v] : values) c.values.emplace_back(name, VariantOf(v));
    return c;
}

// The tag among values read ("" when there is none).
std::string TagIn(const std::vector<std::pair<std::string, Json>>& values) {
    for (const auto& [name, v] : values)
        if (name == "tag" && v.is_string()) return v.get<std::string>();
    return "";
}

// The device's tag, read by command 13 ("" when the device does not give it).
std::string ReadTag(const Wire& wire, Device& device) {
    // One command-13 transaction at most. Nothing is sent when the description lacks the command
    // or gives it no transaction, and an error response code also gives "". Otherwise the payload
    // is decoded with the command's first transaction.
    const Json* c = wire.Command(13);
    if (c == nullptr || (*c)["transactions"].empty()) return "";
    const comm::Frame f = ReadFrame(device, 13, {});
    if (IsErrorCode(f.responseCode)) return "";
    return TagIn(wire.Decode((*c)["transactions"][0], f.payload()).fields);
}

// ---- upload ----

// Tells the progress when the reading's counting began and when it ended, normally or not.
class Counting {
public:
    // The Progress is held by reference, so it must outlive this object.
    explicit Counting(const Progress& progress) : progress_(progress) {}
    // begin is called only once, with the total known at the first Grow. Later rounds raise the
    // total that step reports, but do not call begin again.
    void Grow(size_t more) {
        total_ += more;
        if (!begun_ && progress_.begin) progress_.begin(total_);
        begun_ = true;
    }
    void Step(size_t done) {
        if (progress_.step) progress_.step(done, total_);
    }
    // Because end runs from the destructor, it also runs when Interrupted or a device error
    // unwinds the reading. It runs only if begin was called, and copying is deleted so it cannot
    // run twice.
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

// Reads the identity commands first, then the configuration parameters in rounds that follow
// validity. Values go into u.values in reading order, and the number coming from the identity
// commands is kept in u.universal. sentBefore lets the parameters' own transaction counter be
// added as a difference at the end. The identity commands' transactions are counted directly.
Upload ReadDevice(Session& session, const Parameters& parameters, Device& device, const Progress& report,
                  const CancelWatch& cancel) {
    const Wire& wire = parameters.wire();
    const size_t sentBefore = parameters.transactions();
    Upload u;
    std::set<std::string> have;
    // Keeps only the first value read for each name. Secret variables are still marked as read, so
    // they are never requested again, but their values are not kept.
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
        // Command 0 is not sent again: its data comes from the device's identity reply. Its rc
        // stays 0, so it is never recorded as a failure.
        if (number == 0) {
            data.assign(device.identityData().begin(), device.identityData().end());
        } else {
            const comm::Frame f = ReadFrame(device, uint8_t(number), {});
            ++u.transactions;
            rc = f.responseCode;
            data.assign(f.payload().begin(), f.payload().end());
        }
        // A command answered with an error response code contributes no fields; its failure
        // carries the description's meaning of that code.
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
    // The candidates are the configuration parameters that the identity commands have not already
    // supplied. tried marks each one once it is read, whether or not the read succeeded, so a
    // failing parameter is not retried in a later round.
    std::vector<const std::string*> candidates;
    for (const auto& name : parameters.Configuration(session))
        if (!have.contains(name)) candidates.push_back(&name);
    std::vector<bool> tried(candidates.size(), false);
    size_t done = 0;
    Counting progress(report);
    // applied is where the previous round's values start in u.values. In round 0 it is 0, so the
    // identity values are applied first. For example, round 0 applies the identity values and
    // reads the parameters valid under them, and round 1 applies those results. The loop ends when
    // a round's values leave the host unchanged or when no untried candidate is valid.
    for (size_t applied = 0, rounds = 0;; applied = u.values.size(), ++rounds) {
        // The values read in the last round join those the session holds. Validity follows from
        // the values alone: when the round changed none of them, no other parameter became valid.
        const Config batch = ConfigOf({u.values.begin() + std::ptrdiff_t(applied), u.values.end()});
        bool changed = false;
        // The comparison uses the host's values from before this batch is applied, which is why
        // Apply comes after it.
        for (const auto& [name, v] : batch.values) changed = changed || !(session.host().value(name) == v);
        if (rounds > 0 && !changed) break;
        session.Apply(batch);
        std::vector<size_t> round;
        // A non-zero Validity counts as valid here; only untried candidates are considered.
        for (size_t i = 0; i < candidates.size(); ++i)
            if (!tried[i] && session.Validity(*candidates[i]) != 0) round.push_back(i);
        if (round.empty()) break;
        progress.Grow(round.size());
        for (size_t i : round) {
            const std::string& name = *candidates[i];
            // Cancelling is checked before each read. The Interrupted exception discards
            // everything read so far, and the Counting destructor still ends the progress.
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
    // Adds the transactions Parameters::Read sent during this call to those of commands 13, 12 and
    // 16.
    u.transactions += parameters.transactions() - sentBefore;
    return u;
}

}  // namespace

// Builds a Parameters from the wire for this one upload and forwards to the overload that takes a
// Parameters.
Upload UploadFrom(Session& session, const Wire& wire, Device& device, const Progress& progress, Cancel* cancel) {
    const Parameters parameters(wire);
    return UploadFrom(session, parameters, device, progress, cancel);
}

// Reads the device, then judges validity once more under all of the device's values together.
// Values and failures of parameters that turn out invalid are dropped, and u.universal is reduced
// by the identity values among them.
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
    // This count must come before the erase below. The identity values form the prefix of
    // u.values, and erasing would shift them and invalidate universalEnd.
    u.universal -= size_t(
        std::count_if(u.values.begin(), universalEnd, [&](const auto& v) { return session.Validity(v.first) == 0; }));
    std::erase_if(u.values, [&](const auto& v) { return session.Validity(v.first) == 0; });
    // Failures whose name is not a variable, such as "command 13", are always kept.
    std::erase_if(u.failures, [&](const ReadFailure& f) {
        return session.IsVariable(f.variable) && session.Validity(f.variable) == 0;
    });
    return u;
}

// Writes nothing when every parameter was read.
void ReportReadFailures(const Upload& u, std::ostream& err) {
    if (u.failures.empty()) return;
    err << u.failures.size() << " parameter(s) could not be read:\n";
    for (const auto& f : u.failures)
        err << "  " << f.variable << ": response code " << int(f.rc) << " (" << f.meaning << ")\n";
}

namespace {

// Returns null, after a notice naming the device and the reason, when the device does not fit the
// description; the opened device is then released on return.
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
    // Converts the loaded configuration's values back to JSON so they can be compared with
    // uploaded values.
    const Config c = live.session->LoadConfiguration({file}, false);
    std::vector<std::pair<std::string, Json>> values;
    for (const auto& [name, v] : c.values) values.emplace_back(name, JsonOf(v));
    return values;
}

// The parameters whose values differ between `a` and `b` (access codes never), in the order the
// menu tree shows them under `a`'s values; what no menu shows follows in the order of `a`, then `b`.
std::vector<Difference> Differences(Session& session, const std::vector<std::pair<std::string, Json>>& a,
                                    const std::vector<std::pair<std::string, Json>>& b, const std::string& lang) {
    // order starts with a's names and then adds b's names that a lacks. The sort is stable, and
    // names the menu does not show get rank.size(). For example, with menu ranks {x: 0, y: 1}, the
    // order [z, y, x] becomes [y, x, z].
    std::map<std::string, Json> mapA(a.begin(), a.end()), mapB(b.begin(), b.end());
    std::vector<std::string> order;
    for (const auto& [n, v] : a) order.push_back(n);
    for (const auto& [n, v] : b)
        if (!mapA.contains(n)) order.push_back(n);
    // The menu order is taken under a's values, because the menu tree shown can depend on them.
    session.Apply(ConfigOf(a));
    std::map<std::string, size_t> rank;
    for (const auto& n : VariablesInMenuOrder(session, lang)) rank.emplace(n, rank.size());
    std::stable_sort(order.begin(), order.end(), [&](const std::string& x, const std::string& y) {
        const auto rx = rank.find(x), ry = rank.find(y);
        return (rx == rank.end() ? rank.size() : rx->second) < (ry == rank.end() ? rank.size() : ry->second);
    });
    std::vector<std::string> differ;
    for (const auto& n : order) {
        // A name missing on one side compares as JSON null, which is shown as "(none)".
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
    // Labels and a's texts are produced while a's values are applied. Side b's texts are filled in
    // only after b is applied, which leaves the session holding b's values when this returns.
    std::vector<Difference> out;
    for (const auto& n : differ) {
        if (session.IsVariable(n)) session.VarAttrs(n);
        // mapA[n] inserts a null for a name only b has, which show prints as "(none)".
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
    // The seconds are counted from the system clock's epoch.
    return UtcText(std::chrono::system_clock::from_time_t(std::time_t(seconds)), UtcForm::Seconds);
}

// "TEXT; TEXT" of the device status bits, "" when none is set.
std::string BitTexts(const std::vector<std::string>& texts) {
    // For example, {"A", "B"} gives "A; B".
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
    // Empty text writes nothing; each line, blank ones included, gets the indent and a newline.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out << indent << line << "\n";
}

}  // namespace

// Only HART-IP targets qualify; serial lines are refused before any device is opened. A
// sub-device's URL is replaced by its I/O system's at polling address 0, with any address cleared,
// and the device found there must carry the protocol-bridge flag. The records are written either
// as a JSON array or as one text line per session.
Outcome ShowAuditLog(const AuditLogRequest& r, std::ostream& out, const Notice& notice) {
    // The HART-IP session, and with it the audit log, is the I/O system's, not its sub-device's:
    // the I/O system at polling address 0 of the same URL is asked.
    if (LineOf(r.device.url).starts_with("serial:"))
        throw InputError("--device " + r.device.url + ": the audit log is kept by HART-IP devices");
    DeviceTarget target = r.device;
    const std::optional<std::string> ioSystem = IoSystemUrl(target.url);
    if (ioSystem) {
        target.url = *ioSystem;
        target.poll = 0;
        target.address.reset();
    }
    auto device = Device::Open(target);
    if (ioSystem && (device->identity().flags & comm::kFlagProtocolBridge) == 0)
        throw DeviceUnreachable("cannot reach the device at " + r.device.url + ": the device at polling address 0 of " +
                                *ioSystem + " is not an I/O system (its command 0 reply has no protocol-bridge flag)");
    const auto records = device->ReadAuditLog();
    // The notice comes only after the log has been read, and only when the request was redirected
    // to the I/O system.
    if (ioSystem && notice) notice("the audit log of the I/O system at " + *ioSystem);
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
            // A disconnect time of 0 marks a session that is still open: null in JSON and "open"
            // in text.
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

// Identifies the device even when the description does not fit. In that case the health is judged
// from the standard status bits only, the misfit is stated, and the call returns Outcome::Misfit
// after the output. Command 48 is read only when the identity reply's status byte asks for it,
// since always is false.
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
            w.plain(v);
        }
        // The identity keys come first, in IdentityJson's order, followed by matches,
        // device_status and health.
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
        // A manufacturer code means HART 7 and response preambles alone mean HART 6, matching the
        // HART 5 test in IdentityJson.
        const char* hart = id.manufacturerCode ? "HART 7" : id.responsePreambles ? "HART 6" : "HART 5";
        out << ref::Say(ref::HostText::IdentityHeader, lang,
                        {device->Describe(lang), hart, std::to_string(id.layoutSize())})
            << "\n";
        for (const auto& [key, v] : j.items()) {
            // A code with the description's name for it beside, as command 0 shows it.
            std::string shown = v.is_null() ? "(none)" : v.is_string() ? v.get<std::string>() : v.dump();
            // Only integer codes that name a description variable get the description's text for
            // them; strings, nulls and other numbers are printed as they are.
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

namespace {

// The device's health as `status` shows it.
void WriteStatus(const StatusRequest& r, Live& live, Device& device, std::ostream& out, const Notice& notice) {
    const std::string& lang = r.session.lang;
    const comm::Identity& id = device.identity();
    const auto misfit = Misfit(*live.wire, id);
    if (misfit) notice(*misfit + ": the standard status bits only");
    const Health health = ReadHealth(device, HealthMeaning(*live.session, misfit.has_value(), lang),
                                     device.identityStatus(), true, lang, notice);
    if (r.json) {
        out << HealthJson(health).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return;
    }
    const char* hart = id.manufacturerCode ? "HART 7" : id.responsePreambles ? "HART 6" : "HART 5";
    out << ref::Say(ref::HostText::IdentityHeader, lang, {device.Describe(lang), hart, std::to_string(id.layoutSize())})
        << "\n"
        << ref::Say(ref::HostText::HealthOverall, lang, CategoryText(health.category, lang)) << "\n";
    if (health.conditions.empty()) out << "  " << ref::Say(ref::HostText::HealthNoCondition, lang) << "\n";
    for (const HealthCondition& c : health.conditions) {
        out << "  " << CategoryText(c.category, lang) << ": " << c.text << " (" << c.source << " " << Status(c.mask)
            << ")\n";
        Indented(out, c.help, "      ");
    }
}

}  // namespace

// Without a place the status goes straight to out. With one, the whole text is built first, then
// the tag is read with one more command-13 transaction. The file, named from that tag and the
// device id, is written only if everything before it succeeded.
Outcome ShowStatus(const StatusRequest& r, std::ostream& out, const Notice& notice) {
    Live live = OpenLive(r.session);
    auto device = Device::Open(r.device);
    if (!r.place) {
        WriteStatus(r, live, *device, out, notice);
        return Outcome::Done;
    }
    // Placed in a file: written whole once it is complete.
    std::ostringstream text;
    WriteStatus(r, live, *device, text, notice);
    WriteFileAtomically(r.place(ReadTag(*live.wire, *device), device->identity().deviceId), text.str());
    return Outcome::Done;
}

// Every input is parsed and the request encoded before the device is opened, so an input error
// costs no transaction. Device-specific commands (above 48) are refused for a device the
// description does not fit; universal and common-practice commands are sent regardless. The
// reply's status is judged with the described or the standard bits accordingly.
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
        // An argument without '=' or with an empty field name is rejected; an empty value after
        // '=' is passed to Parse.
        if (eq == std::string::npos || eq == 0) throw InputError("command: expected FIELD=VALUE, not " + a);
        given.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    // A command with several transactions (one per sub-index) takes the one whose request holds
    // the fields given; the first one otherwise.
    const Json* chosen = &(*c)["transactions"][0];
    // The first transaction whose request names any given field is taken, even if other given
    // fields belong elsewhere.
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
    // When the request indexes an array, the element comes from the given index field. For
    // example, with element_of "A" and index variable i given as 2, element is Element("A", 2),
    // and "value=5" is parsed as that element.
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
    // An error reply is not decoded, so no fields are shown and reply.problem stays empty.
    const auto reply = error ? Wire::Reply{} : live.wire->Decode(t, f.payload());
    // The status bits in words; a reply to command 48 by its bytes' set bits too.
    const bool misfit = Misfit(*live.wire, device->identity()).has_value();
    const StatusMeaning meaning = misfit ? StandardStatus(lang) : DescribedStatus(*live.session, lang);
    // The payload counts as command 48's status bytes only for an error-free reply to command 48;
    // for other commands only the device status byte is judged.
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
            // Secret fields are written as null in JSON. The text form below prints every field
            // through ShowValue.
            if (live.session->IsSecret(name))
                w.null();
            else
                w.plain(v);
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
            // For command 48, each status variable shows the texts of its set bits, matched
            // through the condition's source name.
            for (const HealthCondition& c : health.conditions)
                if (c.source == name) set.push_back(c.text);
            out << "  " << Named(*live.session, name, lang) << ": "
                << ShowValue(*live.session, name, VariantOf(v), lang) << (set.empty() ? "" : " (" + BitTexts(set) + ")")
                << "\n";
        }
    }
    if (!reply.problem.empty()) notice(reply.problem);
    // A decoding problem is reported even though the outcome is Done.
    return error ? Outcome::Failed : Outcome::Done;
}

namespace {

// The tag is the last string "tag" among the values. Health is recorded as its NE 107 key, for
// example "failure".
DeviceState StateOf(const Device& device, const Upload& u, const Health& health) {
    DeviceState state;
    state.configuration = ConfigurationText(u.values);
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
    // The header is printed once, before the first difference. Any difference gives
    // Outcome::Failed, and identical sides give Done.
    size_t differ = 0;
    for (const Difference& d : Differences(session, a, b, lang)) {
        if (differ++ == 0) out << "Parameters that differ (" << nameA << " | " << nameB << "):\n";
        out << "  " << d.label << ": " << d.a << " | " << d.b << "\n";
    }
    if (differ == 0) out << "No parameter differs.\n";
    return differ == 0 ? Outcome::Done : Outcome::Failed;
}

}  // namespace

// The configuration file is written before the health is read, so a later status error leaves the
// file in place. Without a place the file is r.out. Read failures are listed on err and make the
// outcome Failed, but the file and the store record are written anyway.
Outcome UploadConfiguration(const UploadRequest& r, std::ostream& out, std::ostream& err, const Notice& notice) {
    Live live = OpenLive(r.session);
    auto device = OpenFitting(r.device, *live.wire, notice);
    if (!device) return Outcome::Misfit;
    const Upload u = UploadFrom(*live.session, *live.wire, *device, r.progress, r.cancel);
    const std::string file = r.place ? r.place(TagIn(u.values), device->identity().deviceId) : r.out;
    WriteFileAtomically(file, ConfigurationText(u.values));
    // The parameter count excludes the identity values, which u.universal counts separately.
    out << "Uploaded " << u.values.size() - u.universal << " parameters and " << u.universal
        << " identity values (identity, tag, descriptor, date, message, final assembly number) from "
        << device->Describe() << " to " << file << " (" << u.transactions << " transactions)\n";
    // A device in failure is named as such (command 48 read only when it says there is more status).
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

// Unlike the upload command, a misfit throws here instead of returning an outcome. The health uses
// the status byte of the device's latest reply, which came from the upload.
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
    // The parse does not throw: text that is not a JSON object with a "variables" object gives no
    // values, so every value on the other side differs.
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
    // files.at throws when a name is missing. The first file is always side a, and side b is the
    // device's upload or the second file.
    std::vector<std::pair<std::string, Json>> a = FileValues(live, r.files.at(0)), b;
    std::string nameB;
    if (r.device) {
        auto device = OpenFitting(*r.device, *live.wire, notice);
        if (!device) return Outcome::Misfit;
        // The upload runs with empty progress, so nothing reports its steps.
        b = UploadFrom(*live.session, *live.wire, *device, {}, r.cancel).values;
        nameB = device->Describe();
    } else {
        b = FileValues(live, r.files.at(1));
        nameB = r.files.at(1);
    }
    return PrintDifferences(*live.session, a, b, r.files[0], nameB, r.session.lang, out);
}

std::vector<Difference> CompareWithDevice(LiveSession& live, const Config& config, const Progress& progress,
                                          const std::string& lang) {
    // The configuration is side a, so the menu order follows its values. The session is left
    // holding the device's values, side b, when this returns.
    const Upload u = live.LoadAll(progress);
    std::vector<std::pair<std::string, Json>> here;
    for (const auto& [name, v] : config.values) here.emplace_back(name, JsonOf(v));
    return Differences(live.session(), here, u.values, lang);
}

}  // namespace kvx::hostapp
