// ddhost's commands over the host application's requests.
#include "ddhost/Commands.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "ddhost/Terminal.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/Profile.h"
#include "hostapp/plant/Plant.h"
#include "hostapp/session/Commands.h"
#include "hostapp/session/ItemList.h"
#include "hostapp/store/Record.h"
#include "web/Server.h"

namespace kvx::ddhost {

namespace {

using hostapp::InputError;
using hostapp::Outcome;

// Each host-application Outcome gets its own exit status; the return after the switch catches a
// value outside the listed enumerators and reports it as a plain failure.
int ExitStatus(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done: return kExitOk;
    case Outcome::Failed: return kExitFailure;
    case Outcome::Stopped: return kExitAborted;
    case Outcome::Unreachable: return kExitUnreachable;
    case Outcome::Misfit: return kExitMismatch;
    }
    return kExitFailure;
}

// A line on standard error in the command's name: "ddhost upload: ...".
hostapp::Notice Say(const Options& o) {
    // The command name is captured by value, so the returned Notice stays usable after the Options
    // it came from is gone; every line goes to standard error and never mixes with results on
    // standard output.
    return
        [command = o.command](const std::string& text) { std::cerr << "ddhost " << command << ": " << text << "\n"; };
}

// The session part that most requests start from, taken straight from the parsed options without
// any checks.
hostapp::SessionRequest SessionOf(const Options& o) { return {o.component, o.configs, o.noDefault, o.lang}; }

// What --device, --poll, --address, --capture, --timeout, --psk and --keylog ask for.
hostapp::DeviceTarget TargetOf(const Options& o) {
    // The checks run in order. A missing --device is refused first. --poll is range-checked before
    // the cast to uint8_t, because a value such as 300 would otherwise wrap silently to 44.
    if (!o.device) throw InputError(o.command + " needs --device URL");
    if (o.poll < 0 || o.poll > 63) throw InputError("--poll takes 0-63");
    // --keylog is only warned about, never refused.
    if (o.keylog)
        std::cerr << "ddhost " << o.command << ": warning: --keylog " << *o.keylog
                  << " receives the secure session's secrets; anyone who has it can decrypt the session's traffic\n";
    // Waits on the wire are reported through the same "ddhost <command>:" prefix as Say.
    return hostapp::DeviceTarget{
        *o.device, static_cast<uint8_t>(o.poll), o.address, o.capture, o.timeoutMs, o.psk, o.keylog, WaitLines(Say(o))};
}

std::optional<hostapp::DeviceTarget> MaybeTarget(const Options& o) {
    // With no --device there is no target. With one, TargetOf still checks --poll and may throw.
    return o.device ? std::optional(TargetOf(o)) : std::nullopt;
}

// Ctrl-C during a reading of the device: it stops, nothing written.
struct Reading {
    // Construction routes Ctrl-C to this cancel as StopReading. Requests keep a pointer to cancel,
    // so each command keeps its Reading as a local that outlives the host call.
    Reading() { RouteInterrupt(cancel, Interruption::StopReading); }
    hostapp::Cancel cancel;
};

// The store named by --store, else by $KVX_STORE; none when neither names one.
std::optional<std::string> StoreOf(const Options& o) {
    // --store wins over the environment. An empty $KVX_STORE counts as unset.
    if (o.store) return o.store;
    const char* env = std::getenv("KVX_STORE");
    if (env != nullptr && *env != '\0') return std::string(env);
    return std::nullopt;
}

// Several callers ignore the returned name and call this only so that a missing store is refused
// before any work starts.
std::string NeedStore(const Options& o) {
    auto store = StoreOf(o);
    if (!store) throw InputError(o.command + " needs --store S (or $KVX_STORE): an SQLite file or a postgresql:// URI");
    return *store;
}

// The store the work is recorded in, with who does it: --user, else the login name.
std::optional<hostapp::StoreTarget> RecordingOf(const Options& o) {
    // Without a store nothing is recorded, so callers pass an empty optional. An empty --user
    // counts as absent. The login name of the effective uid is used next, and if there is no
    // passwd entry the user becomes "uid 1001", for example.
    const auto store = StoreOf(o);
    if (!store) return std::nullopt;
    std::string user = o.user.value_or("");
    if (user.empty()) {
        const passwd* pw = ::getpwuid(::geteuid());
        user = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "uid " + std::to_string(::geteuid());
    }
    return hostapp::StoreTarget{*store, user};
}

hostapp::MethodRequest MethodOf(const Options& o, Reading& reading, hostapp::Cancel& prompt) {
    // Ctrl-C at a prompt is routed to prompt. The request holds the addresses of reading.cancel
    // and prompt, so the caller must keep both alive until the host call returns.
    RouteInterrupt(prompt, Interruption::AbortPrompt);
    return {SessionOf(o), MaybeTarget(o), o.script, ProgressLines(std::cerr), &reading.cancel, &prompt};
}

// Several --device URLs, or --out-dir: the work goes to many devices at once.
bool ManyDevices(const Options& o) { return o.devices.size() > 1 || o.outDir.has_value() || !o.scans.empty(); }

// The wire a scan asks on, its waits shown on the terminal.
hostapp::DeviceTarget ScannedWire(const Options& o, const std::string& url) {
    // ScanWire builds the target from the URL, timeout and key; only its wait reporting is swapped
    // for lines carrying the command's prefix.
    hostapp::DeviceTarget t = hostapp::ScanWire(url, o.timeoutMs, o.psk);
    t.onWait = WaitLines(Say(o));
    return t;
}

// upload, report or status on every device named: a progress line per device on standard error;
// then each device's result in the order named, a summary and the devices not done with the reason.
int PlantCommand(const Options& o, hostapp::PlantWork work) {
    // These options only make sense for a single device, so they are refused before anything is
    // contacted. --poll is checked here because TargetOf is not used on this path.
    if (o.out) throw InputError("give --out FILE for one device or --out-dir DIR for many, not both");
    if (o.capture) throw InputError("--capture records one device's traffic; name one --device");
    if (o.asFound) throw InputError("--as-found compares one device with its history; name one --device");
    if (o.poll < 0 || o.poll > 63) throw InputError("--poll takes 0-63");
    if (o.keylog)
        std::cerr << "ddhost " << o.command << ": warning: --keylog " << *o.keylog
                  << " receives the secure sessions' secrets; anyone who has it can decrypt their traffic\n";
    // jobs is 0 when --jobs is absent; RunPlant decides what that means. cancel stays null until
    // the Reading below exists.
    hostapp::PlantRequest r{SessionOf(o), {}, work, o.outDir, o.jobs.value_or(0), o.json, nullptr};
    // Every named device shares the same poll address, address, timeout, key and keylog. No device
    // gets a capture.
    for (const std::string& url : o.devices)
        r.devices.push_back({url, static_cast<uint8_t>(o.poll), o.address, std::nullopt, o.timeoutMs, o.psk, o.keylog});
    // names must stay parallel to r.devices, because names[i] labels results[i] below. Devices
    // found by the scan are appended to both in the same order.
    std::vector<std::string> names = o.devices;
    Reading reading;
    r.cancel = &reading.cancel;
    // The clock starts before the scan, so the reported seconds include scanning time.
    const auto begun = std::chrono::steady_clock::now();
    hostapp::ScanFound found;
    if (!o.scans.empty()) {
        hostapp::ScanRequest scan{SessionOf(o)};
        for (const std::string& url : o.scans) scan.wires.push_back(ScannedWire(o, url));
        // The scan's default job count comes from DefaultJobs, unlike the plant's 0.
        scan.jobs = o.jobs.value_or(hostapp::DefaultJobs());
        scan.cancel = &reading.cancel;
        found = hostapp::ScanFitting(scan);
        // A scan stopped by Ctrl-C ends the command as aborted before any device is worked on. A
        // scan that stopped for another reason goes on with what it found.
        if (found.stopped && reading.cancel.requested) return kExitAborted;
        for (hostapp::ScanFound::Found& f : found.devices) {
            // Each device found is worked on as if named by its path, with the command's own waits.
            f.target.timeoutMs = o.timeoutMs;
            f.target.retries.reset();
            // Found devices report no waits, so parallel work does not interleave wait lines from
            // the scan.
            f.target.onWait = nullptr;
            f.target.keylog = o.keylog;
            r.devices.push_back(std::move(f.target));
            names.push_back(f.name);
        }
        // Each wire that could not be scanned is reported now, and again in the "Not done" list.
        for (const auto& u : found.unreached) std::cerr << "ddhost " << o.command << ": " << u.why << "\n";
    }
    // Only an upload is recorded in the store. Report and status never get one.
    if (work == hostapp::PlantWork::Upload) r.store = RecordingOf(o);
    // With nothing to work on, the exit status is OK only if every wire was scanned. For example,
    // two scan URLs with one unreachable and no device found give a failure.
    if (r.devices.empty()) {
        std::cout << o.command << ": no device found that this description fits\n";
        return found.unreached.empty() ? kExitOk : kExitFailure;
    }
    // Each PlantDevice result lines up with r.devices and names by index.
    const auto results = hostapp::RunPlant(r, PlantLines(std::cerr, names));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    size_t done = 0;
    bool stopped = false;
    // Results are printed in the order the devices were named. Each line of a device's errors is
    // prefixed with the command and the device name.
    for (size_t i = 0; i < results.size(); ++i) {
        const hostapp::PlantDevice& d = results[i];
        std::cout << d.output;
        std::istringstream errors(d.errors);
        for (std::string line; std::getline(errors, line);)
            std::cerr << "ddhost " << o.command << ": " << names[i] << ": " << line << "\n";
        done += d.outcome == hostapp::Outcome::Done ? 1 : 0;
        stopped = stopped || d.outcome == hostapp::Outcome::Stopped;
    }
    char took[32];
    // One decimal place, so 12.345 s prints as "12.3".
    std::snprintf(took, sizeof took, "%.1f", seconds);
    std::cout << o.command << ": " << done << " of " << results.size() << " devices done in " << took << " s\n";
    // The "Not done" list appears when any device did not finish or any wire went unscanned.
    if (done < results.size() || !found.unreached.empty()) {
        std::cout << "Not done:\n";
        for (size_t i = 0; i < results.size(); ++i)
            if (results[i].outcome != hostapp::Outcome::Done)
                std::cout << "  " << names[i] << ": " << EndedInWords(results[i]) << "\n";
        for (const auto& u : found.unreached) std::cout << "  " << u.url << ": not scanned: " << u.why << "\n";
    }
    // Aborted only when a device stopped and the user asked for it; a stop without Ctrl-C counts
    // as failure. Otherwise, 3 of 4 devices done also gives a failure.
    if (stopped && reading.cancel.requested) return kExitAborted;
    return done == results.size() && found.unreached.empty() ? kExitOk : kExitFailure;
}

}  // namespace

