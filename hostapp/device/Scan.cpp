// Finding the devices behind wires: command 0 at each polling address, the tag (command 20 from
// HART 6 on, else command 13), command 48 when a device says more status is available, and behind
// an I/O system (the protocol-bridge flag) its sub-devices from commands 74 and 84, each asked for
// command 0 (and 48) through command 77. Each wire is scanned by one thread, a transaction at a
// time; the wires in parallel up to the request's jobs.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "comm/SubDevice.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Health.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Profile.h"
#include "hostapp/device/Wire.h"
#include "hostapp/files/Json.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"

namespace kvx::hostapp {

namespace {

using comm::Frame;

// The bit of a device status byte that Complete tests to decide whether to send command 48.
constexpr uint8_t kMoreStatusAvailable = 0x10;
constexpr uint8_t kReadAdditionalStatus = 48;
// Command 13 is the fallback for the tag when command 20 is not sent (HART 5), is not answered, or
// gives an empty tag.
constexpr uint8_t kReadTag = 13;
constexpr uint8_t kReadLongTag = 20;

// One device found.
struct FoundDevice {
    // Exactly one of poll and path is set: Scan sets poll for a device on the wire, SubDevices
    // sets path. PathOf and ScanDevices dereference poll whenever path is empty.
    std::optional<uint8_t> poll;              // polled on the wire itself
    std::optional<comm::SubDevicePath> path;  // behind an I/O system
    comm::Identity identity;
    std::string tag;
    // True when Misfit finds nothing against the wire's profile. It also selects whose status
    // meaning judges the health.
    bool matches = false;
    // Stays Good when the device reports a zero status and no additional status.
    Ne107 category = Ne107::Good;
};

// One wire's scan: whether it was reached (why not), what it holds, its transactions.
struct WireScan {
    // False only when opening the wire threw; why then holds the exception's text and nothing was
    // sent.
    bool reached = false;
    std::string why;
    std::vector<FoundDevice> devices;
    // Counts every request sent, answered or not, including those to sub-devices.
    size_t transactions = 0;
    bool stopped = false;
};

// Response codes 0 and 8 both count as an answer. Any other code, a failed transaction or a
// communication error makes the caller skip that device or that step.
bool Answered(const comm::Transaction& t) {
    return t.ok() && !t->isCommError() && (t->responseCode == 0 || t->responseCode == 8);
}

// Only trailing spaces and NULs go, so "PT-101  \0" becomes "PT-101". Leading spaces stay.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The URL that reaches a sub-device: /CARD/CHANNEL after a HART-IP address, card= and channel=
// in a serial line's query.
std::string SubDeviceUrl(const std::string& url, comm::SubDevicePath path) {
    const std::string card = std::to_string(path.card), channel = std::to_string(path.channel);
    if (url.starts_with("serial:"))
        return url + (url.find('?') == std::string::npos ? "?" : "&") + "card=" + card + "&channel=" + channel;
    return (url.ends_with("/") ? url.substr(0, url.size() - 1) : url) + "/" + card + "/" + channel;
}

// HART 5: manufacturer and device type in bytes 1 and 2; HART 6 and 7: the expanded device type,
// HART 7 with the 16-bit manufacturer code.
nlohmann::ordered_json ManufacturerOf(const comm::Identity& id) {
    // Without responsePreambles the manufacturer is the high byte of expandedDeviceType, e.g.
    // 0x2605 gives 0x26 (38). Otherwise it is manufacturerCode, or null when that is absent, which
    // the line output shows as "?".
    if (!id.responsePreambles) return id.expandedDeviceType >> 8;
    return id.manufacturerCode ? nlohmann::ordered_json(*id.manufacturerCode) : nlohmann::ordered_json(nullptr);
}
unsigned DeviceTypeOf(const comm::Identity& id) {
    return id.responsePreambles ? id.expandedDeviceType : id.deviceType();
}

// Scan and everything it calls are const, so one Scanner serves all threads of ScanWires. Each
// wire's results live only in the WireScan that Scan returns.
class Scanner {
public:
    // `described` gives the description's status meaning (read from the component at its first call).
    Scanner(const ScanRequest& request, const Wire& wire, std::function<const StatusMeaning&()> described,
            const StatusMeaning& standard)
        : r_(request), wire_(wire), described_(std::move(described)), standard_(standard) {}

