// The simulated device's answers. Every command is served from its layout in the profile: the
// request's fields are read in wire order, written values are checked against the parameter's
// bounds, entries and access, kept (and saved before the reply), and the reply's fields are
// encoded from the values. Device::makeRoutes holds the table of command numbers to handlers, made
// once at start: a read or a write by the command's layout, and handlers of their own for commands
// 6, 11 and 38; commands 0 and 2 report the device id and the loop current the device keeps.
#include "sim/Device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "profile/Codec.h"

namespace kvx::sim {

namespace {

using comm::Frame;
using profile::FieldSize;

// The variables the process moves, with how far (relative) and how slowly (seconds), and the
// text by which the current output's assignment entries name each, and its unit variable.
// clang-format off
constexpr struct {
    std::string_view variable;
    double swing;
    double periodS;
    std::string_view assignedAs;
    std::string_view unit;
} kMeasured[] = {
    {"MEASVARMASSFLOW",    0.08,  90,  "MASS FLOW",   "SYSUNITMASSFLOW"},
    {"MEASVARVOLFLOW",     0.08,  90,  "VOLUME FLOW", "SYSUNITVOLFLOW"},
    {"MEASVARDENSITY",     0.002, 300, "DENSITY",     "SYSUNITDENSITY"},
    {"MEASVARTEMPERATURE", 0.03,  600, "TEMPERATURE", "SYSUNITTEMPERATURE"},
};
// clang-format on

// The first current output's parameters. The 4 mA value exists for some assignments only (the
// profile marks it valid or not); where it does not, the range starts at 0.
constexpr struct {
    std::string_view assign, value4mA, value20mA, actualCurrent, trimSelection, trimValue, simulation, simulatedValue;
} kCurrentOutput = {"CURROUTPASSIGN", "CURROUTPASSIGNEDVAL04MA", "CURROUTPASSIGNEDVAL20MA", "CURROUTPNOMINALCURR",
                    "CURROUTPADJSEL", "CURROUTPADJVAL",          "CURROUTPSIMMODE",         "CURROUTPSIMVAL"};
constexpr double kMinCurrent = 3.8, kMaxCurrent = 20.5;

// Values that exist while a selection is on, whatever the profile's configuration said: the trim
// value while a trim point is selected, the simulated current while simulation is on.
// clang-format off
constexpr struct {
    std::string_view value, selection;
} kSelectedValues[] = {
    {kCurrentOutput.trimValue,      kCurrentOutput.trimSelection},
    {kCurrentOutput.simulatedValue, kCurrentOutput.simulation},
};
// clang-format on

// Access: writing the code sets the level. The customer's code is the private code's value; the
// others are this simulator's own. Levels are named by their entry texts in the profile; any
// other code locks.
constexpr std::string_view kAccessCode = "HMIACCESSCODE";
constexpr std::string_view kAccessLevel = "HMISTATELOCKING";
constexpr std::string_view kPrivateCode = "HMIPRIVATECODE";
constexpr std::string_view kLocked = "LOCKED";
// clang-format off
// The levels an access code selects; the codes themselves are settings (DeviceOptions).
constexpr std::string_view kCustomerLevel = "ACCESS CUSTOMER";
constexpr std::string_view kServiceLevel = "ACCESS SERVICE";
constexpr std::string_view kAdministratorLevel = "ACCESS ADMINISTR";

// Units as an SI unit = factor × value + offset, by the leading text of a unit entry ("kg" in
// "kg/h", "°F" in "°F (FAHRENHEIT)") and of the part after the slash ("h"). Texts not listed are
// not converted; only units without a slash may have an offset (temperatures).
constexpr struct {
    std::string_view text;
    std::string_view quantity;
    double factor;
    double offset = 0;
} kUnitFactors[] = {
    {"°C",      "temperature", 1,         273.15},
    {"K",       "temperature", 1},
    {"°F",      "temperature", 5.0 / 9,   459.67 * 5.0 / 9},
    {"R",       "temperature", 5.0 / 9},
    {"g",       "mass",   1e-3},
    {"kg",      "mass",   1},
    {"t",       "mass",   1e3},
    {"oz",      "mass",   0.028349523125},
    {"lb",      "mass",   0.45359237},
    {"ton",     "mass",   907.18474},
    {"cm³",     "volume", 1e-6},
    {"cc",      "volume", 1e-6},
    {"ml",      "volume", 1e-6},
    {"dm³",     "volume", 1e-3},
    {"l",       "volume", 1e-3},
    {"hl",      "volume", 0.1},
    {"m³",      "volume", 1},
    {"ft³",     "volume", 0.028316846592},
    {"US gal",  "volume", 0.003785411784},
    {"imp.gal", "volume", 0.00454609},
    {"s",       "time",   1},
    {"m",       "time",   60},
    {"h",       "time",   3600},
    {"d",       "time",   86400},
};
// clang-format on

struct Unit {
    std::string quantity;
    double factor = 0;
    double offset = 0;
};

std::optional<Unit> UnitPart(std::string_view text) {
    for (const auto& u : kUnitFactors)
        if (text == u.text) return Unit{std::string(u.quantity), u.factor, u.offset};
    return std::nullopt;
}

// "kg/h" -> mass/time, 1/3600; "oz/s (US)" -> mass/time; "kg" -> mass. A qualifier after a space
// that follows the unit is left out.
std::optional<Unit> UnitOf(std::string_view text) {
    const size_t slash = text.find('/');
    std::string_view top = text.substr(0, slash);
    if (const size_t qualifier = top.find(" ("); qualifier != std::string_view::npos) top = top.substr(0, qualifier);
    auto a = UnitPart(top);
    if (!a || slash == std::string_view::npos) return a;
    if (a->offset != 0) return std::nullopt;
    std::string_view bottom = text.substr(slash + 1);
    std::optional<Unit> b = UnitPart(bottom);
    if (!b) b = UnitPart(bottom.substr(0, bottom.find(' ')));
    if (!b) return std::nullopt;
    return Unit{a->quantity + "/" + b->quantity, a->factor / b->factor};
}

// What takes a value from unit entry `from` to `to` of unit variable `u`: value × scale + offset
// (nullopt: not convertible).
std::optional<Affine> Conversion(const Parameter& u, double from, double to) {
    auto a = u.labels.find(int64_t(from)), b = u.labels.find(int64_t(to));
    if (a == u.labels.end() || b == u.labels.end()) return std::nullopt;
    auto ua = UnitOf(a->second), ub = UnitOf(b->second);
    if (!ua || !ub || ua->quantity != ub->quantity) return std::nullopt;
    return Affine{ua->factor / ub->factor, (ua->offset - ub->offset) / ub->factor};
}

// The entry of `p` whose text is `label`.
std::optional<double> EntryNamed(const Parameter* p, std::string_view label) {
    if (p != nullptr)
        for (const auto& [value, text] : p->labels)
            if (text == label) return double(value);
    return std::nullopt;
}

// The milliamps a trim entry names ("4 mA" -> 4); nullopt for "OFF".
std::optional<double> Milliamps(const std::string& text) {
    double mA = 0;
    if (std::sscanf(text.c_str(), "%lf mA", &mA) == 1) return mA;
    return std::nullopt;
}

uint32_t DefaultDeviceId(uint64_t seed) {
    // splitmix64: neighbouring seeds give unrelated ids; never 0.
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>(z % 0xFFFFFF) + 1;
}

constexpr std::string_view kTotalizer = "TOTSUM";
constexpr std::string_view kWriteProtect = "write_protect";
constexpr std::string_view kPollingAddress = "polling_address";
constexpr std::string_view kTag = "tag";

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

// What the device answers when a value or flag cannot be saved: a device-specific command error
// (6), unless the command's description gives 6 a meaning of its own (the parameter-access
// commands: a data-entry error); then busy (32): the device could not take it now.
uint8_t StoreFailed(const Command& command) {
    constexpr int kDataEntryError = 3;
    for (const auto& rc : command.responseCodes)
        if (rc.code == kRcDeviceError && rc.type == kDataEntryError) return kRcBusy;
    return kRcDeviceError;
}

}  // namespace

Device::Device(Profile profile, DeviceOptions options)
    : profile_(std::move(profile)), options_(std::move(options)), random_(options_.seed) {
    for (const auto& [name, p] : profile_.variables) values_[name] = p.initial;
    bool keptState = false;
    if (!options_.stateFile.empty()) {
        LoadedState loaded = LoadState(options_.stateFile, profile_);
        damage_ = loaded.damage;
        keptAside_ = loaded.keptAside;
        if (loaded.state) {
            for (const auto& [name, v] : loaded.state->values)
                if (values_.contains(name)) values_[name] = v;
            configChanged_[0] = configChanged_[1] = loaded.state->configChanged;
            configChanges_ = loaded.state->configChanges;
            auditLog_ = loaded.state->auditLog;
            keptState = true;
        }
    }
    if (!keptState)
        for (const auto& [name, v] : options_.startValues)
            if (values_.contains(name)) values_[name] = v;
    if (!options_.stateFile.empty() && !keptState) save();  // the file exists from the start
    coldStart_[0] = coldStart_[1] = options_.coldStart;
    // The profile's id unless it is 0 (no id given), then one derived from the seed.
    const auto profileId = static_cast<uint32_t>(number("device_id")) & 0xFFFFFF;
    deviceId_ = options_.deviceId.value_or(profileId != 0 ? profileId : DefaultDeviceId(options_.seed)) & 0xFFFFFF;
    expandedType_ = static_cast<uint16_t>((uint32_t(number("manufacturer_id")) & 0x3F) << 8 |
                                          (uint32_t(number("device_type")) & 0xFF));
    std::vector<Process::Quantity> quantities;
    for (const auto& m : kMeasured)
        if (profile_.variables.contains(std::string(m.variable)))
            quantities.push_back({m.variable, number(m.variable), options_.steady ? 0 : m.swing, m.periodS});
    process_ = Process(options_.seed, std::move(quantities), Process::Clock::now());
    makePlans();
    makeRoutes();
}

Device::Held Device::held(std::string_view name) {
    auto value = values_.find(name);
    auto parameter = profile_.variables.find(std::string(name));
    return {parameter == profile_.variables.end() ? nullptr : &parameter->second,
            value == values_.end() ? nullptr : &value->second};
}

void Device::makePlans() {
    // Every request is served from these: names are looked up once, here, not per request. The
    // values stay where they are (values_ only ever gains entries).
    for (const auto& [array, entries] : profile_.arrays) {
        auto& elements = elements_[array];
        for (const auto& [index, name] : entries) elements.emplace(index, held(name));
    }
    auto slots = [this](const std::vector<Field>& fields) {
        std::vector<Slot> out;
        for (const Field& f : fields) {
            Slot s{&f};
            if (f.kind == Field::Kind::Variable) s.held = held(f.variable);
            if (f.kind == Field::Kind::Element) {
                auto array = elements_.find(f.array);
                if (array != elements_.end()) s.elements = &array->second;
            }
            if (f.info && !f.index && f.variable.find("SubIdx") != std::string::npos)
                s.role = Slot::Role::SubIndex;
            else if (f.info && !f.index && f.variable.find("unit") != std::string::npos)
                s.role = Slot::Role::Unit;
            else if (f.kind == Field::Kind::Variable && f.variable == "device_id")
                s.role = Slot::Role::DeviceId;
            out.push_back(s);
        }
        return out;
    };
    for (const auto& [number, command] : profile_.commands) {
        auto& plans = plans_[number];
        for (const Transaction& t : command.transactions) plans.push_back({&t, slots(t.request), slots(t.reply)});
    }
    if (auto it = plans_.find(48); it != plans_.end() && !it->second.empty())
        for (const Slot& s : it->second.front().reply) {
            if (s.field->kind != Field::Kind::Variable || s.held.value == nullptr) continue;
            moreStatus_.push_back(s.held.value);
            int64_t hardware = 0;
            for (const auto& [bit, classes] : s.held.parameter->statusClasses)
                if (std::find(classes.begin(), classes.end(), kHardwareClass) != classes.end()) hardware |= bit;
            if (hardware != 0) hardwareBits_.emplace_back(s.held.value, hardware);
        }
    extendedInReply_ = number("universal_revision") >= 6;
    pollingAddress_ = held(kPollingAddress).value;
    tag_ = held(kTag);
    currentSimulation_ = held(kCurrentOutput.simulation).value;
    trimSelection_ = held(kCurrentOutput.trimSelection).value;
    assign_ = profile_.find(std::string(kCurrentOutput.assign));
    trimParameter_ = profile_.find(std::string(kCurrentOutput.trimSelection));
    lowerRange_ = held(kCurrentOutput.value4mA);
    upperRange_ = held(kCurrentOutput.value20mA);
    simulatedCurrent_ = held(kCurrentOutput.simulatedValue);
    // Command 2 reports the loop current and percent of range; the output's actual current is the
    // loop current too.
    if (auto it = plans_.find(2); it != plans_.end() && !it->second.empty()) {
        const auto& reply = it->second.front().reply;
        if (reply.size() >= 2 && reply[0].held.value != nullptr && reply[1].held.value != nullptr) {
            currentOut_.push_back(reply[0].held.value);
            percentOut_.push_back(reply[1].held.value);
        }
    }
    if (Value* actual = held(kCurrentOutput.actualCurrent).value) currentOut_.push_back(actual);
    for (const auto& q : process_.quantities()) measured_.push_back(&values_[std::string(q.variable)]);
    reportScale_.assign(measured_.size(), Affine{});
    totalizer_ = held(kTotalizer).value;
}

Value Device::value(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? Value{} : it->second;
}

double Device::number(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? 0 : it->second.number;
}

namespace {

double NumberOf(const Value* v) { return v == nullptr ? 0 : v->number; }

}  // namespace

comm::Identity Device::identity() {
    std::lock_guard lock(mutex_);
    const Frame request = Frame::request(comm::Address::unique(expandedType_, deviceId_), 0);
    serve(request);
    auto id = comm::decodeIdentity(reply_);
    return id ? *id : comm::Identity{};
}

std::string Device::tag() const {
    std::lock_guard lock(mutex_);
    return tag_.value == nullptr ? std::string() : tag_.value->text;
}

uint8_t Device::pollingAddress() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint8_t>(NumberOf(pollingAddress_));
}