int InfoCommand(const Options& o) {
    // Needs no session or device, only the component and the icons flag.
    hostapp::ShowInfo({o.component, o.icons}, std::cout);
    return kExitOk;
}

int DumpCommand(const Options& o) {
    Reading reading;
    // Always reports success. A failing dump must surface as an exception from MakeDump.
    hostapp::MakeDump({SessionOf(o), MaybeTarget(o), o.out, ProgressLines(std::cerr), &reading.cancel}, std::cout);
    return kExitOk;
}

int MenuCommand(const Options& o) {
    hostapp::MenuRequest r{SessionOf(o), MaybeTarget(o), std::nullopt, o.offline, o.all, "ddhost run"};
    // The first positional names a menu; with none, the menu stays empty.
    if (!o.positional.empty()) r.menu = o.positional[0];
    hostapp::ShowMenu(r, std::cout);
    return kExitOk;
}

// A history store given for work on no device would record nothing: refused rather than ignored.
void NeedDeviceForStore(const Options& o) {
    // Only --store is checked here. A store named by $KVX_STORE alone passes, and RecordingOf
    // still returns it.
    if (o.store && !o.device)
        throw InputError(
            "--store records a device's history; give --device URL (without a device nothing is "
            "recorded)");
}

int RunCommand(const Options& o) {
    NeedDeviceForStore(o);
    Reading reading;
    hostapp::Cancel prompt;
    // at(0) throws std::out_of_range when there is no positional argument. reading and prompt stay
    // alive until RunMethod returns.
    const hostapp::RunRequest r{MethodOf(o, reading, prompt), o.positional.at(0), RecordingOf(o)};
    return ExitStatus(hostapp::RunMethod(r, std::cout, std::cerr, std::cin));
}

