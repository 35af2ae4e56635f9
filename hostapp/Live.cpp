// The commands on a live device. The description's layouts come from the device profile of a
// session (hostapp/Profile.cpp); the device from --device (hostapp/Device.h).
#include "hostapp/Live.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "hostapp/Config.h"
#include "hostapp/Device.h"
#include "hostapp/Dump.h"
#include "hostapp/Json.h"
#include "hostapp/MenuModel.h"
#include "hostapp/OutputFile.h"
#include "hostapp/Profile.h"
#include "hostapp/Session.h"
#include "hostapp/ValueText.h"
#include "hostapp/Wire.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

namespace {

using Json = Wire::Json;

// Commands every HART device answers the same way: universal and common practice.
constexpr int kLastCommonCommand = 48;

// Ties together what every live command needs: the configuration that OpenSession fills in, the
// session over the description, and the wire codec built from that session's device profile.
struct Live {
    Config config;
    std::unique_ptr<Session> session;
    std::unique_ptr<Wire> wire;
};

// Opens the description only; no device is contacted here. OpenSession fills `l.config` before
// ProfileJson reads it, so the two statements cannot be swapped. `!o.noDefault` decides whether
// the default configuration is loaded under the given ones.
Live OpenLive(const Options& o) {
    Live l;
    l.session = OpenSession(o.component, o.configs, !o.noDefault, l.config);
    l.wire = std::make_unique<Wire>(ProfileJson(*l.session, l.config));
    return l;
}

// The identity as a host shows it, per universal revision: HART 5 puts manufacturer and device
// type in bytes 1 and 2; HART 6 and 7 make bytes 1-2 the expanded device type, and HART 7 adds
// the 16-bit manufacturer code.
Json IdentityJson(const comm::Identity& id) {
    // A HART 5 identity is told apart by its missing response preamble count. In that case the
    // manufacturer is the high byte of the 16-bit expanded type: 0x2607 gives 0x26. A HART 6
    // identity without a manufacturer code gets null.
    const bool hart5 = !id.responsePreambles.has_value();
    Json j;
    j["manufacturer_id"] =
        hart5 ? Json(id.expandedDeviceType >> 8) : (id.manufacturerCode ? Json(*id.manufacturerCode) : Json(nullptr));
    // In HART 5 the device type comes from deviceType(); in HART 6 and 7 the whole 16-bit expanded
    // type is shown as the device type.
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

// Returns the values a variable may take: its enumeration values when it has any, else its single
// numeric "value". An enum of 17 and 18 gives {17, 18}. An unknown variable, or one with neither,
// gives an empty list.
std::vector<int64_t> EntriesOf(const Wire& wire, const std::string& variable) {
    std::vector<int64_t> values;
    if (const Json* v = wire.Variable(variable)) {
        if (v->contains("enum"))
            for (const auto& e : (*v)["enum"]) values.push_back(e["value"].get<int64_t>());
        if (values.empty() && (*v)["value"].is_number()) values.push_back((*v)["value"].get<int64_t>());
    }
    return values;
}

// Whether this description fits the device; the reason when it does not.
std::optional<std::string> Misfit(const Wire& wire, const comm::Identity& id) {
    // The revision range falls back to 0-255 when the description gives no numeric min or max.
    // Every manufacturer/type pair the description allows is tried against the identity.
    const auto manufacturers = EntriesOf(wire, "manufacturer_id");
    const auto types = EntriesOf(wire, "device_type");
    const Json* rev = wire.Variable("transmitter_revision");
    const int64_t low = rev && (*rev).contains("min") && (*rev)["min"].is_number() ? (*rev)["min"].get<int64_t>() : 0;
    const int64_t high =
        rev && (*rev).contains("max") && (*rev)["max"].is_number() ? (*rev)["max"].get<int64_t>() : 255;
    for (int64_t m : manufacturers)
        for (int64_t t : types) {
            // The expected expanded type puts the manufacturer's low six bits in the high byte and
            // the type in the low byte: m=0x26, t=0x07 gives 0x2607. When the identity carries a
            // manufacturer code, that code must also equal m.
            const bool type =
                id.expandedDeviceType == ((m & 0x3F) << 8 | t) && (!id.manufacturerCode || *id.manufacturerCode == m);
            if (!type) continue;
            // The first pair whose type matches decides the result, and no later pair is tried.
            // With a range of 1-3 and a device at revision 5, the reason reads "covers transmitter
            // revisions 1-3, the device has revision 5".
            if (id.deviceRevision < low || id.deviceRevision > high)
                return "this description covers transmitter revisions " + std::to_string(low) + "-" +
                       std::to_string(high) + ", the device has revision " + std::to_string(id.deviceRevision);
            return std::nullopt;
        }
    // Reached only when no pair matched the type. Every pair is listed as "m/t", comma-separated,
    // for example "38/7, 38/8".
    std::string want;
    for (int64_t m : manufacturers)
        for (int64_t t : types) want += (want.empty() ? "" : ", ") + std::to_string(m) + "/" + std::to_string(t);
    return "this description is for manufacturer/device type " + want + ", not this device";
}

// Formats a byte as two lowercase hex digits, e.g. 5 gives "0x05". Eight bytes hold the at most
// four characters plus the terminator.
std::string Status(uint8_t s) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", unsigned(s));
    return text;
}

// A response code's meaning for a command: the description's text, else the common one.
std::string Meaning(const Json* command, uint8_t code, const std::string& lang = "en") {
    // Takes the first entry of the command's response_codes with this code and a non-empty
    // description, in the language asked for. A null command, or no such entry, falls back to the
    // common meaning of the code.
    if (command != nullptr)
        for (const auto& rc : (*command)["response_codes"])
            if (rc["code"].is_number() && rc["code"].get<int>() == code && !rc.value("description", "").empty())
                return std::string(ref::PickLanguage(rc["description"].get<std::string>(), lang));
    return std::string(ResponseCodeMeaning(code));
}

// Errors carry no data; success and the warnings (8, 14, 30) carry the reply's.
bool IsError(uint8_t rc) { return (rc & 0x80) != 0 || (rc != 0 && rc != 8 && rc != 14 && rc != 30); }

// Integers are tested before reals because is_number is also true for integers. Null, booleans,
// arrays and objects all become an empty Variant.
Variant VariantOf(const Json& v) {
    if (v.is_string()) return Variant::str(v.get<std::string>());
    if (v.is_number_integer()) return Variant::integer(v.get<int64_t>());
    if (v.is_number()) return Variant::r8(v.get<double>());
    return Variant();
}

// Uses the same type order as VariantOf; any other JSON kind is written as null.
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

// ---- upload ----

volatile std::sig_atomic_t gInterrupted = 0;
// Only sets the flag. ReadDevice checks it between parameters, so a read already under way
// completes first.
extern "C" void OnInterrupt(int) { gInterrupted = 1; }

// How each parameter is read and written: its item array, its index, the read and write
// transactions of the access commands.
struct Access {
    // Name of the profile array whose element this parameter is.
    std::string array;
    // The parameter's position in that array, sent in the read and write requests through
    // `indexVariable`.
    int64_t index = 0;
    // Command numbers stay -1 until a transaction is found. A table entry always has a read, but
    // `write` may stay null, meaning the parameter cannot be written.
    int readCommand = -1;
    const Json* read = nullptr;
    int writeCommand = -1;
    const Json* write = nullptr;
    // The request field flagged "index" in the read transaction, or empty when none is flagged.
    // Writes send the index through the same field.
    std::string indexVariable;
};

// For each array, every command's transactions are scanned. The first transaction whose request
// holds an element of the array becomes the write, even if its reply holds one too. The first
// transaction with an element in its reply but not its request becomes the read. Arrays with no
// read transaction are skipped entirely. `order` collects the parameter names in the order they
// were first met.
std::map<std::string, Access> AccessTable(const Wire& wire, std::vector<std::string>& order) {
    std::map<std::string, Access> table;
    for (const auto& [array, elements] : wire.profile()["arrays"].items()) {
        const Json* read = nullptr;
        const Json* write = nullptr;
        int readNo = -1, writeNo = -1;
        std::string indexVariable;
        for (const auto& c : wire.profile()["commands"])
            for (const auto& t : c["transactions"]) {
                bool inRequest = false, inReply = false;
                for (const auto& f : t["request"]) inRequest = inRequest || f.value("element_of", "") == array;
                for (const auto& f : t["reply"]) inReply = inReply || f.value("element_of", "") == array;
                if (inRequest && write == nullptr) write = &t, writeNo = c["number"].get<int>();
                if (!inRequest && inReply && read == nullptr) read = &t, readNo = c["number"].get<int>();
            }
        if (read == nullptr) continue;
        // If several request fields are flagged as index, the last one wins.
        for (const auto& f : (*read)["request"])
            if (f.value("index", false)) indexVariable = f.value("variable", "");
        for (const auto& [index, variable] : elements.items()) {
            const std::string name = variable.get<std::string>();
            if (table.contains(name)) continue;  // read once, through the first array that holds it
            // JSON object keys are strings, so the index is parsed: key "3" gives 3. A non-numeric
            // key throws from std::stoll.
            table[name] = Access{array, std::stoll(index), readNo, read, writeNo, write, indexVariable};
            order.push_back(name);
        }
    }
    return table;
}

// `variable` is a parameter name, or "command N" when an identity command failed. UploadFrom
// relies on IsVariable to tell the two apart.
struct Failure {
    std::string variable;
    uint8_t rc;
    std::string meaning;
};

// Values and failures of one pass over the device.
struct Upload {
    std::vector<std::pair<std::string, Json>> values;  // in reading order
    std::vector<Failure> failures;
};

// Shows progress on standard error: a line kept up to date on a terminal, else a line per hundred.
class Progress {
public:
    // The terminal test looks at file descriptor 2, whatever stream `err` is. Timing starts when
    // the object is constructed.
    Progress(std::ostream& err, size_t total) : err_(err), total_(total), tty_(::isatty(2) == 1) {}
    // The rate is parameters per elapsed second, and the time left is the remaining count divided
    // by it. 50 done in 10 s is 5.0/s; with 200 in total that leaves 30 s. The trailing spaces on
    // a terminal overwrite leftovers of a longer earlier line.
    void Step(size_t done) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double rate = s > 0 ? double(done) / s : 0;
        char line[128];
        std::snprintf(line, sizeof line, "%zu/%zu parameters, %.1f/s, %.0f s left", done, total_, rate,
                      rate > 0 ? double(total_ - done) / rate : 0.0);
        if (tty_)
            err_ << "\r" << line << "   " << std::flush;
        else if (done % 100 == 0 || done == total_)
            err_ << line << "\n";
    }
    // Ends the line that was kept rewritten with carriage returns, so later output starts on a
    // fresh line.
    ~Progress() {
        if (tty_) err_ << "\n";
    }

private:
    std::ostream& err_;
    size_t total_;
    bool tty_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A read answered without error, retried a few times when only the answer went missing.
comm::Frame Read(Device& device, uint8_t command, std::span<const uint8_t> data) {
    // TrySend is retried only when it times out. After the fourth timed-out attempt, or on any
    // other transport error, one last Send is made so the loss is reported through that call. A
    // reply whose response code is an error is still returned; callers test it with IsError.
    for (int attempt = 0;; ++attempt) {
        auto reply = device.TrySend(command, data);
        if (reply.ok()) return reply.value();
        if (attempt >= 3 || reply.error().code != comm::TransportErrorCode::Timeout)
            return device.Send(command, data);  // reports the loss
    }
}

// `step` hears of each parameter read (done, total), for front ends that show progress their own way.
Upload ReadDevice(Live& live, Device& device, std::ostream& err, const std::function<void(size_t, size_t)>& step = {}) {
    Upload u;
    const Wire& wire = *live.wire;
    std::set<std::string> have;
    // Only the first value of a name is kept. The name is marked as seen before the secret test,
    // so a secret name is neither stored nor read again.
    auto take = [&](const std::string& name, const Json& v) {
        if (have.insert(name).second && !live.session->IsSecret(name)) u.values.emplace_back(name, v);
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
            const comm::Frame f = Read(device, uint8_t(number), {});
            rc = f.responseCode;
            data.assign(f.payload().begin(), f.payload().end());
        }
        // A failing identity command is recorded under "command N", and its fields are left to the
        // per-parameter reads.
        if (IsError(rc)) {
            u.failures.push_back({"command " + std::to_string(number), rc, Meaning(c, rc)});
            continue;
        }
        for (const auto& [name, v] : wire.Decode(t, data).fields) take(name, v);
    }
    std::vector<std::string> order;
    const auto table = AccessTable(wire, order);
    std::vector<std::string> wanted;
    // The list of reads is fixed before any read is made. It leaves out dynamic-class variables,
    // secret names and names the identity commands already filled. The variable's attributes are
    // computed before its classes are looked at.
    for (const auto& name : order) {
        live.session->VarAttrs(name);
        auto var = live.session->host().findAs<ref::VariableObj>(name, kVariable);
        const bool dynamic = var && var->classes && var->classes->Class(kDynamicClass);
        if (!dynamic && !live.session->IsSecret(name) && !have.contains(name)) wanted.push_back(name);
    }
    Progress progress(err, wanted.size());
    size_t done = 0;
    for (const auto& name : wanted) {
        // Checked before each read. Throwing here ends the upload before its caller writes any
        // file.
        if (gInterrupted) throw InputError("interrupted; nothing written");
        const Access& a = table.at(name);
        const Json* c = wire.Command(a.readCommand);
        const auto request = wire.Encode(*a.read, {{a.indexVariable, Json(a.index)}});
        const comm::Frame f = Read(device, uint8_t(a.readCommand), request);
        // A refused read is recorded with the command's meaning of the code and contributes no
        // value.
        if (IsError(f.responseCode)) {
            u.failures.push_back({name, f.responseCode, Meaning(c, f.responseCode)});
        } else {
            const auto reply = wire.Decode(*a.read, f.payload());
            for (const auto& [field, v] : reply.fields)
                if (field == name) take(name, v);
            // Decoding may still have produced the value. Even so, a problem report, or a reply
            // that selected another parameter, is recorded as a failure with the response code
            // received, which may be success or a warning.
            if (!reply.problem.empty() || reply.selected != name)
                u.failures.push_back(
                    {name, f.responseCode, reply.problem.empty() ? "another parameter answered" : reply.problem});
        }
        progress.Step(++done);
        if (step) step(done, wanted.size());
    }
    return u;
}

