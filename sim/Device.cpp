// The simulated device's answers. Every command is served from its layout in the profile: the
// request's fields are read in wire order, written values are checked against the parameter's
// bounds, entries and access, kept (and saved before the reply), and the reply's fields are
// encoded from the values. Commands 0, 2, 6, 11 and 38 add their own rules on top.
#include "sim/Device.h"

#include <cmath>
#include <cstdio>

#include "comm/Encoding.h"

namespace kvx::sim {

namespace {

using comm::Frame;

// The variables the process moves, with how far (relative) and how slowly (seconds).
// clang-format off
constexpr struct {
    std::string_view variable;
    double swing;
    double periodS;
} kMeasured[] = {
    {"MEASVARMASSFLOW",    0.08,  90},
    {"MEASVARVOLFLOW",     0.08,  90},
    {"MEASVARDENSITY",     0.002, 300},
    {"MEASVARTEMPERATURE", 0.03,  600},
};
// clang-format on
constexpr std::string_view kTotalizer = "TOTSUM";
constexpr std::string_view kWriteProtect = "write_protect";
constexpr std::string_view kPollingAddress = "polling_address";
constexpr std::string_view kCurrentSimulation = "CURROUTPSIMMODE";

// The bytes a field takes: its variable's size (1 for constants and unknown sizes).
int SizeOf(const Parameter* p) {
    if (p == nullptr) return 1;
    switch (p->encoding) {
    case Encoding::Float: return 4;
    case Encoding::Double: return 8;
    case Encoding::Date: return 3;
    case Encoding::Packed: return p->size * 3 / 4;  // the size counts characters
    default: return p->size > 0 ? p->size : 1;
    }
}

bool Encode(const Parameter& p, const Value& v, std::span<uint8_t> out) {
    switch (p.encoding) {
    case Encoding::Float: return comm::putFloat(out, 0, static_cast<float>(v.number));
    case Encoding::Packed: {
        std::string text = v.text;
        if (text.size() > out.size() * 4 / 3) text.resize(out.size() * 4 / 3);
        return comm::packAscii(text, out).ok() || comm::packAscii("", out).ok();
    }
    case Encoding::Ascii:
        for (size_t i = 0; i < out.size(); ++i) out[i] = i < v.text.size() ? uint8_t(v.text[i]) : uint8_t(' ');
        return true;
    case Encoding::Date: {
        unsigned y = 2000, m = 1, d = 1;
        std::sscanf(v.text.c_str(), "%u-%u-%u", &y, &m, &d);
        return comm::putDate(out, 0, comm::Date{uint8_t(d), uint8_t(m), uint16_t(y)}).ok();
    }
    default: {
        if (out.size() > 4) return false;
        const double max = std::ldexp(1.0, int(8 * out.size()));
        double n = std::nearbyint(v.number);
        if (n < 0) n += max;  // two's complement for signed integers
        n = std::fmod(std::max(n, 0.0), max);
        return comm::putUnsigned(out, 0, out.size(), static_cast<uint32_t>(n));
    }
    }
}

std::optional<Value> Decode(const Parameter& p, std::span<const uint8_t> in) {
    Value v;
    switch (p.encoding) {
    case Encoding::Float: {
        auto f = comm::readFloat(in, 0);
        if (!f) return std::nullopt;
        v.number = *f;
        return v;
    }
    case Encoding::Packed: {
        auto text = comm::unpackAscii(in);
        if (!text.ok()) return std::nullopt;
        v.text = text.value();
        while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
        return v;
    }
    case Encoding::Ascii:
        v.text.assign(in.begin(), in.end());
        while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
        return v;
    case Encoding::Date: {
        auto d = comm::readDate(in, 0);
        if (!d.ok()) return std::nullopt;
        char text[16];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned(d.value().year), unsigned(d.value().month),
                      unsigned(d.value().day));
        v.text = text;
        return v;
    }
    default: {
        if (in.size() > 4) return std::nullopt;
        auto u = comm::readUnsigned(in, 0, in.size());
        if (!u) return std::nullopt;
        v.number = *u;
        if (p.encoding == Encoding::Int && in.size() < 8 && *u >= (1ull << (8 * in.size() - 1)))
            v.number -= std::ldexp(1.0, int(8 * in.size()));
        return v;
    }
    }
}

// Why a value may not be written to `p`, as a response code (0: it may).
uint8_t Check(const Parameter& p, const Value& v) {
    if (p.isText()) return kRcSuccess;
    // Bounds compare at the precision the value travels in.
    const bool single = p.encoding == Encoding::Float;
    auto below = [&](double bound) { return single ? float(v.number) < float(bound) : v.number < bound; };
    auto above = [&](double bound) { return single ? float(v.number) > float(bound) : v.number > bound; };
    if (p.min && below(*p.min)) return kRcTooSmall;
    if (p.max && above(*p.max)) return kRcTooLarge;
    if (!p.entries.empty() && p.encoding == Encoding::Enum) {
        bool entry = false;
        for (int64_t e : p.entries) entry = entry || double(e) == v.number;
        if (!entry) return kRcNotAnEntry;
    }
    if (p.encoding == Encoding::Float && !std::isfinite(v.number)) return kRcNotAnEntry;
    return kRcSuccess;
}

}  // namespace

