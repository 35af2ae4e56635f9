// The host application's work with the configuration history store.
#include "hostapp/store/Record.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "hostapp/Errors.h"
#include "hostapp/device/Health.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/files/OutputFile.h"
#include "hostapp/session/Config.h"
#include "hostapp/session/Session.h"
#include "hostapp/session/ValueText.h"

namespace kvx::hostapp {

namespace {

using Json = nlohmann::ordered_json;

// The one device of the store that `key` names.
store::DeviceRow DeviceNamed(store::Store& s, const std::string& key) {
    // Every device the key matches; no match is an error naming the three kinds of key, and more
    // than one is an error listing each match by long address and tag.
    const auto found = s.FindDevices(key);
    if (found.empty()) throw InputError("no device " + key + " in " + s.name() + " (a tag, device id or long address)");
    if (found.size() > 1) {
        std::string list;
        for (const auto& d : found) list += " " + d.identity.longAddress + " (tag " + d.tag + ")";
        throw InputError(key + " names " + std::to_string(found.size()) + " devices of " + s.name() +
                         "; name one by its long address:" + list);
    }
    return found[0];
}

int64_t SnapshotNamed(store::Store& s, const store::DeviceRow& device, const std::string& at) {
    // `at` is resolved by the store; no snapshot there is an input error naming the device.
    const auto id = s.SnapshotAt(device.id, at);
    if (!id) throw InputError("device " + device.identity.longAddress + " has no snapshot " + at + " in " + s.name());
    return *id;
}

// A value of the store (JSON text) as a person reads it under the session's settings.
std::string Shown(Session& session, const std::string& name, const std::optional<std::string>& value,
                  const std::string& lang) {
    if (!value) return "(none)";
    // Parsed without exceptions; a value that is not JSON, or a name that is not a variable, is
    // shown as the stored text.
    const Json v = Json::parse(*value, nullptr, false);
    if (v.is_discarded() || !session.IsVariable(name)) return *value;
    // Attributes are computed before ShowValue, so units and entries are those of the
    // configuration the session has applied.
    session.VarAttrs(name);
    return ShowValue(session, name, VariantOf(v), lang);
}

Config ConfigOfText(const std::string& text) {
    Config c;
    // A text that is not JSON, or has no "variables" object, gives an empty Config; other keys are
    // ignored.
    const Json config = Json::parse(text, nullptr, false);
    if (config.is_object() && config.contains("variables") && config["variables"].is_object())
        for (const auto& [name, v] : config["variables"].items()) c.values.emplace_back(name, VariantOf(v));
    return c;
}

Json DeviceJson(const store::DeviceRow& d) {
    return {{"long_address", d.identity.longAddress},
            {"manufacturer", d.identity.manufacturer},
            {"device_type", d.identity.deviceType},
            {"device_id", d.identity.deviceId},
            {"tag", d.tag},
            {"url", d.url},
            {"first_seen", d.firstSeen},
            {"last_seen", d.lastSeen}};
}

// The snapshots as history --json gives them; with a language, each one's health in its words too.
Json SnapshotsJson(const std::vector<store::SnapshotRow>& rows, const std::string& lang = "") {
    Json list = Json::array();
    for (const auto& h : rows) {
        list.push_back({{"snapshot", h.id},
                        {"time", h.at},
                        {"who", h.who},
                        {"source", h.source},
                        {"changes", h.changes},
                        {"unchanged", h.unchanged},
                        {"transactions", h.transactions},
                        {"health", h.health}});
        // Without a language, as for history --json, no shown health is added.
        if (lang.empty()) continue;
        const auto category = Ne107OfKey(h.health);
        // A health key Ne107OfKey does not recognise is shown as stored.
        list.back()["health_shown"] = category ? CategoryText(*category, lang) : h.health;
    }
    return list;
}

// The changes as changes --json gives them: each shown under the settings of its snapshot (its
// units and entries).
Json ChangesJson(store::Store& s, Session& session, const std::vector<store::ChangeRow>& rows,
                 const std::string& lang) {
    Json list = Json::array();
    // The session is re-applied only when the snapshot changes, so rows of one snapshot must come
    // together; with current at 0 the first row's snapshot is applied unless its id is 0.
    int64_t current = 0;
    for (const auto& c : rows) {
        if (c.snapshot != current) {
            session.Apply(ConfigOfText(s.Configuration(c.snapshot)));
            current = c.snapshot;
        }
        const std::string& name = c.change.parameter;
        // The variable's attributes under this snapshot's configuration, before its label and
        // values are shown.
        if (session.IsVariable(name)) session.VarAttrs(name);
        const auto raw = [](const std::optional<std::string>& v) {
            // No value gives JSON null; a text that is not JSON gives a discarded value.
            return v ? Json::parse(*v, nullptr, false) : Json();
        };
        list.push_back({{"snapshot", c.snapshot},
                        {"time", c.at},
                        {"who", c.who},
                        {"parameter", name},
                        {"label", session.IsVariable(name) ? Named(session, name, lang) : name},
                        {"old", raw(c.change.was)},
                        {"new", raw(c.change.now)},
                        {"old_shown", Shown(session, name, c.change.was, lang)},
                        {"new_shown", Shown(session, name, c.change.now, lang)},
                        {"through", c.change.through}});
    }
    return list;
}

std::string DeviceLine(const store::DeviceRow& d) {
    return "Device " + d.identity.longAddress + " (device id " + std::to_string(d.identity.deviceId) + "), tag " +
           d.tag + ", last at " + d.url + ", seen " + d.firstSeen + " to " + d.lastSeen;
}

std::string Padded(std::string s, size_t width) {
    // Longer texts are not cut, so a long who or source shifts the later columns of its line.
    if (s.size() < width) s.resize(width, ' ');
    return s;
}

}  // namespace

std::unique_ptr<store::Store> OpenForRecording(const StoreTarget& target) {
    // Opened with true here, against false in each reading command, then checked writable, so a
    // read-only store fails before any snapshot is built.
    auto s = store::Store::Open(target.where, true);
    s->CheckWritable();
    return s;
}

void RecordState(store::Store& s, const StoreTarget& target, const std::string& source, const DeviceState& state,
                 const std::vector<store::Change>& written, std::ostream& out) {
    store::SnapshotRecord r;
    r.device = {state.identity.manufacturer(), state.identity.expandedDeviceType, state.identity.deviceId,
                state.longAddress};
    r.tag = state.tag;
    r.url = state.url;
    r.who = target.user;
    r.source = source;
    r.configuration = state.configuration;
    r.transactions = int64_t(state.transactions);
    r.health = state.health;
    r.written = written;
    // The result carries the snapshot id, the change count and whether nothing changed, printed as
    // e.g. "snapshot 12 (3 change(s))".
    const store::Recorded done = s.Record(r);
    out << "Recorded in " << s.name() << ": snapshot " << done.snapshot << " ("
        << (done.unchanged ? "unchanged" : std::to_string(done.changes) + " change(s)") << ")\n";
}

Outcome ShowHistory(const HistoryRequest& r, std::ostream& out) {
    const auto s = store::Store::Open(r.store, false);
    const store::DeviceRow device = DeviceNamed(*s, r.device);
    const auto rows = s->History(device.id);
    if (r.json) {
        // JSON output is given no language here, so the snapshots come without shown health.
        out << Json{{"device", DeviceJson(device)}, {"snapshots", SnapshotsJson(rows)}}.dump(2) << "\n";
        return Outcome::Done;
    }
    out << DeviceLine(device) << "\n";
    // Fixed widths matching the rows below: 9, 26, 12, 10 and 8 characters, then the health.
    out << "  " << Padded("SNAPSHOT", 9) << Padded("TIME (UTC)", 26) << Padded("WHO", 12) << Padded("SOURCE", 10)
        << Padded("CHANGES", 8) << "HEALTH\n";
    for (const auto& h : rows)
        out << "  " << Padded(std::to_string(h.id), 9) << Padded(h.at, 26) << Padded(h.who, 12) << Padded(h.source, 10)
            << Padded(std::to_string(h.changes), 8) << h.health << (h.unchanged ? "  unchanged" : "") << "\n";
    return Outcome::Done;
}

Outcome ShowChanges(const ChangesRequest& r, std::ostream& out) {
    const auto s = store::Store::Open(r.store, false);
    const store::DeviceRow device = DeviceNamed(*s, r.device);
    const auto rows = s->Changes(device.id, r.since, r.parameter);
    Config config;
    // The session is opened on an empty Config; ChangesJson applies each snapshot's configuration
    // to it in turn.
    auto session = OpenSession(r.session, config);
    // The list is built for text output too; the lines below read its shown fields.
    const Json list = ChangesJson(*s, *session, rows, r.session.lang);
    if (r.json) {
        out << Json{{"device", DeviceJson(device)}, {"changes", list}}.dump(2) << "\n";
        return Outcome::Done;
    }
    out << DeviceLine(device) << "\n";
    for (const Json& c : list)
        out << "  " << c["time"].get<std::string>() << "  " << c["who"].get<std::string>() << "  "
            << c["through"].get<std::string>() << "  " << c["label"].get<std::string>() << ": "
            << c["old_shown"].get<std::string>() << " -> " << c["new_shown"].get<std::string>() << "  (snapshot "
            << c["snapshot"].get<int64_t>() << ")\n";
    // With no rows only the device line and this notice are printed.
    if (rows.empty()) out << "  No change recorded.\n";
    return Outcome::Done;
}

Outcome ShowSnapshotDiff(const SnapshotDiffRequest& r, std::ostream& out) {
    const auto s = store::Store::Open(r.store, false);
    const store::DeviceRow device = DeviceNamed(*s, r.device);
    // Both names are resolved before comparing, so either one missing stops with an input error.
    const int64_t a = SnapshotNamed(*s, device, r.at1), b = SnapshotNamed(*s, device, r.at2);
    return CompareTexts(r.session, "snapshot " + std::to_string(a), s->Configuration(a),
                        "snapshot " + std::to_string(b), s->Configuration(b), out);
}

nlohmann::ordered_json HistoryData(const SessionRequest& session, const std::string& where, const std::string& key) {
    const auto s = store::Store::Open(where, false);
    const store::DeviceRow device = DeviceNamed(*s, key);
    Config config;
    auto opened = OpenSession(session, config);
    // The changes cover every parameter of the device, with no since time and no parameter filter.
    return {{"device", DeviceJson(device)},
            {"snapshots", SnapshotsJson(s->History(device.id), session.lang)},
            {"changes", ChangesJson(*s, *opened, s->Changes(device.id, std::nullopt, std::nullopt), session.lang)}};
}

nlohmann::ordered_json SnapshotDiffData(const SnapshotDiffRequest& r) {
    const auto s = store::Store::Open(r.store, false);
    const store::DeviceRow device = DeviceNamed(*s, r.device);
    const int64_t a = SnapshotNamed(*s, device, r.at1), b = SnapshotNamed(*s, device, r.at2);
    // The comparison is printed into a string rather than to the user, then taken apart below.
    std::ostringstream text;
    CompareTexts(r.session, "snapshot " + std::to_string(a), s->Configuration(a), "snapshot " + std::to_string(b),
                 s->Configuration(b), text);
    // Its lines as compare prints them: a heading, then each parameter that differs.
    Json lines = Json::array();
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("  ")) lines.push_back(line.substr(2));
    return {{"a", a}, {"b", b}, {"differences", lines}};
}