Config ConfigOf(const std::vector<std::pair<std::string, Json>>& values) {
    Config c;
    for (const auto& [name, v] : values) c.values.emplace_back(name, VariantOf(v));
    return c;
}

// Produces {"variables": {name: value, ...}} in the order of `values`, followed by a newline.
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

// The device's values of the parameters valid in its configuration; failures of valid ones.
Upload UploadFrom(Live& live, Device& device, std::ostream& err, const std::function<void(size_t, size_t)>& step = {}) {
    // Clears an interrupt left over from an earlier run, so it cannot stop this one.
    gInterrupted = 0;
    auto previous = std::signal(SIGINT, OnInterrupt);
    struct Restore {
        decltype(previous) handler;
        ~Restore() { std::signal(SIGINT, handler); }
    } restore{previous};
    Upload u = ReadDevice(live, device, err, step);
    // Validity under the device's own values.
    live.session->Apply(ConfigOf(u.values));
    std::erase_if(u.values, [&](const auto& v) { return live.session->Validity(v.first) == 0; });
    std::erase_if(u.failures, [&](const Failure& f) {
        return live.session->IsVariable(f.variable) && live.session->Validity(f.variable) == 0;
    });
    return u;
}

// Prints nothing when every read succeeded.
void ReportFailures(const Upload& u, std::ostream& err) {
    if (u.failures.empty()) return;
    err << u.failures.size() << " parameter(s) could not be read:\n";
    for (const auto& f : u.failures)
        err << "  " << f.variable << ": response code " << int(f.rc) << " (" << f.meaning << ")\n";
}