Device::Device(Profile profile, DeviceOptions options)
    : profile_(std::move(profile)), options_(std::move(options)), random_(options_.seed) {
    for (const auto& [name, p] : profile_.variables) values_[name] = p.initial;
    if (!options_.stateFile.empty()) {
        LoadedState loaded = LoadState(options_.stateFile);
        damage_ = loaded.damage;
        keptAside_ = loaded.keptAside;
        if (loaded.state) {
            for (const auto& [name, v] : loaded.state->values)
                if (values_.contains(name)) values_[name] = v;
            configChanged_ = loaded.state->configChanged;
        } else {
            save();  // the file exists from the start, with the profile's values
        }
    }
    coldStart_ = options_.coldStart;
    deviceId_ = options_.deviceId.value_or(static_cast<uint32_t>(number("device_id"))) & 0xFFFFFF;
    expandedType_ = static_cast<uint16_t>((uint32_t(number("manufacturer_id")) & 0x3F) << 8 |
                                          (uint32_t(number("device_type")) & 0xFF));
    std::vector<Process::Quantity> quantities;
    for (const auto& m : kMeasured)
        if (profile_.variables.contains(std::string(m.variable)))
            quantities.push_back({m.variable, number(std::string(m.variable)), m.swing, m.periodS});
    process_ = Process(options_.seed, std::move(quantities), Process::Clock::now());
}

Value Device::value(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? Value{} : it->second;
}

double Device::number(const std::string& name) const { return value(name).number; }

bool Device::owns(const comm::Address& a) const {
    if (!a.isLong()) return a.pollingAddress() == static_cast<uint8_t>(number(std::string(kPollingAddress)));
    return a.sameDevice(comm::Address::unique(expandedType_, deviceId_));
}

void Device::save() {
    if (options_.stateFile.empty()) return;
    SaveState(options_.stateFile, StateFile{values_, configChanged_});
}

void Device::refreshProcess() {
    const auto now = Process::Clock::now();
    const auto& q = process_.quantities();
    for (size_t i = 0; i < q.size(); ++i) values_[std::string(q[i].variable)].number = process_.value(i, now);
    if (!q.empty() && values_.contains(std::string(kTotalizer)))
        values_[std::string(kTotalizer)].number += process_.integrate(0, now);
}

uint8_t Device::status() {
    uint8_t s = 0;
    if (configChanged_) s |= kStatusConfigChanged;
    if (coldStart_) s |= kStatusColdStart;
    coldStart_ = false;
    if (auto it = profile_.commands.find(48); it != profile_.commands.end() && !it->second.transactions.empty())
        for (const Field& f : it->second.transactions.front().reply)
            if (f.kind == Field::Kind::Variable && number(f.variable) != 0) s |= kStatusMoreStatus;
    if (number(std::string(kPollingAddress)) != 0 || number(std::string(kCurrentSimulation)) != 0)
        s |= kStatusCurrentFixed;
    return s;
}

