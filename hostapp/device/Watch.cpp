// Watching live values of a few variables, read from the device through the parameter-access
// commands again and again.
//
//   On a terminal, a table rewritten in place:
//     MASS FLOW  1250.500000  kg/h
//     DENSITY    0.998200     kg/l
//     Health: Good
//     at 04:16:33.123 UTC, reading 12
//   Otherwise a line per reading:
//     2026-12-13T04:16:33.123Z  MASS FLOW: 1250.500000 kg/h;  DENSITY: 0.998200 kg/l;  Health: Good
//   or CSV, the status by its NE 107 category:
//     time,MEASVARMASSFLOW,MEASVARDENSITY,status
//     2026-12-13T04:16:33.123Z,1250.5,0.9982,good
//
// The health comes from the device status byte of the reading's replies; command 48 is read, once
// in a reading at most, only when that byte says more status is available.
//
// The values the variables' units, entries and validity are computed from (a unit variable, an
// assignment) are read from the device once, before the first reading, so that a value is shown
// as the device means it.
#include <chrono>
#include <ctime>
#include <ostream>
#include <set>

#include "hostapp/device/Device.h"
#include "hostapp/device/Health.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/device/Profile.h"
#include "hostapp/device/Wire.h"
#include "hostapp/session/ItemList.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/TextLayout.h"
#include "hostapp/session/ValueText.h"
#include "refhost/model/Texts.h"
#include "refhost/model/VariableObjects.h"

namespace kvx::hostapp {

void ReadSettings(Session& session, const Parameters& parameters, Device& device,
                  const std::vector<std::string>& names) {
    std::set<std::string> asked;
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> wanted;
        for (const std::string& name : session.Inputs(names))
            if (asked.insert(name).second && parameters.Find(name) != nullptr && !session.IsSecret(name) &&
                !IsDynamic(session, name))
                wanted.push_back(name);
        if (wanted.empty()) return;
        Config settings;
        for (const std::string& name : wanted)
            if (const Transfer t = parameters.Read(device, name); t.value)
                settings.values.emplace_back(name, VariantOf(*t.value));
        session.Apply(settings);
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// "2026-12-13T04:16:33.123Z"
std::string UtcTime(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

// A CSV field: quoted when it holds a separator, a quote, a line break or blanks at its ends.
std::string CsvField(const std::string& s) {
    const bool plain =
        s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' '));
    if (plain) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The names to watch: each a variable that the parameter-access commands read, not an access code.
void CheckNames(Session& session, const Parameters& parameters, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (!session.IsVariable(name))
            throw InputError("no variable named '" + name + "'" + DidYouMean(session, kVariable, name));
        if (session.IsSecret(name)) throw InputError(name + " is an access code; its value is never shown");
        if (parameters.Find(name) == nullptr)
            throw InputError(name + " is not read by a parameter-access command, so it cannot be watched");
    }
}

// One variable's reading: its value, or why the device gave none.
struct Cell {
    std::optional<Variant> value;
    std::string problem;
};

class Watch {
public:
    // Whether `out` is a terminal decides the form.
    Watch(Session& session, const WatchRequest& o, std::ostream& out)
        : session_(session), o_(o), out_(out), terminal_(!o.csv && o.terminal) {
        for (const std::string& name : o.names) {
            labels_.push_back(LabelOf(session, name, o.session.lang));
            labelWidth_ = std::max(labelWidth_, Width(labels_.back()));
        }
    }

    void Header(const std::string& device) {
        if (o_.csv) {
            out_ << "time";
            for (const std::string& name : o_.names) out_ << "," << CsvField(name);
            out_ << ",status\n";
        } else if (terminal_) {
            out_ << ref::Say(ref::HostText::WatchHeader, o_.session.lang,
                             {device, LocalNumber(DataValue(Variant::r8(o_.interval)), o_.session.lang)})
                 << "\n";
        }
        out_.flush();
    }