    // Polls every address from firstPoll to lastPoll inclusive and checks for cancellation before
    // each one. An I/O system's sub-devices are scanned on the same transport before the next poll
    // address.
    WireScan Scan(const DeviceTarget& target) const {
        WireScan s;
        std::shared_ptr<comm::Capture> capture;
        std::shared_ptr<comm::Transport> t;
        try {
            t = Device::OpenWire(target, capture);
        } catch (const std::exception& e) {
            s.why = e.what();
            return s;
        }
        s.reached = true;
        for (unsigned poll = r_.firstPoll; poll <= r_.lastPoll; ++poll) {
            if (Stopped()) {
                s.stopped = true;
                break;
            }
            // Command 0 to the polling address. The transaction is counted even when nothing
            // answers.
            auto reply = t->transact(Frame::request(comm::Address::polling(uint8_t(poll)), 0));
            ++s.transactions;
            if (!Answered(reply)) continue;
            auto id = comm::decodeIdentity(reply->payload());
            // An answer whose payload does not decode as an identity is skipped like silence.
            if (!id) continue;
            FoundDevice f;
            f.poll = uint8_t(poll);
            f.identity = *id;
            Complete(*t, f, reply->deviceStatus, true, s.transactions);
            s.devices.push_back(f);
            // Only a device flagged as a protocol bridge is asked for sub-devices.
            if ((id->flags & comm::kFlagProtocolBridge) != 0) SubDevices(t, *id, s);
        }
        return s;
    }

private:
    // A null cancel means the scan never stops early.
    bool Stopped() const { return r_.cancel != nullptr && r_.cancel->requested.load(); }

    // The tag (when `readTag`), the fit and the health of a device that answered command 0 with
    // `status`.
    void Complete(comm::Transport& t, FoundDevice& f, uint8_t status, bool readTag, size_t& transactions) const {
        const comm::Identity& id = f.identity;
        const comm::Address address = id.uniqueAddress();
        // Command 20 is used from universal revision 6 on. Sub-devices pass readTag false because
        // command 84 already gave their long tag.
        if (readTag && id.universalRevision >= 6) {
            auto reply = t.transact(Frame::request(address, kReadLongTag));
            ++transactions;
            if (Answered(reply) && reply->dataLength >= comm::kLongTagSize)
                f.tag = Trimmed(std::string(reinterpret_cast<const char*>(reply->data.data()), comm::kLongTagSize));
        }
        if (readTag && f.tag.empty()) {
            auto reply = t.transact(Frame::request(address, kReadTag));
            ++transactions;
            // The first 6 data bytes carry the tag in packed ASCII.
            if (Answered(reply) && reply->dataLength >= 6)
                if (auto text = comm::unpackAscii(reply->payload().first(6))) f.tag = Trimmed(*text);
        }
        f.matches = !Misfit(wire_, id).has_value();
        std::span<const uint8_t> additional;
        std::optional<comm::Transaction> more;
        // When command 48 answers, its device status replaces the one from command 0 and its
        // payload becomes the additional status. Otherwise the first status stands with no
        // additional bytes.
        if ((status & kMoreStatusAvailable) != 0) {
            more = t.transact(Frame::request(address, kReadAdditionalStatus));
            ++transactions;
            if (Answered(*more)) {
                status = (*more)->deviceStatus;
                additional = (*more)->payload();
            }
        }
        // A device that reports nothing is good whatever its bits mean: the description's texts are
        // read only for a device that reports something.
        if (status == 0 && additional.empty()) return;
        // A fitting device is judged by the description's meaning, which the first such call
        // across all threads reads. Any other device is judged by the standard meaning.
        const StatusMeaning& meaning = f.matches ? described_() : standard_;
        f.category = AssessHealth(meaning, status, additional, id.universalRevision, r_.session.lang).category;
    }