// Returns null after writing the reason to `err` when the description does not fit. The opened
// device is released as its pointer goes out of scope.
std::unique_ptr<Device> OpenFitting(const Options& o, const Wire& wire, std::ostream& err) {
    auto device = Device::Open(TargetOf(o));
    if (auto why = Misfit(wire, device->identity())) {
        err << "ddhost " << o.command << ": " << device->Describe() << ": " << *why << "\n";
        return nullptr;
    }
    return device;
}

// A configuration's values as JSON values.
std::vector<std::pair<std::string, Json>> JsonValues(const Config& c) {
    std::vector<std::pair<std::string, Json>> values;
    for (const auto& [name, v] : c.values) {
        Json j;
        switch (v.kind()) {
        case VarKind::Empty: j = nullptr; break;
        case VarKind::Str: j = v.text(); break;
        case VarKind::R4:
        case VarKind::R8: j = v.realValue(); break;
        default: j = int64_t(v.intValue());
        }
        values.emplace_back(name, j);
    }
    return values;
}

// The values of a configuration file alone (no default under it).
std::vector<std::pair<std::string, Json>> FileValues(Live& live, const std::string& file) {
    return JsonValues(live.session->LoadConfiguration({file}, false));
}

// Two numbers are equal if they match exactly or after both are rounded to float, so a
// single-precision device value matches the double read from a file: 0.1 and the float 0.1 widened
// (0.10000000149) compare equal. Any other pair uses JSON equality, so null equals null.
bool SameValue(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y || float(x) == float(y);
    }
    return a == b;
}