bool Device::owns(const comm::Address& a) const {
    std::lock_guard lock(mutex_);
    return ownsLocked(a);
}

bool Device::ownsLocked(const comm::Address& a) const {
    if (!a.isLong()) return a.pollingAddress() == static_cast<uint8_t>(NumberOf(pollingAddress_));
    return a.sameDevice(comm::Address::unique(expandedType_, deviceId_));
}

void Device::save() {
    if (options_.stateFile.empty()) return;
    SaveState(
        options_.stateFile,
        StateFile{{values_.begin(), values_.end()}, configChanged_[0] || configChanged_[1], configChanges_, auditLog_},
        profile_);
}

void Device::refreshProcess() {
    const auto now = Process::Clock::now();
    // The process runs in the start units; values are reported in the units set now.
    for (size_t i = 0; i < measured_.size(); ++i) measured_[i]->number = reportScale_[i].apply(process_.value(i, now));
    if (!measured_.empty() && totalizer_ != nullptr) totalizer_->number += process_.integrate(0, now);
}

uint8_t Device::status(bool primary) {
    uint8_t s = forcedStatus_;
    if (configChanged_[primary]) s |= kStatusConfigChanged;
    if (coldStart_[primary]) s |= kStatusColdStart;
    coldStart_[primary] = false;
    // A real device's rule: more status while any byte of command 48 is set, a malfunction while
    // a bit of the hardware class is.
    for (const Value* v : moreStatus_)
        if (v->number != 0) s |= kStatusMoreStatus;
    if (extendedInReply_ && extendedStatus_ != 0) s |= kStatusMoreStatus;
    for (const auto& [v, hardware] : hardwareBits_)
        if ((int64_t(v->number) & hardware) != 0) s |= kStatusMalfunction;
    if (currentFixed()) s |= kStatusCurrentFixed;
    return s;
}