int EditCommand(const Options& o) {
    NeedDeviceForStore(o);
    Reading reading;
    hostapp::Cancel prompt;
    // Needs two positionals; at() throws if fewer are given.
    const hostapp::EditRequest r{MethodOf(o, reading, prompt), o.positional.at(0), o.positional.at(1), o.save,
                                 RecordingOf(o)};
    return ExitStatus(hostapp::EditVariable(r, std::cout, std::cin));
}

int ListCommand(const Options& o) {
    hostapp::ListItems({SessionOf(o), o.positional, o.all}, std::cout);
    return kExitOk;
}

int ProfileCommand(const Options& o) {
    if (!o.out) throw InputError("profile needs --out FILE");
    hostapp::WriteProfile({SessionOf(o), *o.out});
    return kExitOk;
}

int IdentifyCommand(const Options& o) {
    // TargetOf refuses a missing --device before Identify runs.
    return ExitStatus(hostapp::Identify({SessionOf(o), TargetOf(o), o.json}, std::cout, Say(o)));
}

int ScanCommand(const Options& o) {
    hostapp::ScanRequest r{SessionOf(o)};
    unsigned first = 0, last = 0;
    int used = 0;
    // Each bound may have at most two digits, and %n must equal the length so trailing text is
    // refused. "3-17" gives 3, 17 and used 4, and is accepted. "3-17x" is refused because used 4
    // differs from length 5. "17-3" fails first <= last. In "100-2", %2u takes "10" and then '0'
    // does not match '-', so only one field is read.
    if (std::sscanf(o.pollRange.c_str(), "%2u-%2u%n", &first, &last, &used) != 2 ||
        size_t(used) != o.pollRange.size() || first > last || last > 63)
        throw InputError("--poll-range takes A-B, polling addresses from 0 to 63 with A <= B, not " + o.pollRange);
    r.firstPoll = uint8_t(first);
    r.lastPoll = uint8_t(last);
    for (const std::string& url : o.positional) r.wires.push_back(ScannedWire(o, url));
    r.json = o.json;
    // hardware_concurrency may return 0, so at least one job is kept.
    r.jobs = o.scanJobs.value_or(std::max(1u, std::thread::hardware_concurrency()));
    Reading reading;
    r.cancel = &reading.cancel;
    return ExitStatus(hostapp::Scan(r, std::cout, Say(o)));
}