// A parameter whose values differ: `a` and `b` as JSON values (null: none).
struct Difference {
    std::string name;
    Json a, b;
};

// The parameters whose values differ between `a` and `b`, in the order of `a`, then those of `b`
// alone; access codes never.
std::vector<Difference> Differences(Live& live, const std::vector<std::pair<std::string, Json>>& a,
                                    const std::vector<std::pair<std::string, Json>>& b) {
    std::map<std::string, Json> mapA(a.begin(), a.end()), mapB(b.begin(), b.end());
    std::vector<std::string> order;
    for (const auto& [n, v] : a) order.push_back(n);
    for (const auto& [n, v] : b)
        if (!mapA.contains(n)) order.push_back(n);
    std::vector<Difference> out;
    for (const auto& n : order) {
        const Json va = mapA.contains(n) ? mapA[n] : Json(), vb = mapB.contains(n) ? mapB[n] : Json();
        if (SameValue(va, vb) || live.session->IsSecret(n)) continue;
        out.push_back({n, va, vb});
    }
    return out;
}

// What a download writes: each parameter of `wanted` the device can be written and holds another
// value of (read once), assignments and units first, since they decide what the others mean.
std::vector<std::pair<std::string, Json>> Differing(Live& live, Device& device,
                                                    const std::map<std::string, Access>& table,
                                                    const std::vector<std::pair<std::string, Json>>& wanted) {
    std::vector<std::pair<std::string, Json>> changes;
    for (const auto& [name, v] : wanted) {
        auto it = table.find(name);
        if (it == table.end() || it->second.write == nullptr || live.session->IsSecret(name) || v.is_null()) continue;
        const Access& a = it->second;
        const comm::Frame f =
            Read(device, uint8_t(a.readCommand), live.wire->Encode(*a.read, {{a.indexVariable, Json(a.index)}}));
        if (IsError(f.responseCode)) continue;  // not valid in the device's configuration
        const auto reply = live.wire->Decode(*a.read, f.payload());
        bool same = false;
        for (const auto& [field, now] : reply.fields)
            if (field == name) same = SameValue(now, v);
        if (!same) changes.emplace_back(name, v);
    }
    // Moves names containing "ASSIGN" or "UNIT" to the front while keeping relative order within
    // both groups: [A, PV_UNIT, B, X_ASSIGN] becomes [PV_UNIT, X_ASSIGN, A, B].
    std::stable_partition(changes.begin(), changes.end(), [](const auto& c) {
        return c.first.find("ASSIGN") != std::string::npos || c.first.find("UNIT") != std::string::npos;
    });
    return changes;
}