bool Device::currentFixed() const {
    return NumberOf(pollingAddress_) != 0 || NumberOf(currentSimulation_) != 0 || NumberOf(trimSelection_) != 0;
}

bool Device::validNow(const Parameter& p) const {
    if (p.valid) return true;
    const double level = number(kAccessLevel);
    for (int64_t l : p.validLevels)
        if (double(l) == level) return true;
    for (const auto& s : kSelectedValues)
        if (p.name == s.value) {
            const Parameter* selection = profile_.find(std::string(s.selection));
            return selection != nullptr && validNow(*selection) && number(selection->name) != 0;
        }
    return false;
}

std::pair<double, double> Device::loopCurrent() const {
    // The measured value the output is assigned to, and its range.
    double value = 0;
    for (const auto& m : kMeasured)
        if (auto entry = EntryNamed(assign_, m.assignedAs); entry && *entry == number(assign_->name))
            value = number(m.variable);
    const double lrv =
        lowerRange_.parameter != nullptr && lowerRange_.parameter->valid ? NumberOf(lowerRange_.value) : 0;
    const double urv = NumberOf(upperRange_.value);
    const double percent = urv != lrv ? 100 * (value - lrv) / (urv - lrv) : 0;
    double current = std::clamp(4 + 16 * percent / 100, kMinCurrent, kMaxCurrent);
    // Fixed: at the selected trim point, the simulated current, or 4 mA in multidrop.
    if (const double point = NumberOf(trimSelection_); trimParameter_ != nullptr && point != 0) {
        auto label = trimParameter_->labels.find(int64_t(point));
        if (auto mA = label == trimParameter_->labels.end() ? std::nullopt : Milliamps(label->second)) current = *mA;
    } else if (NumberOf(currentSimulation_) != 0) {
        current = NumberOf(simulatedCurrent_.value);
    } else if (NumberOf(pollingAddress_) != 0) {
        current = 4;
    }
    // The trim corrections, linear between the two points.
    current += trimOffset_[0] + (trimOffset_[1] - trimOffset_[0]) * (current - 4) / 16;
    return {current, percent};
}