int AuditLogCommand(const Options& o) {
    return ExitStatus(hostapp::ShowAuditLog({TargetOf(o), o.json}, std::cout, Say(o)));
}
int StatusCommand(const Options& o) {
    // Several devices, --out-dir or a scan take the many-device path; otherwise one device is
    // queried.
    if (ManyDevices(o)) return PlantCommand(o, hostapp::PlantWork::Status);
    return ExitStatus(hostapp::ShowStatus({SessionOf(o), TargetOf(o), o.json}, std::cout, Say(o)));
}

int SendCommand(const Options& o) {
    if (o.positional.empty()) throw InputError("command needs a command number");
    // number stays -1 unless the whole text parses. "abc" and overflow throw and are caught. "12a"
    // leaves used 2 against length 3. "300" parses but fails the 0-255 check.
    int number = -1;
    try {
        size_t used = 0;
        number = std::stoi(o.positional[0], &used);
        if (used != o.positional[0].size()) number = -1;
    } catch (const std::exception&) {
    }
    if (number < 0 || number > 255)
        throw InputError("command: " + o.positional[0] + " is not a command number (0-255)");
    const hostapp::SendRequest r{
        SessionOf(o), TargetOf(o), number, {o.positional.begin() + 1, o.positional.end()}, o.json};
    return ExitStatus(hostapp::SendCommand(r, std::cout, Say(o)));
}