// Writes `changes` in order, reading each back; the first refusal, misread or loss stops it
// (`stop` says why). `step` hears of each parameter written (done, total).
size_t WriteParameters(Live& live, Device& device, const std::map<std::string, Access>& table,
                       const std::vector<std::pair<std::string, Json>>& changes, std::string& stop,
                       const std::function<void(size_t, size_t)>& step = {}) {
    size_t written = 0;
    for (const auto& [name, v] : changes) {
        const Access& a = table.at(name);
        const Json* c = live.wire->Command(a.writeCommand);
        try {
            // The write request carries both the element's index and the new value.
            const auto request = live.wire->Encode(*a.write, {{a.indexVariable, Json(a.index)}, {name, v}}, name);
            const comm::Frame f = device.Send(uint8_t(a.writeCommand), request);
            if (IsError(f.responseCode)) {
                stop = name + " refused: response code " + std::to_string(f.responseCode) + " (" +
                       Meaning(c, f.responseCode) + ")";
                break;
            }
            // Each write is confirmed by reading the parameter back and comparing with SameValue
            // before the next one is sent.
            const comm::Frame back =
                Read(device, uint8_t(a.readCommand), live.wire->Encode(*a.read, {{a.indexVariable, Json(a.index)}}));
            bool same = false;
            for (const auto& [field, now] : live.wire->Decode(*a.read, back.payload()).fields)
                if (field == name) same = SameValue(now, v);
            if (!same) {
                stop = name + " reads back a different value";
                break;
            }
        } catch (const DeviceUnreachable& e) {
            stop = e.what();
            break;
        } catch (const InputError& e) {
            stop = e.what();
            break;
        }
        ++written;
        if (step) step(written, changes.size());
    }
    return written;
}

}  // namespace

// The device is opened directly rather than through OpenFitting, so its identity is shown even
// when the description does not fit. The mismatch exit code comes after the output.
int IdentifyCommand(const Options& o, std::ostream& out) {
    Live live = OpenLive(o);
    auto device = Device::Open(TargetOf(o));
    const comm::Identity& id = device->identity();
    const auto misfit = Misfit(*live.wire, id);
    Json j = IdentityJson(id);
    if (o.json) {
        std::ostringstream text;
        JsonWriter w(text);
        w.beginObject();
        for (const auto& [key, v] : j.items()) {
            w.key(key);
            WritePlain(w, v);
        }
        w.key("matches").value(!misfit.has_value());
        w.endObject();
        out << text.str() << "\n";
    } else {
        // The label follows the identity's fields: a manufacturer code means HART 7, a preamble
        // count without one means HART 6, and neither means HART 5.
        const char* hart = id.manufacturerCode ? "HART 7" : id.responsePreambles ? "HART 6" : "HART 5";
        out << "Device at " << device->Describe() << " (" << hart << " identity, " << id.layoutSize() << " bytes)\n";
        for (const auto& [key, v] : j.items())
            out << "  " << key << ": "
                << (v.is_null()     ? "(none)"
                    : v.is_string() ? v.get<std::string>()
                                    : v.dump())
                << "\n";
        out << (misfit ? "This description does not fit the device.\n" : "This description fits the device.\n");
    }
    if (misfit) {
        std::cerr << "ddhost identify: " << *misfit << "\n";
        return kExitMismatch;
    }
    return kExitOk;
}