void Device::updateLoopCurrent() {
    const auto [current, percent] = loopCurrent();
    for (Value* v : currentOut_) v->number = current;
    for (Value* v : percentOut_) v->number = percent;
}

void Device::afterWrite(const Parameter& p, const Value& before) {
    if (p.name == kAccessCode) {
        const Parameter* level = profile_.find(std::string(kAccessLevel));
        std::optional<double> set = EntryNamed(level, kLocked);
        const std::pair<double, std::string_view> codes[] = {
            {number(kPrivateCode), kCustomerLevel},
            {options_.serviceCode, kServiceLevel},
            {options_.administratorCode, kAdministratorLevel},
        };
        for (const auto& [code, name] : codes)
            if (values_[p.name].number == code) set = EntryNamed(level, name);
        if (level != nullptr && set) values_[level->name].number = *set;
        values_[p.name].number = 0;  // the device does not keep the code
        return;
    }
    if (p.name == kCurrentOutput.trimValue) {
        // The entered value is what the meter shows at the trim point: the output moves by the
        // difference.
        const Parameter* trim = profile_.find(std::string(kCurrentOutput.trimSelection));
        if (trim == nullptr) return;
        auto label = trim->labels.find(int64_t(number(trim->name)));
        if (label == trim->labels.end()) return;
        if (auto mA = Milliamps(label->second)) trimOffset_[*mA > 12 ? 1 : 0] += *mA - values_[p.name].number;
        // The reading taken ends the adjustment at this point: the output follows the process
        // again, and the trim selection reads OFF.
        values_[trim->name].number = 0;
        return;
    }
    // A unit: the values it governs alone are converted, and so are the current output's range
    // values while the output is assigned to a quantity in this unit.
    auto conversion = Conversion(p, before.number, values_[p.name].number);
    if (!conversion) return;
    const Affine c = *conversion;
    for (const auto& [name, v] : profile_.variables)
        if (v.encoding == Encoding::Float && v.unitVariables.size() == 1 && v.unitVariables.front() == p.name)
            values_[name].number = c.apply(values_[name].number);
    const Parameter* assign = profile_.find(std::string(kCurrentOutput.assign));
    for (const auto& m : kMeasured) {
        if (m.unit != p.name) continue;
        const std::string name(m.variable);
        values_[name].number = c.apply(values_[name].number);
        const auto& q = process_.quantities();
        for (size_t i = 0; i < q.size(); ++i)
            if (q[i].variable == m.variable) reportScale_[i] = reportScale_[i].then(c);
        if (auto entry = EntryNamed(assign, m.assignedAs); entry && *entry == number(assign->name))
            for (std::string_view range : {kCurrentOutput.value4mA, kCurrentOutput.value20mA})
                if (values_.contains(std::string(range)))
                    values_[std::string(range)].number = c.apply(values_[std::string(range)].number);
    }
}