int UploadCommand(const Options& o) {
    // On the many-device path --out is refused; the single-device path below requires it.
    if (ManyDevices(o)) return PlantCommand(o, hostapp::PlantWork::Upload);
    if (!o.out) throw InputError("upload needs --out FILE");
    Reading reading;
    const hostapp::UploadRequest r{SessionOf(o),    TargetOf(o),   *o.out, ProgressLines(std::cerr),
                                   &reading.cancel, RecordingOf(o)};
    return ExitStatus(hostapp::UploadConfiguration(r, std::cout, std::cerr, Say(o)));
}

int DownloadCommand(const Options& o) {
    if (o.positional.empty()) throw InputError("download needs a configuration file");
    // Checked here so the message names download, before TargetOf would refuse too.
    if (!o.device) throw InputError("download needs --device URL");
    const hostapp::DownloadRequest r{SessionOf(o), TargetOf(o), o.positional[0], o.dryRun, o.force, RecordingOf(o)};
    return ExitStatus(hostapp::DownloadConfiguration(r, std::cout, Say(o)));
}

int CompareCommand(const Options& o) {
    // Exactly two sources in total: one file plus --device makes 2, while two files plus --device
    // makes 3 and is refused.
    if (o.positional.size() + (o.device ? 1 : 0) != 2)
        throw InputError("compare needs two configuration files, or one and --device URL");
    Reading reading;
    const hostapp::CompareRequest r{SessionOf(o), MaybeTarget(o), o.positional, &reading.cancel};
    return ExitStatus(hostapp::CompareConfigurations(r, std::cout, Say(o)));
}

int WatchCommand(const Options& o) {
    if (o.positional.empty()) throw InputError("watch needs the names of the variables to watch");
    if (!o.device) throw InputError("watch needs --device URL");
    // Written as a negated conjunction so that any value failing either bound is refused,
    // including one that compares false both ways.
    if (!(o.interval > 0 && o.interval <= hostapp::kMaxWatchInterval))
        throw InputError("--interval takes seconds above 0 and up to " +
                         std::to_string(int(hostapp::kMaxWatchInterval)));
    hostapp::Cancel stop;
    // Ctrl-C ends the watch through stop, whose address goes into the request.
    RouteInterrupt(stop, Interruption::StopWatch);
    // On a terminal a table kept up to date in place; else a line per reading.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    hostapp::WatchValues({SessionOf(o), TargetOf(o), o.positional, o.interval, o.count, o.csv, terminal, &stop},
                         std::cout);
    return kExitOk;
}