// The number must use the whole argument. "12x" stops after two characters and is rejected, and
// "0x10" stops after "0". A non-number or an overflow makes stoi throw, which leaves -1 and the
// range error.
int SendCommand(const Options& o, std::ostream& out) {
    if (o.positional.empty()) throw InputError("command needs a command number");
    int number = -1;
    try {
        size_t used = 0;
        number = std::stoi(o.positional[0], &used);
        if (used != o.positional[0].size()) number = -1;
    } catch (const std::exception&) {
    }
    if (number < 0 || number > 255)
        throw InputError("command: " + o.positional[0] + " is not a command number (0-255)");
    Live live = OpenLive(o);
    const Json* c = live.wire->Command(number);
    if (c == nullptr || (*c)["transactions"].empty())
        throw InputError("the description has no command " + std::to_string(number));
    const Json& t = (*c)["transactions"][0];
    // FIELD=VALUE by variable name; "value" (or the selected parameter's name) for a value field.
    std::map<std::string, Json> values;
    // Each argument must contain "=" after at least one character; an empty value, as in "a=", is
    // accepted.
    std::vector<std::pair<std::string, std::string>> given;
    for (size_t i = 1; i < o.positional.size(); ++i) {
        const std::string& a = o.positional[i];
        const size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) throw InputError("command: expected FIELD=VALUE, not " + a);
        given.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
    // `array` is the array named by the last request field with element_of. Named fields other
    // than "value" are parsed first, so the index is known before the element is looked up. With
    // index 3 given, `element` becomes the array's element at 3. "value" is then parsed with that
    // element's type.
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

    auto device = Device::Open(TargetOf(o));
    // Commands up to kLastCommonCommand are sent whatever the device is. The request is encoded
    // before the device is opened, so bad input fails without any traffic.
    if (number > kLastCommonCommand)
        if (auto why = Misfit(*live.wire, device->identity())) {
            std::cerr << "ddhost command: command " << number << " is device-specific and " << *why << "\n";
            return kExitMismatch;
        }
    const comm::Frame f = device->Send(uint8_t(number), request);
    const bool error = IsError(f.responseCode);
    // An error response decodes nothing, and the command exits with failure.
    const auto reply = error ? Wire::Reply{} : live.wire->Decode(t, f.payload());
    if (o.json) {
        std::ostringstream text;
        JsonWriter w(text);
        w.beginObject();
        w.key("command").value(int64_t(number));
        w.key("response_code").value(int64_t(f.responseCode));
        w.key("device_status").value(int64_t(f.deviceStatus));
        w.key("fields").beginObject();
        for (const auto& [name, v] : reply.fields) {
            w.key(name);
            // Secret fields keep their key in the JSON output but their value is written as null.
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
            << "Response code: " << int(f.responseCode) << " (" << Meaning(c, f.responseCode) << ")\n"
            << "Device status: " << Status(f.deviceStatus) << "\n";
        for (const auto& [name, v] : reply.fields) {
            live.session->VarAttrs(name);
            out << "  " << Named(*live.session, name, o.lang) << ": "
                << ShowValue(*live.session, name, VariantOf(v), o.lang) << "\n";
        }
    }
    // A decoding problem is reported even when the exit code is success.
    if (!reply.problem.empty()) std::cerr << "ddhost command: " << reply.problem << "\n";
    return error ? kExitFailure : kExitOk;
}

// The file is written atomically, even when some reads failed. Failures then make the exit code a
// failure.
int UploadCommand(const Options& o, std::ostream& out, std::ostream& err) {
    if (!o.out) throw InputError("upload needs --out FILE");
    Live live = OpenLive(o);
    auto device = OpenFitting(o, *live.wire, err);
    if (!device) return kExitMismatch;
    const Upload u = UploadFrom(live, *device, err);
    WriteFileAtomically(*o.out, ConfigText(u.values));
    out << "Uploaded " << u.values.size() << " parameters from " << device->Describe() << " to " << *o.out << "\n";
    ReportFailures(u, err);
    return u.failures.empty() ? kExitOk : kExitFailure;
}

// Exactly two sources are allowed: two files, or one file and --device. Device values are uploaded
// with progress sent to a discarded stream. The exit code is failure whenever at least one
// parameter differs.
int CompareCommand(const Options& o, std::ostream& out) {
    const size_t files = o.positional.size();
    if (files + (o.device ? 1 : 0) != 2)
        throw InputError("compare needs two configuration files, or one and --device URL");
    Live live = OpenLive(o);
    std::vector<std::pair<std::string, Json>> a = FileValues(live, o.positional[0]), b;
    std::string nameB;
    if (o.device) {
        auto device = OpenFitting(o, *live.wire, std::cerr);
        if (!device) return kExitMismatch;
        std::ostringstream quiet;
        b = UploadFrom(live, *device, quiet).values;
        nameB = device->Describe();
    } else {
        b = FileValues(live, o.positional[1]);
        nameB = o.positional[1];
    }
    size_t differ = 0;
    for (const auto& [n, va, vb] : Differences(live, a, b)) {
        if (differ++ == 0) out << "Parameters that differ (" << o.positional[0] << " | " << nameB << "):\n";
        // Only names known as variables get attributes, labels and formatted values; other names
        // and their values are printed raw.
        if (live.session->IsVariable(n)) live.session->VarAttrs(n);
        const auto show = [&](const Json& v) {
            return v.is_null()                   ? std::string("(none)")
                   : live.session->IsVariable(n) ? ShowValue(*live.session, n, VariantOf(v), o.lang)
                                                 : v.dump();
        };
        out << "  " << (live.session->IsVariable(n) ? Named(*live.session, n, o.lang) : n) << ": " << show(va) << " | "
            << show(vb) << "\n";
    }
    if (differ == 0) out << "No parameter differs.\n";
    return differ == 0 ? kExitOk : kExitFailure;
}

// The file is loaded before the device is opened. A dry run still reads the device to find what
// differs, but writes nothing.
int DownloadCommand(const Options& o, std::ostream& out) {
    if (o.positional.empty()) throw InputError("download needs a configuration file");
    Live live = OpenLive(o);
    const auto wanted = FileValues(live, o.positional[0]);
    auto device = OpenFitting(o, *live.wire, std::cerr);
    if (!device) return kExitMismatch;
    std::vector<std::string> order;
    const auto table = AccessTable(*live.wire, order);
    const auto changes = Differing(live, *device, table, wanted);
    if (o.dryRun) {
        out << changes.size() << " parameter(s) would be written to " << device->Describe() << ":\n";
        for (const auto& [name, v] : changes) {
            live.session->VarAttrs(name);
            out << "  " << Named(*live.session, name, o.lang) << " = "
                << ShowValue(*live.session, name, VariantOf(v), o.lang) << "\n";
        }
        return kExitOk;
    }
    std::string stop;
    const size_t written = WriteParameters(live, *device, table, changes, stop);
    out << "Written " << written << " of " << changes.size() << " parameter(s) to " << device->Describe() << "\n";
    if (stop.empty()) return kExitOk;
    out << "Refused: " << stop << "\n";
    // The refused parameter is neither written nor "not tried". With 10 changes and a stop at the
    // fourth (written 3), 6 are not tried, at positions 4 to 9.
    out << "Not tried: " << (changes.size() - written - 1) << "\n";
    for (size_t i = written + 1; i < changes.size(); ++i) out << "  " << changes[i].first << "\n";
    std::cerr << "ddhost download: stopped: " << stop << "\n";
    return kExitFailure;
}

// State shared by all DeviceLink calls. `device` is null while disconnected, and the access table
// and its order are built once, in the constructor.
struct DeviceLink::State {
    Live live;
    Options options;
    std::unique_ptr<Device> device;
    std::map<std::string, Access> table;
    std::vector<std::string> order;
};

DeviceLink::DeviceLink(const Options& options) : s_(std::make_unique<State>()) {
    s_->options = options;
    s_->live = OpenLive(options);
    s_->table = AccessTable(*s_->live.wire, s_->order);
    // Some variables copy their entry texts from a code table's host object: every variable is
    // computed once, as a host does when it loads the description.
    s_->live.session->ComputeElements();
    for (const auto& name : ItemNames(*s_->live.session, kVariable)) {
        s_->live.session->Validity(name);
        s_->live.session->VarAttrs(name);
    }
}

DeviceLink::~DeviceLink() = default;

// True from a successful Connect until Lost, or until a failed transport reply in Read, Upload,
// Compare or Download.
bool DeviceLink::Connected() const { return s_->device != nullptr; }

// The old device is dropped first, so a failed open or a misfit leaves the link disconnected. A
// misfit throws DeviceMisfit carrying the device's description.
void DeviceLink::Connect() {
    s_->device.reset();
    auto device = Device::Open(TargetOf(s_->options));
    if (auto why = Misfit(*s_->live.wire, device->identity())) throw DeviceMisfit(device->Describe() + ": " + *why);
    s_->device = std::move(device);
}

void DeviceLink::Lost() { s_->device.reset(); }

// While disconnected, falls back to the --device text, or an empty string when there is none.
std::string DeviceLink::Describe() const {
    return s_->device ? s_->device->Describe() : s_->options.device.value_or("");
}

// Null JSON while disconnected.
nlohmann::ordered_json DeviceLink::Identity() const {
    return s_->device ? IdentityJson(s_->device->identity()) : nlohmann::ordered_json();
}

Session& DeviceLink::session() { return *s_->live.session; }

// The complement of what ReadDevice skips as dynamic. Validity is judged under the session's
// current values, which the last Upload or Compare set.
std::vector<std::string> DeviceLink::DynamicParameters() {
    std::vector<std::string> names;
    Session& session = *s_->live.session;
    for (const auto& name : s_->order) {
        session.VarAttrs(name);
        auto var = session.host().findAs<ref::VariableObj>(name, kVariable);
        if (var && var->classes && var->classes->Class(kDynamicClass) && !session.IsSecret(name) &&
            session.Validity(name) != 0)
            names.push_back(name);
    }
    return names;
}

// Names outside the access table, secret names and error responses are skipped without notice. The
// result keeps the order of `names` for the values that were decoded.
std::vector<std::pair<std::string, Variant>> DeviceLink::Read(const std::vector<std::string>& names) {
    if (!s_->device) throw DeviceUnreachable(Describe() + ": not connected");
    std::vector<std::pair<std::string, Variant>> values;
    const Wire& wire = *s_->live.wire;
    for (const auto& name : names) {
        auto it = s_->table.find(name);
        if (it == s_->table.end() || s_->live.session->IsSecret(name)) continue;
        const Access& a = it->second;
        const auto request = wire.Encode(*a.read, {{a.indexVariable, Json(a.index)}});
        // One try (the transport's own re-sends aside): a device that does not answer is lost,
        // and the next Connect starts a new session with it.
        auto reply = s_->device->TrySend(uint8_t(a.readCommand), request);
        if (!reply.ok()) {
            const std::string where = Describe();
            s_->device.reset();
            throw DeviceUnreachable(where + ": no answer to command " + std::to_string(a.readCommand) + " (" +
                                    reply.error().text() + ")");
        }
        const comm::Frame& f = reply.value();
        if (IsError(f.responseCode)) continue;
        for (const auto& [field, v] : wire.Decode(*a.read, f.payload()).fields)
            if (field == name) values.emplace_back(name, VariantOf(v));
    }
    return values;
}

// Progress text is discarded and only `step` reports it. Failures are appended to the caller's
// vector as text, without clearing it first. Losing the device disconnects the link before the
// exception is rethrown.
Config DeviceLink::Upload(const std::function<void(size_t, size_t)>& step, std::vector<std::string>& failures) {
    if (!s_->device) throw DeviceUnreachable(Describe() + ": not connected");
    std::ostringstream quiet;
    hostapp::Upload u;
    try {
        u = UploadFrom(s_->live, *s_->device, quiet, step);
    } catch (const DeviceUnreachable&) {
        s_->device.reset();
        throw;
    }
    for (const auto& f : u.failures)
        failures.push_back(f.variable + ": response code " + std::to_string(int(f.rc)) + " (" + f.meaning + ")");
    return ConfigOf(u.values);
}

// Uploads the device's values, which also applies them to the session. It then lists the
// parameters where `config` (here) and the device (there) differ. Each entry holds the name, its
// label and both values as text.
std::vector<DeviceLink::Difference> DeviceLink::Compare(const Config& config,
                                                        const std::function<void(size_t, size_t)>& step,
                                                        const std::string& lang) {
    if (!s_->device) throw DeviceUnreachable(Describe() + ": not connected");
    std::ostringstream quiet;
    hostapp::Upload u;
    try {
        u = UploadFrom(s_->live, *s_->device, quiet, step);
    } catch (const DeviceUnreachable&) {
        s_->device.reset();
        throw;
    }
    Session& session = *s_->live.session;
    std::vector<Difference> out;
    for (const auto& [n, here, there] : Differences(s_->live, JsonValues(config), u.values)) {
        const bool variable = session.IsVariable(n);
        if (variable) session.VarAttrs(n);
        const auto show = [&](const Json& v) {
            return v.is_null() ? std::string("(none)")
                   : variable  ? ShowValue(session, n, VariantOf(v), lang)
                               : v.dump();
        };
        out.push_back({n, variable ? Named(session, n, lang) : n, show(here), show(there)});
    }
    return out;
}

// `step(0, total)` announces the count before the first write. When nothing stops the writing,
// `written` equals `total` and `notTried` stays empty.
DeviceLink::Written DeviceLink::Download(const Config& config, const std::function<void(size_t, size_t)>& step) {
    if (!s_->device) throw DeviceUnreachable(Describe() + ": not connected");
    Written w;
    try {
        const auto changes = Differing(s_->live, *s_->device, s_->table, JsonValues(config));
        w.total = changes.size();
        if (step) step(0, w.total);
        w.written = WriteParameters(s_->live, *s_->device, s_->table, changes, w.stop, step);
        for (size_t i = w.written + 1; i < changes.size(); ++i) w.notTried.push_back(changes[i].first);
    } catch (const DeviceUnreachable&) {
        s_->device.reset();
        throw;
    }
    return w;
}

}  // namespace kvx::hostapp