comm::Answer Device::handle(const Frame& request, const comm::PeerInfo& peer) {
    std::lock_guard lock(mutex_);
    const bool broadcast = request.address.isLong() && request.address.isBroadcast();
    if (!ownsLocked(request.address) && !(broadcast && request.command == 11)) return std::nullopt;
    std::uniform_real_distribution<double> chance(0, 1);
    if (options_.dropProbability > 0 && chance(random_) < options_.dropProbability) {
        if (options_.log) options_.log("cmd " + std::to_string(request.command) + " dropped");
        return std::nullopt;
    }
    Outcome o;
    const uint16_t changesBefore = configChanges_;
    if (options_.busyProbability > 0 && chance(random_) < options_.busyProbability)
        o.rc = kRcBusy;
    else
        o = serve(request);
    if (o.silent) return std::nullopt;
    // Errors carry no data; success and warnings carry the reply's.
    const bool error = o.rc != kRcSuccess && o.rc != 8 && o.rc != 14 && o.rc != 30;
    Frame reply = Frame::reply(request, o.rc, status(request.address.primaryMaster()),
                               error ? std::span<const uint8_t>{} : std::span<const uint8_t>(reply_));
    if (broadcast) reply.address = comm::Address::unique(expandedType_, deviceId_, request.address.primaryMaster());
    if (options_.log) {
        char line[160];
        std::snprintf(line, sizeof line, "%s %s:%u cmd %u rc %u status 0x%02x data %u",
                      std::string(comm::describe(peer.protocol)).c_str(), peer.address.to_string().c_str(),
                      unsigned(peer.port), unsigned(request.command), unsigned(o.rc), unsigned(reply.deviceStatus),
                      unsigned(reply.dataLength));
        options_.log(line);
    }
    comm::Answer a(reply, options_.delay);
    a.wrote = configChanges_ != changesBefore;
    return a;
}