Outcome RestoreSnapshot(const RestoreRequest& r, std::ostream& out, const Notice& notice) {
    // A restore reads its snapshot from the download request's store, so it needs one.
    if (!r.download.store) throw InputError("restore needs --store S");
    std::string configuration;
    int64_t snapshot = 0;
    {
        const auto s = store::Store::Open(r.download.store->where, false);
        const store::DeviceRow device = DeviceNamed(*s, r.device);
        snapshot = SnapshotNamed(*s, device, r.at);
        configuration = s->Configuration(snapshot);
    }
    // The snapshot as the configuration file download takes, in a folder of its own.
    std::string folder = (std::filesystem::temp_directory_path() / "kvx-restore-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the folder, so `folder` now holds the path
    // that was made.
    if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder for the restore");
    // Removes the folder and the file in it when the function returns or throws; removal errors
    // are ignored.
    struct Remove {
        std::string folder;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } remove{folder};
    DownloadRequest d = r.download;
    // The file name carries the snapshot id, and source and shownAs mark the download as a restore
    // of that snapshot.
    d.file = folder + "/snapshot-" + std::to_string(snapshot) + ".json";
    d.source = "restore";
    d.shownAs = "snapshot " + std::to_string(snapshot);
    // Written whole before the download reads it.
    WriteFileAtomically(d.file, configuration);
    out << "Restoring snapshot " << snapshot << "\n";
    return DownloadConfiguration(d, out, notice);
}

Outcome CheckStore(const StoreCheckRequest& r, std::ostream& out) {
    const auto s = store::Store::Open(r.store, false);
    const store::CheckResult c = s->Check();
    out << s->name() << ": schema version " << c.version << ", " << c.devices << " device(s), " << c.snapshots
        << " snapshot(s) (" << c.unchanged << " unchanged), " << c.changes << " change(s)\n";
    if (c.problems.empty()) {
        out << "No problem found.\n";
        return Outcome::Done;
    }
    out << c.problems.size() << " problem(s):\n";
    for (const auto& p : c.problems) out << "  " << p << "\n";
    // Any problem makes the check fail, after all problems are listed.
    return Outcome::Failed;
}

}  // namespace kvx::hostapp