comm::Answer Device::handle(const Frame& request, const comm::PeerInfo& peer) {
    std::lock_guard lock(mutex_);
    const bool broadcast = request.address.isLong() && request.address.isBroadcast();
    if (!owns(request.address) && !(broadcast && request.command == 11)) return std::nullopt;
    std::uniform_real_distribution<double> chance(0, 1);
    if (options_.dropProbability > 0 && chance(random_) < options_.dropProbability) {
        if (options_.log) options_.log("cmd " + std::to_string(request.command) + " dropped");
        return std::nullopt;
    }
    Outcome o;
    if (options_.busyProbability > 0 && chance(random_) < options_.busyProbability)
        o.rc = kRcBusy;
    else
        o = serve(request);
    if (o.silent) return std::nullopt;
    // Errors carry no data; success and warnings carry the reply's.
    const bool error = o.rc != kRcSuccess && o.rc != 8 && o.rc != 14 && o.rc != 30;
    Frame reply = Frame::reply(request, o.rc, status(), error ? std::span<const uint8_t>{} : o.data);
    if (broadcast) reply.address = comm::Address::unique(expandedType_, deviceId_, request.address.primaryMaster());
    if (options_.log) {
        char line[160];
        std::snprintf(line, sizeof line, "%s %s:%u cmd %u rc %u status 0x%02x data %u",
                      std::string(comm::describe(peer.protocol)).c_str(), peer.address.to_string().c_str(),
                      unsigned(peer.port), unsigned(request.command), unsigned(o.rc), unsigned(reply.deviceStatus),
                      unsigned(reply.dataLength));
        options_.log(line);
    }
    return comm::Answer(reply, options_.delay);
}

Device::Outcome Device::serve(const Frame& request) {
    auto it = profile_.commands.find(request.command);
    if (it == profile_.commands.end() || request.command == comm::kExpandedCommand)
        return {kRcNotImplemented, {}, false};
    return run(it->second, request.payload());
}