std::vector<comm::hartip::SessionRecord> Device::auditLog() const {
    std::lock_guard lock(mutex_);
    return auditLog_;
}

void Device::keepAuditLog(const std::vector<comm::hartip::SessionRecord>& records) {
    std::lock_guard lock(mutex_);
    auditLog_ = records;
    if (options_.stateFile.empty()) return;
    try {
        SaveState(
            options_.stateFile,
            StateFile{
                {values_.begin(), values_.end()}, configChanged_[0] || configChanged_[1], configChanges_, auditLog_},
            profile_);
    } catch (const std::exception& e) {
        if (options_.problem) options_.problem(e.what());
    }
}

uint16_t Device::configChanges() const {
    std::lock_guard lock(mutex_);
    return configChanges_;
}

void Device::makeRoutes() {
    // How each command is served. A command the profile describes is a read (the universal reads,
    // the parameter-access reads, device-specific reads) or a write (the universal writes, the
    // parameter-access writes, device-specific writes) as its layout says; these have rules of
    // their own.
    // clang-format off
    const std::pair<int, Handler> ownRules[] = {
        {6,                       &Device::writePollingAddress},  // write polling address: 0 to 15
        {11,                      &Device::identifyByTag},        // read unique identifier with tag
        {38,                      &Device::resetConfigChanged},   // reset configuration changed flag
        {48,                      &Device::readAdditionalStatus}, // read additional status: the extended byte
        {comm::kExpandedCommand,  nullptr},                       // expanded commands: not implemented
    };
    // clang-format on
    // A layout carries values to keep in a field that is neither information nor index, of a
    // parameter the profile lists or of the selected element.
    auto carriesValues = [](const std::vector<Plan>& plans) {
        for (const Plan& plan : plans)
            for (const Slot& s : plan.request) {
                const Field& f = *s.field;
                if (f.kind == Field::Kind::Constant || f.index || f.info) continue;
                if (f.kind == Field::Kind::Element || s.held.parameter != nullptr) return true;
            }
        return false;
    };
    for (const auto& [number, command] : profile_.commands) {
        if (number < 0 || size_t(number) >= routes_.size()) continue;
        const std::vector<Plan>& plans = plans_.at(number);
        if (plans.empty()) continue;
        Handler handler = carriesValues(plans) ? &Device::write : &Device::read;
        for (const auto& [ruled, own] : ownRules)
            if (ruled == number) handler = own;
        routes_[size_t(number)] = {handler, &command, &plans};
    }
}

Device::Outcome Device::serve(const Frame& request) {
    reply_.clear();
    writes_.clear();
    const Route& route = routes_[request.command];
    if (route.handler == nullptr) return {kRcNotImplemented, false};
    const std::span<const uint8_t> data = request.payload();
    Exchange x{route.command, &transactionOf(*route.plans, data), request.address.primaryMaster()};
    if (const uint8_t rc = readRequest(x, data); rc != kRcSuccess) return {rc, false};
    return (this->*route.handler)(x);
}

Device::Outcome Device::read(Exchange& x) { return answer(x); }

Device::Outcome Device::write(Exchange& x) {
    if (const uint8_t rc = keep(x); rc != kRcSuccess) return {rc, false};
    return answer(x);
}

Device::Outcome Device::readAdditionalStatus(Exchange& x) {
    Outcome o = answer(x);
    constexpr size_t kExtendedStatusByte = 6;
    if (extendedInReply_ && reply_.size() > kExtendedStatusByte) reply_[kExtendedStatusByte] = extendedStatus_;
    return o;
}