    // The sub-devices of the I/O system `bridge` on `wire`: its count from command 74, each from
    // command 84, then command 0 to it through command 77.
    void SubDevices(const std::shared_ptr<comm::Transport>& wire, const comm::Identity& bridge, WireScan& s) const {
        const comm::Address at = bridge.uniqueAddress();
        auto caps = wire->transact(Frame::request(at, comm::kCommandIoCapabilities));
        ++s.transactions;
        if (!Answered(caps)) return;
        auto capabilities = comm::decodeIoCapabilities(caps->payload());
        if (!capabilities) return;
        // Index 0 is never asked, so with a count of 4 the indices 1, 2 and 3 are sent, and a
        // count of 1 sends no command 84.
        for (uint16_t index = 1; index < capabilities->devices; ++index) {
            if (Stopped()) {
                s.stopped = true;
                return;
            }
            // The index goes big-endian in two bytes: 258 becomes {0x01, 0x02}.
            const uint8_t request[] = {uint8_t(index >> 8), uint8_t(index)};
            auto reply = wire->transact(Frame::request(at, comm::kCommandSubDeviceIdentity, request));
            ++s.transactions;
            if (!Answered(reply)) continue;
            auto summary = comm::decodeSubDeviceSummary(reply->payload());
            if (!summary) continue;
            // Routes each request through command 77 on the bridge's wire to the card and channel
            // the summary names.
            comm::SubDeviceTransport sub(wire, at, summary->path);
            // Command 0 goes to the sub-device's unique address from the summary, not to a polling
            // address.
            auto identity = sub.transact(Frame::request(summary->uniqueAddress(), 0));
            ++s.transactions;
            if (!Answered(identity)) continue;
            auto id = comm::decodeIdentity(identity->payload());
            if (!id) continue;
            FoundDevice f;
            f.path = summary->path;
            f.identity = *id;
            f.tag = summary->longTag;
            Complete(sub, f, identity->deviceStatus, false, s.transactions);
            s.devices.push_back(f);
        }
    }