int ReportCommand(const Options& o) {
    // Checked before the dispatch, because PlantCommand does not look at configuration files
    // against devices. The same rule is checked again below for a single --device.
    if (o.devices.size() > 1 && (!o.configs.empty() || o.noDefault))
        throw InputError("report takes its values from --device or from configuration files, not both");
    if (ManyDevices(o)) return PlantCommand(o, hostapp::PlantWork::Report);
    if (!o.out) throw InputError("report needs --out FILE");
    if (o.device && (!o.configs.empty() || o.noDefault))
        throw InputError("report takes its values from --device or from configuration files, not both");
    // --store and --user are accepted only together with --as-found.
    if ((o.store || o.user) && !o.asFound) throw InputError("report takes --store and --user with --as-found");
    std::optional<hostapp::StoreTarget> store;
    if (o.asFound) {
        if (!o.device) throw InputError("report --as-found needs --device URL: the values as left are the device's");
        // Forces a store to exist, so RecordingOf below cannot return none.
        NeedStore(o);
        store = RecordingOf(o);
    }
    Reading reading;
    const hostapp::ReportRequest r{SessionOf(o),
                                   MaybeTarget(o),
                                   *o.out,
                                   ProgressLines(std::cerr),
                                   &reading.cancel,
                                   nullptr,
                                   o.asFound,
                                   store,
                                   std::string("ddhost ") + KVX_VERSION};
    return ExitStatus(hostapp::WriteReport(r, std::cout, std::cerr));
}

int ServeCommand(const Options& o) {
    // Serving records no user, so --user is refused. The store stays optional.
    if (o.user) throw InputError("serve records nothing: it takes --store without --user");
    web::ServeRequest r{SessionOf(o), MaybeTarget(o), o.interval, o.listen, StoreOf(o)};
    // Scan wires here keep ScanWire's own wait handling, with no terminal lines.
    for (const std::string& url : o.scans) r.scans.push_back(hostapp::ScanWire(url, o.timeoutMs, o.psk));
    web::Serve(r, std::cout);
    return kExitOk;
}

int HistoryCommand(const Options& o) {
    // Braced initializers are evaluated left to right, so a missing store is refused before at(0)
    // can throw.
    return ExitStatus(hostapp::ShowHistory({NeedStore(o), o.positional.at(0), o.json}, std::cout));
}

int ChangesCommand(const Options& o) {
    return ExitStatus(hostapp::ShowChanges(
        {SessionOf(o), NeedStore(o), o.positional.at(0), o.since, o.parameter, o.json}, std::cout));
}

int DiffCommand(const Options& o) {
    // Needs three positionals; at() throws if fewer are given.
    return ExitStatus(hostapp::ShowSnapshotDiff(
        {SessionOf(o), NeedStore(o), o.positional.at(0), o.positional.at(1), o.positional.at(2)}, std::cout));
}

int RestoreCommand(const Options& o) {
    if (!o.at) throw InputError("restore needs --at AT: a snapshot id, or a UTC date or time");
    // Only checks that a store exists. The request carries an empty file name, and the snapshot is
    // chosen by --at.
    NeedStore(o);
    hostapp::DownloadRequest d{SessionOf(o), TargetOf(o), "", o.dryRun, o.force, RecordingOf(o)};
    return ExitStatus(hostapp::RestoreSnapshot({d, o.positional.at(0), *o.at}, std::cout, Say(o)));
}

int StoreCommand(const Options& o) {
    // check is the only subcommand accepted.
    if (o.positional.at(0) != "check") throw InputError("store takes check, not " + o.positional.at(0));
    return ExitStatus(hostapp::CheckStore({NeedStore(o)}, std::cout));
}

namespace {

int Registration(const Options& o, bool on) {
    // Messages carry only "ddhost:", with no command name, unlike Say.
    const auto said = [](const std::string& text) { std::cerr << "ddhost: " << text << "\n"; };
    return ExitStatus(hostapp::RegisterComponent(o.component, on, std::cout, said));
}

}  // namespace

int RegisterCommand(const Options& o) { return Registration(o, true); }
int UnregisterCommand(const Options& o) { return Registration(o, false); }

}  // namespace kvx::ddhost