std::string Device::checkCondition(const std::string& name, int64_t mask) const {
    if (mask < 0 || mask > 0xFF) return name + ": the mask " + std::to_string(mask) + " is not a byte (0 to 255)";
    if (name == kDeviceStatusName) return "";
    if (name == kExtendedStatusName)
        return extendedInReply_ ? ""
                                : "extended_device_status: the device answers as HART " +
                                      std::to_string(int(number("universal_revision"))) +
                                      ", whose command 48 has no extended device status";
    const Parameter* p = profile_.find(name);
    bool inReply = false;
    if (auto it = plans_.find(48); p != nullptr && it != plans_.end() && !it->second.empty())
        for (const Slot& s : it->second.front().reply)
            if (s.held.parameter == p) inReply = true;
    if (!inReply)
        return "no status variable " + name + " in command 48's reply (nor device_status or extended_device_status)";
    int64_t known = 0;
    for (int64_t bit : p->bits) known |= bit;
    if (p->encoding == Encoding::Bits && known != 0 && (mask & ~known) != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%02x", unsigned(mask & ~known));
        return name + " has no bit " + hex;
    }
    return "";
}

std::string Device::setCondition(const std::string& name, int64_t mask) {
    std::lock_guard lock(mutex_);
    if (std::string why = checkCondition(name, mask); !why.empty()) return why;
    if (name == kDeviceStatusName)
        forcedStatus_ = uint8_t(mask);
    else if (name == kExtendedStatusName)
        extendedStatus_ = uint8_t(mask);
    else
        values_[name].number = double(mask);
    if (options_.log) options_.log("condition " + name + "=" + std::to_string(mask));
    return "";
}

Device::Outcome Device::writePollingAddress(Exchange& x) {
    constexpr double kHighestPollingAddress = 15;
    if (const uint8_t rc = keep(x, kHighestPollingAddress); rc != kRcSuccess) return {rc, false};
    return answer(x);
}

Device::Outcome Device::identifyByTag(Exchange& x) {
    // Only the device with this tag answers; the tag is compared, not written.
    if (writes_.empty() || tag_.value == nullptr || writes_.front().second.text != tag_.value->text) return {0, true};
    writes_.clear();
    return answer(x);
}

Device::Outcome Device::resetConfigChanged(Exchange& x) {
    // The flag is cleared for the master that asks, and kept before the reply.
    const bool was = configChanged_[x.primary];
    configChanged_[x.primary] = false;
    try {
        save();
    } catch (const std::exception& e) {
        configChanged_[x.primary] = was;
        if (options_.problem) options_.problem(e.what());
        return {StoreFailed(*x.command), false};
    }
    if (const uint8_t rc = keep(x); rc != kRcSuccess) return {rc, false};
    return answer(x);
}

const Device::Plan& Device::transactionOf(const std::vector<Plan>& plans, std::span<const uint8_t> data) {
    // The transaction whose constants the request carries (180 and 181 choose by sub-index); the
    // first when none matches.
    for (const Plan& t : plans) {
        size_t at = 0;
        bool match = true;
        for (const Slot& s : t.request) {
            const Field& f = *s.field;
            if (f.kind == Field::Kind::Constant) match = match && at < data.size() && data[at] == uint8_t(f.constant);
            if (f.kind == Field::Kind::Element) break;
            at += FieldSize(s.held.parameter);
        }
        if (match) return t;
    }
    return plans.front();
}

uint8_t Device::readRequest(Exchange& x, std::span<const uint8_t> data) {
    // The request's fields in wire order: the sub-index, the index and the parameter it selects,
    // the values to write.
    profile::Placement placement;
    for (const Slot& s : x.plan->request) {
        const Field& f = *s.field;
        const Parameter* p = s.held.parameter;
        if (f.kind == Field::Kind::Element) {
            if (x.selected.parameter == nullptr) return kRcInvalidSelection;
            p = x.selected.parameter;
        }
        const size_t size = f.mask != 0 ? 1 : FieldSize(p);
        const size_t start = placement.Next(f.mask, size);
        if (start + size > data.size()) return kRcTooFewBytes;
        const auto bytes = data.subspan(start, size);
        if (f.kind == Field::Kind::Constant) {
            x.subIndex = bytes[0];
            continue;
        }
        if (f.index) {
            const auto index = profile::DecodeValue(Encoding::Unsigned, bytes);
            x.index = index ? static_cast<int64_t>(index->number) : 0;
            if (const uint8_t rc = select(x); rc != kRcSuccess) return rc;
            continue;
        }
        if (f.info || p == nullptr) continue;
        std::optional<Value> v = f.mask != 0
                                     ? std::optional<Value>(Value{double(profile::DecodeBits(bytes[0], f.mask)), {}})
                                     : profile::DecodeValue(p->encoding, bytes);
        if (!v) return kRcNotAnEntry;
        writes_.emplace_back(p, std::move(*v));
    }
    return kRcSuccess;
}