    // Held by reference, so the request and the standard meaning must outlive the Scanner, as they
    // do in ScanWires.
    const ScanRequest& r_;
    const Wire& wire_;
    std::function<const StatusMeaning&()> described_;
    const StatusMeaning& standard_;
};

// "hartip://H:P --poll 1" or "hartip://H:P/0/1".
std::string PathOf(const std::string& url, const FoundDevice& f) {
    return f.path ? SubDeviceUrl(url, *f.path) : url + " --poll " + std::to_string(*f.poll);
}

// Writes one line per device. The NE 107 letter is left out when Ne107Letter gives none.
void WriteLine(std::ostream& out, const std::string& url, const FoundDevice& f, const std::string& lang) {
    const comm::Identity& id = f.identity;
    const auto manufacturer = ManufacturerOf(id);
    const std::string_view letter = Ne107Letter(f.category);
    out << PathOf(url, f) << ": manufacturer " << (manufacturer.is_null() ? "?" : manufacturer.dump())
        << ", device type " << DeviceTypeOf(id) << ", HART " << unsigned(id.universalRevision) << " revision "
        << unsigned(id.deviceRevision) << ", device id " << id.deviceId << " ("
        << LongAddressText(id.uniqueAddress(false)) << "), tag " << (f.tag.empty() ? "(none)" : f.tag) << ", "
        << (f.matches ? "fits" : "does not fit") << ", " << (letter.empty() ? "" : std::string(letter) + " ")
        << Ne107Name(f.category, lang) << "\n";
}

// poll_address is null for a sub-device, and card and channel are null for a device on the wire.
// url is always the wire's own URL.
nlohmann::ordered_json JsonOf(const std::string& url, const FoundDevice& f) {
    const comm::Identity& id = f.identity;
    nlohmann::ordered_json j;
    j["url"] = url;
    j["poll_address"] = f.poll ? nlohmann::ordered_json(*f.poll) : nlohmann::ordered_json(nullptr);
    j["card"] = f.path ? nlohmann::ordered_json(f.path->card) : nlohmann::ordered_json(nullptr);
    j["channel"] = f.path ? nlohmann::ordered_json(f.path->channel) : nlohmann::ordered_json(nullptr);
    j["manufacturer_id"] = ManufacturerOf(id);
    j["device_type"] = DeviceTypeOf(id);
    j["universal_revision"] = id.universalRevision;
    j["transmitter_revision"] = id.deviceRevision;
    j["device_id"] = id.deviceId;
    j["long_address"] = LongAddressText(id.uniqueAddress(false));
    j["tag"] = f.tag;
    j["matches"] = f.matches;
    j["category"] = Ne107Key(f.category);
    return j;
}

// Each wire of the request scanned, up to its jobs at once.
std::vector<WireScan> ScanWires(const ScanRequest& r, Session& session, const Wire& wire) {
    // Several threads may need the description's status meaning. call_once reads it at most once,
    // and other callers wait until it is set.
    std::once_flag once;
    std::optional<StatusMeaning> described;
    const auto describedStatus = [&]() -> const StatusMeaning& {
        std::call_once(once, [&] { described = DescribedStatus(session, r.session.lang); });
        return *described;
    };
    const StatusMeaning standard = StandardStatus(r.session.lang);
    const Scanner scanner(r, wire, describedStatus, standard);

    std::vector<WireScan> scans(r.wires.size());
    std::atomic<size_t> next{0};
    // Each thread takes the next unclaimed wire index from the atomic counter, so each scans[i] is
    // written by exactly one thread.
    const auto work = [&] {
        for (size_t i; (i = next++) < r.wires.size();) scans[i] = scanner.Scan(r.wires[i]);
    };
    // jobs is clamped between 1 and the number of wires: with jobs 8 and 3 wires, 3 threads run (2
    // jthreads plus the calling thread). jobs 0 gives 1.
    const size_t threads = std::clamp<size_t>(r.jobs, 1, std::max<size_t>(1, r.wires.size()));
    {
        CancelWatch watch(r.cancel);
        std::vector<std::jthread> pool;
        for (size_t k = 1; k < threads; ++k) pool.emplace_back(work);
        work();
    }
    return scans;
}

}  // namespace

Outcome Scan(const ScanRequest& r, std::ostream& out, const Notice& notice) {
    Config config;
    const std::unique_ptr<Session> session = OpenSession(r.session, config);
    // The wire is described by the profile of a session opened under the request's configuration.
    const Wire wire(ProfileJson(*session, config));
    return Scan(r, *session, wire, out, notice);
}

// Unreachable is kept only while the outcome is still Done, while a stopped wire sets Stopped over
// anything earlier. With JSON, every wire's devices go out as one array at the end, with invalid
// UTF-8 replaced rather than thrown.
Outcome Scan(const ScanRequest& r, Session& session, const Wire& wire, std::ostream& out, const Notice& notice) {
    const std::vector<WireScan> scans = ScanWires(r, session, wire);
    Outcome outcome = Outcome::Done;
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (size_t i = 0; i < scans.size(); ++i) {
        const std::string& url = r.wires[i].url;
        const WireScan& s = scans[i];
        if (!s.reached) {
            notice(s.why);
            if (outcome == Outcome::Done) outcome = Outcome::Unreachable;
            continue;
        }
        for (const FoundDevice& f : s.devices) {
            if (r.json)
                all.push_back(JsonOf(url, f));
            else
                WriteLine(out, url, f, r.session.lang);
        }
        notice(url + ": " + std::to_string(s.devices.size()) + (s.devices.size() == 1 ? " device" : " devices") + " (" +
               std::to_string(s.transactions) + " transactions)" + (s.stopped ? ", stopped early" : ""));
        if (s.stopped) outcome = Outcome::Stopped;
    }
    if (r.json) out << all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return outcome;
}

ScanFound ScanFitting(const ScanRequest& r) {
    Config config;
    const std::unique_ptr<Session> session = OpenSession(r.session, config);
    const Wire wire(ProfileJson(*session, config));
    ScanFound found = ScanDevices(r, *session, wire);
    // Only devices that fit the profile remain. Unreached wires and the stopped flag are kept as
    // they were.
    std::erase_if(found.devices, [](const ScanFound::Found& f) { return !f.matches; });
    return found;
}

ScanFound ScanDevices(const ScanRequest& r, Session& session, const Wire& wire) {
    const std::vector<WireScan> scans = ScanWires(r, session, wire);
    ScanFound found;
    for (size_t i = 0; i < scans.size(); ++i) {
        const DeviceTarget& on = r.wires[i];
        const WireScan& s = scans[i];
        if (!s.reached) found.unreached.push_back({on.url, s.why});
        found.stopped = found.stopped || s.stopped;
        for (const FoundDevice& f : s.devices) {
            // The target copies the wire's settings. A sub-device gets its path in the URL, and a
            // device on the wire gets its poll address.
            DeviceTarget t = on;
            if (f.path)
                t.url = SubDeviceUrl(on.url, *f.path);
            else
                t.poll = *f.poll;
            found.devices.push_back({std::move(t), PathOf(on.url, f), f.matches, JsonOf(on.url, f)});
        }
    }
    return found;
}

DeviceTarget ScanWire(const std::string& url, std::optional<unsigned> timeoutMs, std::optional<std::string> psk) {
    DeviceTarget t;
    t.url = url;
    // Without a timeout given, 300 ms is used, with one retry.
    t.timeoutMs = timeoutMs.value_or(300);
    t.retries = 1;
    t.psk = std::move(psk);
    return t;
}

}  // namespace kvx::hostapp