    void Show(std::chrono::system_clock::time_point at, const std::vector<Cell>& cells, const Health& health,
              size_t reading) {
        const std::string time = UtcTime(at);
        const std::string& lang = o_.session.lang;
        if (o_.csv) {
            out_ << time;
            for (const Cell& c : cells) out_ << "," << CsvField(c.value ? DataValue(*c.value) : "(" + c.problem + ")");
            out_ << "," << Ne107Key(health.category) << "\n";
        } else if (terminal_) {
            std::vector<DisplayedValue> shown;
            size_t valueWidth = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                shown.push_back(Displayed(i, cells[i]));
                valueWidth = std::max(valueWidth, Width(shown.back().text));
            }
            // Back to the table's first line, each line cleared and written again.
            if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "A";
            for (size_t i = 0; i < cells.size(); ++i)
                out_ << "\r\x1b[2K  " << Pad(labels_[i], labelWidth_) << "  " << Pad(shown[i].text, valueWidth) << "  "
                     << shown[i].unit << "\n";
            out_ << "\r\x1b[2K  " << ref::Say(ref::HostText::HealthOverall, lang, HealthInWords(health, lang)) << "\n";
            out_ << "\r\x1b[2K  "
                 << ref::Say(ref::HostText::WatchReading, lang, {time.substr(11, 12), std::to_string(reading)}) << "\n";
            drawn_ = cells.size() + 2;
        } else {
            out_ << time << " ";
            for (size_t i = 0; i < cells.size(); ++i) {
                const DisplayedValue v = Displayed(i, cells[i]);
                out_ << (i == 0 ? " " : ";  ") << labels_[i] << ": " << v.text << (v.unit.empty() ? "" : " ") << v.unit;
            }
            out_ << ";  " << ref::Say(ref::HostText::HealthOverall, lang, HealthInWords(health, lang)) << "\n";
        }
        out_.flush();
    }

private:
    DisplayedValue Displayed(size_t i, const Cell& c) const {
        if (!c.value) return {"(" + c.problem + ")", ""};
        DisplayedValue shown = DisplayValue(session_, o_.names[i], *c.value, o_.session.lang);
        shown.text = LocalNumber(shown.text, o_.session.lang);  // the language's decimal mark
        return shown;
    }

    Session& session_;
    const WatchRequest& o_;
    std::ostream& out_;
    bool terminal_;
    std::vector<std::string> labels_;
    size_t labelWidth_ = 0;
    size_t drawn_ = 0;  // lines of the table on the terminal
};

}  // namespace

void WatchValues(const WatchRequest& given, std::ostream& out) {
    WatchRequest o = given;
    const std::string& lang = o.session.lang;
    Config config;
    auto opened = OpenSession(o.session, config);
    Session& session = *opened;
    const Wire wire(ProfileJson(session, config));
    session.host().recorder().enabled = false;
    const Parameters parameters(wire);
    for (std::string& name : o.names) name = ItemNamed(session, kVariable, name, lang);
    CheckNames(session, parameters, o.names);
    auto device = Device::Open(o.device);
    if (auto why = Misfit(wire, device->identity())) throw DeviceMismatch(device->Describe() + ": " + *why);
    const CancelWatch stop(o.cancel);
    ReadSettings(session, parameters, *device, o.names);
    if (stop.requested()) return;
    const StatusMeaning meaning = DescribedStatus(session, lang);

    Watch watch(session, o, out);
    watch.Header(device->Describe(lang));
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.interval));
    auto next = Clock::now();
    for (size_t reading = 1; !o.count || reading <= *o.count; ++reading) {
        const auto at = std::chrono::system_clock::now();
        std::vector<Cell> cells;
        for (const std::string& name : o.names) {
            const Transfer t = parameters.Read(*device, name);
            cells.push_back(t.value ? Cell{VariantOf(*t.value), ""} : Cell{std::nullopt, t.problem});
        }
        // The latest reply's status byte; command 48 only when it says there is more.
        const Health health = ReadHealth(*device, meaning, device->lastStatus(), false, lang, {});
        watch.Show(at, cells, health, reading);
        // A reader that went away (a closed pipe, a full disk) ends the watch; the caller reports it.
        if (!out || stop.requested() || (o.count && reading == *o.count)) break;
        // The next reading on the interval's beat, or at once when this one took longer.
        next = std::max(next + step, Clock::now());
        while (!stop.requested()) {
            const auto left = next - Clock::now();
            if (left <= Clock::duration::zero()) break;
            const auto nap = std::min<Clock::duration>(left, std::chrono::milliseconds(200));
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(nap).count();
            timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            ::nanosleep(&ts, nullptr);  // a signal ends it early
        }
        if (stop.requested()) break;
    }
}

}  // namespace kvx::hostapp