uint8_t Device::select(Exchange& x) {
    // The element the index names in the request's item array, else in the reply's.
    auto select = [&](const Slot& e) {
        if (e.elements == nullptr) throw std::out_of_range("no item array " + e.field->array);
        auto found = e.elements->find(x.index);
        x.selected = found == e.elements->end() ? Held{} : found->second;
    };
    for (const Slot& e : x.plan->request)
        if (e.field->kind == Field::Kind::Element) select(e);
    for (const Slot& e : x.plan->reply)
        if (x.selected.parameter == nullptr && e.field->kind == Field::Kind::Element) select(e);
    // An index that names no parameter, or one not valid in this configuration.
    if (x.selected.parameter == nullptr || !validNow(*x.selected.parameter)) return kRcInvalidSelection;
    return kRcSuccess;
}

uint8_t Device::refusal(std::optional<double> most) const {
    if (number(kWriteProtect) == 1) return kRcWriteProtected;
    for (const auto& [p, v] : writes_) {
        if (p->readOnly) return kRcWriteProtected;
        if (!validNow(*p)) return kRcInvalidSelection;
        if (most && v.number > *most) return kRcInvalidSelection;
        if (const uint8_t rc = Check(*p, v); rc != kRcSuccess) return rc;
    }
    return kRcSuccess;
}

uint8_t Device::keep(Exchange& x, std::optional<double> most) {
    if (writes_.empty()) return kRcSuccess;
    if (const uint8_t rc = refusal(most); rc != kRcSuccess) return rc;
    const auto before = values_;
    const auto scales = reportScale_;
    const double trims[2] = {trimOffset_[0], trimOffset_[1]};
    const bool changed[2] = {configChanged_[0], configChanged_[1]};
    for (const auto& [p, v] : writes_) {
        const Value previous = values_[p->name];
        values_[p->name] = v;
        afterWrite(*p, previous);
    }
    configChanged_[0] = configChanged_[1] = true;
    ++configChanges_;
    try {
        save();
    } catch (const std::exception& e) {
        // The write did not happen: each value is put back where it is kept (the plans point at
        // them), and so are the unit scales, the trims and the status flags.
        for (const auto& [name, v] : before) values_.find(name)->second = v;
        reportScale_ = scales;
        trimOffset_[0] = trims[0];
        trimOffset_[1] = trims[1];
        configChanged_[0] = changed[0];
        configChanged_[1] = changed[1];
        --configChanges_;
        if (options_.problem) options_.problem(e.what());
        return StoreFailed(*x.command);
    }
    return kRcSuccess;
}

Device::Outcome Device::answer(Exchange& x) {
    refreshProcess();
    updateLoopCurrent();
    // The reply's fields in wire order, from the values (an element's from the selected
    // parameter's; the index, sub-index, unit and device id from what they stand for).
    std::vector<uint8_t>& out = reply_;
    profile::Placement reply;
    for (const Slot& s : x.plan->reply) {
        const Field& f = *s.field;
        if (f.kind == Field::Kind::Constant) {
            out.resize(reply.Next(0, 1) + 1, static_cast<uint8_t>(f.constant));
            continue;
        }
        const Held& h = f.kind == Field::Kind::Element ? x.selected : s.held;
        if (h.parameter == nullptr) {
            out.clear();
            return {kRcInvalidSelection, false};
        }
        const Parameter* p = h.parameter;
        // Numbers are put in place; a text is encoded from where it is kept.
        static const Value kNone;
        const Value& kept = h.value == nullptr ? kNone : *h.value;
        double number = kept.number;
        if (f.index) number = double(x.index);
        if (s.role == Slot::Role::SubIndex) number = double(x.subIndex);
        if (s.role == Slot::Role::Unit && x.selected.parameter != nullptr &&
            !x.selected.parameter->unitVariables.empty())
            number = this->number(x.selected.parameter->unitVariables.front());
        if (s.role == Slot::Role::DeviceId) number = deviceId_;
        const size_t at = reply.Next(f.mask, FieldSize(p));
        out.resize(reply.End());
        if (f.mask != 0) {
            profile::EncodeBits(number, f.mask, out[at]);
            continue;
        }
        // A kept value that no longer fits its field is made to fit.
        const std::span<uint8_t> bytes(out.data() + at, out.size() - at);
        profile::EncodeValue(p->encoding, p->isText() ? kept : Value{number, {}}, bytes, profile::Fit::Wrap);
    }
    if (out.size() > comm::kMaxReplyDataLength) out.resize(comm::kMaxReplyDataLength);
    return {kRcSuccess, false};
}

}  // namespace kvx::sim