Device::Outcome Device::run(const Command& command, std::span<const uint8_t> data) {
    if (command.transactions.empty()) return {kRcNotImplemented, {}, false};
    // The transaction whose constants the request carries (180 and 181 choose by sub-index).
    const Transaction* tx = &command.transactions.front();
    for (const Transaction& t : command.transactions) {
        size_t at = 0;
        bool match = true;
        for (const Field& f : t.request) {
            const Parameter* p = f.kind == Field::Kind::Variable ? profile_.find(f.variable) : nullptr;
            if (f.kind == Field::Kind::Constant) match = match && at < data.size() && data[at] == uint8_t(f.constant);
            if (f.kind == Field::Kind::Element) break;
            at += static_cast<size_t>(SizeOf(p));
        }
        if (match) {
            tx = &t;
            break;
        }
    }

    // The request: index, selected parameter, written values.
    const Parameter* selected = nullptr;
    int64_t index = 0;
    int64_t subIndex = 0;
    std::vector<std::pair<const Parameter*, Value>> writes;
    size_t at = 0;
    uint8_t previousMask = 0;
    for (const Field& f : tx->request) {
        const Parameter* p = nullptr;
        if (f.kind == Field::Kind::Variable) p = profile_.find(f.variable);
        if (f.kind == Field::Kind::Element) {
            if (selected == nullptr) return {kRcInvalidSelection, {}, false};
            p = selected;
        }
        // Fields under masks share a byte until a mask overlaps.
        const bool sharesByte = f.mask != 0 && previousMask != 0 && (f.mask & previousMask) == 0 && at > 0;
        const size_t start = sharesByte ? at - 1 : at;
        const size_t size = f.mask != 0 ? 1 : static_cast<size_t>(SizeOf(p));
        if (start + size > data.size()) return {kRcTooFewBytes, {}, false};
        const auto bytes = data.subspan(start, size);
        at = start + size;
        previousMask = sharesByte ? uint8_t(previousMask | f.mask) : f.mask;
        if (f.kind == Field::Kind::Constant) {
            subIndex = bytes[0];
            continue;
        }
        if (f.index) {
            index = static_cast<int64_t>(comm::readUnsigned(bytes, 0, size).value_or(0));
            for (const Field& e : tx->request)
                if (e.kind == Field::Kind::Element) {
                    const auto& array = profile_.arrays.at(e.array);
                    auto found = array.find(index);
                    selected = found == array.end() ? nullptr : profile_.find(found->second);
                }
            for (const Field& e : tx->reply)
                if (selected == nullptr && e.kind == Field::Kind::Element) {
                    const auto& array = profile_.arrays.at(e.array);
                    auto found = array.find(index);
                    selected = found == array.end() ? nullptr : profile_.find(found->second);
                }
            // An index that names no parameter, or one not valid in this configuration.
            if (selected == nullptr || !selected->valid) return {kRcInvalidSelection, {}, false};
            continue;
        }
        if (f.info || p == nullptr) continue;
        std::optional<Value> v =
            f.mask != 0 ? std::optional<Value>(Value{double(comm::readBits(bytes[0], f.mask)), {}}) : Decode(*p, bytes);
        if (!v) return {kRcNotAnEntry, {}, false};
        writes.emplace_back(p, *v);
    }

    if (command.number == 11) {
        // Only the device with this tag answers.
        const Parameter* tag = profile_.find("tag");
        if (writes.empty() || tag == nullptr || writes.front().second.text != value("tag").text) return {0, {}, true};
        writes.clear();
    }
    if (command.number == 38) {
        configChanged_ = false;
        save();
    }
    if (!writes.empty()) {
        if (number(std::string(kWriteProtect)) == 1) return {kRcWriteProtected, {}, false};
        for (const auto& [p, v] : writes) {
            if (p->readOnly) return {kRcWriteProtected, {}, false};
            if (!p->valid) return {kRcInvalidSelection, {}, false};
            if (command.number == 6 && v.number > 15) return {kRcInvalidSelection, {}, false};
            if (const uint8_t rc = Check(*p, v); rc != kRcSuccess) return {rc, {}, false};
        }
        const auto before = values_;
        for (const auto& [p, v] : writes) values_[p->name] = v;
        configChanged_ = true;
        try {
            save();
        } catch (const std::exception& e) {
            values_ = before;
            if (options_.log) options_.log(e.what());
            return {kRcNotAnEntry, {}, false};
        }
    }

    refreshProcess();
    if (command.number == 2 && tx->reply.size() >= 2) {
        // Loop current and percent of range from the present value and range.
        const double lrv = number("LOWERRANGEVALDUMMY"), urv = number("UPPERRANGEVALDUMMY");
        const double pv = number(std::string(kMeasured[0].variable));
        const double percent = urv != lrv ? 100 * (pv - lrv) / (urv - lrv) : 0;
        const double current = std::clamp(4 + 16 * percent / 100, 3.8, 20.5);
        values_[tx->reply[0].variable].number = current;
        values_[tx->reply[1].variable].number = percent;
    }

    // The reply.
    Outcome o;
    previousMask = 0;
    for (const Field& f : tx->reply) {
        if (f.kind == Field::Kind::Constant) {
            o.data.push_back(static_cast<uint8_t>(f.constant));
            previousMask = 0;
            continue;
        }
        const Parameter* p = f.kind == Field::Kind::Element ? selected : profile_.find(f.variable);
        if (p == nullptr) return {kRcInvalidSelection, {}, false};
        Value v = f.kind == Field::Kind::Element ? value(p->name) : value(f.variable);
        if (f.index) v.number = double(index);
        if (f.info && !f.index && f.variable.find("SubIdx") != std::string::npos) v.number = double(subIndex);
        if (f.info && !f.index && selected != nullptr && !selected->unitVariables.empty())
            if (f.variable.find("unit") != std::string::npos) v.number = number(selected->unitVariables.front());
        if (f.kind == Field::Kind::Variable && f.variable == "device_id") v.number = deviceId_;
        if (f.mask != 0) {
            const bool sharesByte = previousMask != 0 && (f.mask & previousMask) == 0 && !o.data.empty();
            if (!sharesByte) o.data.push_back(0);
            o.data.back() = comm::putBits(o.data.back(), f.mask, uint8_t(v.number)).value_or(o.data.back());
            previousMask = sharesByte ? uint8_t(previousMask | f.mask) : f.mask;
            continue;
        }
        previousMask = 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(SizeOf(p)));
        Encode(*p, v, bytes);
        o.data.insert(o.data.end(), bytes.begin(), bytes.end());
    }
    if (o.data.size() > comm::kMaxReplyDataLength) o.data.resize(comm::kMaxReplyDataLength);
    return o;
}

}  // namespace kvx::sim
