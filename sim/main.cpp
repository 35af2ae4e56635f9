// ddsim: the simulated transmitter, served over HART-IP (UDP and TCP) and optionally a serial
// line; with --devices N a multidrop line of N transmitters, with --io-system CARDSxCHANNELS an
// I/O system with one transmitter per channel. Exit statuses: 0 stopped by SIGTERM/SIGINT, 1 could not serve (address
// in use, state file or capture not writable), 2 bad command line (a condition the device cannot report included),
// unusable profile, a state or capture path that is not a regular file, or an unusable
// --psk key file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "comm/Capture.h"
#include "comm/HartIpServer.h"
#include "comm/Serial.h"
#include "profile/Profile.h"
#include "sim/Conditions.h"
#include "sim/Device.h"
#include "sim/Line.h"
#include "sim/State.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultProfileName = "ddsim-profile.json";
// The I/O system's device type (under the transmitters' manufacturer).
constexpr uint16_t kIoSystemDeviceType = 0xF0;

// The default profile: the one the build placed beside this program.
std::string DefaultProfile() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? kDefaultProfileName : (self.parent_path() / kDefaultProfileName).string();
}

// What the command line sets, with the defaults.
struct Settings {
    std::string profilePath = DefaultProfile();
    std::string listen = "127.0.0.1:5094";
    std::optional<uint32_t> deviceId;
    double serviceCode = 2718;
    double administratorCode = 3141;
    uint64_t seed = 1;
    bool steady = false;
    std::string stateFile;
    bool log = false;
    std::string capturePath;
    double drop = 0;
    std::vector<std::string> delays;  // MS for every device, or DEVICE=MS
    double busy = 0;
    bool coldStart = false;
    std::string serial;
    bool fskTiming = false;
    std::vector<std::string> conditions;
    std::string conditionScript;
    std::string pskFile;
    bool allowPlain = false;
    unsigned devices = 1;
    std::string ioSystem;
};

// One option of the command line: its name, the setting it sets (a flag for a yes or no), its
// help text and what it accepts beyond its type.
struct OptionRow {
    const char* name;
    std::variant<std::string Settings::*, std::optional<uint32_t> Settings::*, double Settings::*, uint64_t Settings::*,
                 unsigned Settings::*, bool Settings::*, std::vector<std::string> Settings::*>
        setting;
    const char* help;
    std::optional<CLI::Validator> check;
};

// The options, in the order the help lists them.
const std::vector<OptionRow>& Options() {
    // clang-format off
    static const std::vector<OptionRow> rows = {
        {"--profile",            &Settings::profilePath,       "the device profile (default: the one beside ddsim)", {}},
        {"--listen",             &Settings::listen,            "address and port to serve HART-IP on (port 0: any free port)", {}},
        {"--device-id",          &Settings::deviceId,          "the 24-bit device id (default: the profile's, else derived from --seed)",
                                                               CLI::Range(0u, 0xFFFFFFu)},
        {"--service-code",       &Settings::serviceCode,       "the access code that raises the level to service (default 2718)", {}},
        {"--administrator-code", &Settings::administratorCode, "the access code that raises the level to administrator (default 3141)", {}},
        {"--seed",               &Settings::seed,              "seed of the simulated process, of the faults and of the default device id", {}},
        {"--steady",             &Settings::steady,            "the process holds its start values (for tests that compare readings)", {}},
        {"--state",              &Settings::stateFile,         "keep every parameter value in this file", {}},
        {"--log",                &Settings::log,               "one line per transaction on standard error", {}},
        {"--capture",            &Settings::capturePath,       "write the traffic to this pcap file", {}},
        {"--drop",               &Settings::drop,              "probability of not answering a request", CLI::Range(0.0, 1.0)},
        {"--delay",              &Settings::delays,            "[DEVICE=]MS: delay every reply (of device DEVICE, 1 to N, only) by this many "
                                                               "milliseconds, 0 to 60000 (repeatable)", {}},
        {"--busy",               &Settings::busy,              "probability of answering busy (32)", CLI::Range(0.0, 1.0)},
        {"--cold-start",         &Settings::coldStart,         "start as after a power cycle, also with a kept state", {}},
        {"--serial",             &Settings::serial,            "also serve a serial line: a device path, or 'pty' for a pseudo-terminal", {}},
        {"--fsk-timing",         &Settings::fskTiming,         "write serial replies at the line's real rate (1200 bit/s)", {}},
        {"--condition",          &Settings::conditions,        "NAME=MASK: report a condition from the start (NAME a status variable of command 48, "
                                                               "device_status or extended_device_status; repeatable)", {}},
        {"--condition-script",   &Settings::conditionScript,   "FILE of lines SECONDS NAME=MASK: conditions raised (a mask of 0 clears) "
                                                               "that many seconds after the start", CLI::ExistingFile},
        {"--psk",                &Settings::pskFile,           "secured: HART-IP version 2 sessions (TLS, DTLS) with the key of this file (identity=..., key=HEX)", {}},
        {"--allow-plain",        &Settings::allowPlain,        "with --psk: plain version-1 sessions too, as in commissioning", {}},
        {"--devices",            &Settings::devices,           "N transmitters (1 to 63): on a multidrop line at polling addresses 1 to N, "
                                                               "or on the channels of --io-system; --state then names a folder", CLI::Range(1u, 63u)},
        {"--io-system",          &Settings::ioSystem,          "CARDSxCHANNELS: answer as an I/O system (polling address 0) with the transmitters "
                                                               "on its channels, reached through command 77", {}},
    };
    // clang-format on
    return rows;
}

// Why ddsim cannot go on: the exit status and the message (without the leading "ddsim: ").
struct Stop {
    int status;
    std::string message;
};

// The command line read into `settings`; the exit status when ddsim ends here (help, version,
// a usage error, which CLI11 has printed).
std::optional<int> ReadCommandLine(int argc, char** argv, Settings& settings) {
    CLI::App app(
        "ddsim: a simulated Coriolis mass-flow transmitter answering HART over HART-IP (UDP and TCP)\n"
        "and optionally a serial line. Exit statuses: 0 stopped by SIGTERM or SIGINT, 1 could not\n"
        "serve (or write the state or capture), 2 bad command line, unusable profile, a --state or\n"
        "--capture path that is not a regular file, or an unusable --psk key file.",
        "ddsim");
    for (const OptionRow& row : Options()) {
        CLI::Option* option = std::visit(
            [&](auto member) {
                auto& target = settings.*member;
                if constexpr (std::is_same_v<std::remove_reference_t<decltype(target)>, bool>)
                    return app.add_flag(row.name, target, row.help);
                else
                    return app.add_option(row.name, target, row.help);
            },
            row.setting);
        if (row.check) option->check(*row.check);
    }
    app.set_version_flag("--version", std::string("ddsim ") + KVX_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return std::nullopt;
}

// Where HART-IP is served: --listen's ADDRESS:PORT (an IPv6 address in brackets).
std::pair<std::string, uint16_t> ListenAddress(const std::string& listen) {
    const Stop usage{kExitUsage, "--listen takes ADDRESS:PORT, not " + listen};
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) throw usage;
    std::string host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned long port = 0;
    try {
        port = std::stoul(listen.substr(colon + 1));
    } catch (const std::exception&) {
        throw usage;
    }
    if (port > 65535 || host.empty()) throw usage;
    return {host, static_cast<uint16_t>(port)};
}

// How the transmitters are laid out: one device at polling address 0, a multidrop line, or the
// channels of an I/O system (filled card by card).
struct Layout {
    unsigned devices = 1;
    unsigned cards = 0;  // 0: no I/O system
    unsigned channels = 0;
    bool many() const { return devices > 1 || cards > 0; }
    bool ioSystem() const { return cards > 0; }
};

Layout ReadLayout(const Settings& settings) {
    Layout layout;
    layout.devices = settings.devices;
    if (settings.ioSystem.empty()) return layout;
    const Stop usage{kExitUsage, "--io-system takes CARDSxCHANNELS (each 1 to 255), not " + settings.ioSystem};
    unsigned cards = 0, channels = 0;
    int used = 0;
    if (std::sscanf(settings.ioSystem.c_str(), "%3ux%3u%n", &cards, &channels, &used) != 2 ||
        size_t(used) != settings.ioSystem.size() || cards < 1 || cards > 255 || channels < 1 || channels > 255)
        throw usage;
    if (settings.devices > cards * channels)
        throw Stop{kExitUsage, "--devices " + std::to_string(settings.devices) + " do not fit on the " +
                                   std::to_string(cards * channels) + " channels of --io-system " + settings.ioSystem};
    layout.cards = cards;
    layout.channels = channels;
    return layout;
}

// The reply delay of each device (1 to N): --delay MS for all, --delay DEVICE=MS for one.
std::vector<unsigned> ReadDelays(const Settings& settings) {
    std::vector<unsigned> delays(settings.devices, 0);
    for (const std::string& text : settings.delays) {
        const Stop usage{kExitUsage, "--delay takes MS or DEVICE=MS (DEVICE 1 to " + std::to_string(settings.devices) +
                                         ", MS 0 to 60000), not " + text};
        unsigned device = 0, ms = 0;
        int used = 0;
        if (std::sscanf(text.c_str(), "%2u=%5u%n", &device, &ms, &used) == 2 && size_t(used) == text.size()) {
            if (device < 1 || device > settings.devices || ms > 60000) throw usage;
            delays[device - 1] = ms;
        } else if (std::sscanf(text.c_str(), "%5u%n", &ms, &used) == 1 && size_t(used) == text.size() &&
                   text.find_first_not_of("0123456789") == std::string::npos && ms <= 60000) {
            std::fill(delays.begin(), delays.end(), ms);
        } else {
            throw usage;
        }
    }
    return delays;
}

// The state file: a regular file, a link to one (its target is written) or a path that does not
// exist yet; anything else is refused before the device starts. With several devices, a folder
// (made when missing) of one state file per device. The capture path likewise.
void CheckPaths(Settings& settings, const Layout& layout) {
    if (!settings.stateFile.empty() && layout.many()) {
        std::error_code ec;
        if (std::filesystem::exists(settings.stateFile, ec) && !std::filesystem::is_directory(settings.stateFile, ec))
            throw Stop{kExitUsage, "--state " + settings.stateFile +
                                       " is not a folder (with several devices it names a folder of state files)"};
        std::filesystem::create_directories(settings.stateFile, ec);
        if (ec) throw Stop{kExitFailure, "cannot make the state folder " + settings.stateFile + ": " + ec.message()};
    } else if (!settings.stateFile.empty()) {
        try {
            settings.stateFile = kvx::sim::ResolveStatePath(settings.stateFile);
        } catch (const kvx::sim::StatePathError& e) {
            throw Stop{kExitUsage, e.what()};
        }
    }
    if (!settings.capturePath.empty())
        if (const std::string why = kvx::comm::Capture::refusal(settings.capturePath); !why.empty())
            throw Stop{kExitUsage, "--capture " + why};
}

// The key of a secured device; its file may be read by its owner alone.
std::optional<kvx::comm::tls::Psk> ReadKey(const Settings& settings) {
    if (settings.pskFile.empty()) {
        if (settings.allowPlain) throw Stop{kExitUsage, "--allow-plain goes with --psk"};
        return std::nullopt;
    }
    auto psk = kvx::comm::tls::readPskFile(settings.pskFile);
    if (!psk.ok()) throw Stop{kExitUsage, "--psk: " + psk.error()};
    return std::move(psk).value();
}

kvx::sim::Profile ReadProfile(const std::string& path) {
    try {
        return kvx::profile::LoadProfile(path);
    } catch (const kvx::profile::ProfileError& e) {
        throw Stop{kExitUsage, std::string("bad profile: ") + e.what()};
    }
}

void Say(const std::string& line) { std::cerr << "ddsim: " << line << "\n"; }

// The devices from the profile and the settings, their state files loaded (a damaged one
// reported). Device k (from 0) has the seed --seed + k and the device id of the first + k; with
// several devices, the tag FT-(101 + k), the polling address k + 1 on a multidrop line (0 on an
// I/O system's channel) and the state file FT-(101 + k).json in the --state folder.
std::vector<kvx::sim::Member> StartDevices(const kvx::sim::Profile& profile, const Settings& settings,
                                           const Layout& layout) {
    const std::vector<unsigned> delays = ReadDelays(settings);
    std::vector<kvx::sim::Member> members;
    for (unsigned k = 0; k < layout.devices; ++k) {
        kvx::sim::Member m;
        kvx::sim::DeviceOptions options;
        options.deviceId = settings.deviceId;
        if (k > 0) options.deviceId = (members.front().device->deviceId() + k) & 0xFFFFFF;
        options.serviceCode = settings.serviceCode;
        options.administratorCode = settings.administratorCode;
        options.seed = settings.seed + k;
        options.steady = settings.steady;
        options.stateFile = settings.stateFile;
        if (layout.many()) {
            m.name = "FT-" + std::to_string(101 + k);
            options.startValues["tag"] = kvx::profile::Value{0, m.name};
            options.startValues["polling_address"] = kvx::profile::Value{layout.ioSystem() ? 0.0 : double(k + 1), ""};
            if (!settings.stateFile.empty())
                options.stateFile = (std::filesystem::path(settings.stateFile) / (m.name + ".json")).string();
            if (layout.ioSystem()) m.path = {uint8_t(k / layout.channels), uint8_t(k % layout.channels)};
        }
        if (!options.stateFile.empty()) {
            try {
                options.stateFile = kvx::sim::ResolveStatePath(options.stateFile);
            } catch (const kvx::sim::StatePathError& e) {
                throw Stop{kExitUsage, e.what()};
            }
        }
        m.stateFile = layout.many() ? options.stateFile : std::string();
        options.dropProbability = settings.drop;
        options.busyProbability = settings.busy;
        options.delay = std::chrono::milliseconds(delays[k]);
        // Without a kept state every start is a cold start; with one, only when asked.
        options.coldStart =
            settings.coldStart || options.stateFile.empty() || !std::filesystem::exists(options.stateFile);
        const std::string prefix = m.name.empty() ? "" : m.name + ": ";
        if (settings.log) options.log = [prefix](const std::string& line) { Say(prefix + line); };
        options.problem = [prefix](const std::string& line) { Say(prefix + line); };
        try {
            m.device = std::make_unique<kvx::sim::Device>(profile, options);
        } catch (const std::exception& e) {
            throw Stop{kExitFailure, e.what()};
        }
        if (!m.device->stateDamage().empty())
            Say("the state file " + options.stateFile + " is damaged (" + m.device->stateDamage() + "); " +
                (m.device->stateKeptAside().empty() ? "it could not be moved"
                                                    : "kept as " + m.device->stateKeptAside()) +
                "; starting from the profile's values");
        members.push_back(std::move(m));
    }
    return members;
}

// The conditions of the command line raised on `device`, and the script's checked and put on
// timers of `io` (the timers, which must live while it serves). A condition the device cannot
// report is a usage error.
std::vector<std::unique_ptr<asio::steady_timer>> RaiseConditions(asio::io_context& io,
                                                                 std::vector<kvx::sim::Member>& members,
                                                                 const Settings& settings) {
    kvx::sim::Device& device = *members.front().device;
    std::vector<kvx::sim::Condition> script;
    try {
        for (const std::string& text : settings.conditions) {
            const auto c = kvx::sim::ParseCondition(text);
            for (auto& m : members)
                if (const std::string why = m.device->setCondition(c.name, c.mask); !why.empty())
                    throw Stop{kExitUsage, why};
        }
        if (!settings.conditionScript.empty()) script = kvx::sim::ReadConditionScript(settings.conditionScript);
    } catch (const kvx::sim::ConditionError& e) {
        throw Stop{kExitUsage, e.what()};
    }
    std::vector<std::unique_ptr<asio::steady_timer>> timers;
    for (const auto& c : script) {
        if (const std::string why = device.checkCondition(c.name, c.mask); !why.empty())
            throw Stop{kExitUsage, settings.conditionScript + ": " + why};
        auto& timer = timers.emplace_back(std::make_unique<asio::steady_timer>(
            io, std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(c.atSeconds))));
        timer->async_wait([&members, c](const std::error_code& ec) {
            if (ec) return;
            for (auto& m : members) m.device->setCondition(c.name, c.mask);
        });
    }
    return timers;
}

std::shared_ptr<kvx::comm::Capture> OpenCapture(const std::string& path) {
    if (path.empty()) return nullptr;
    auto opened = kvx::comm::Capture::open(path);
    if (!opened.ok()) throw Stop{kExitFailure, "cannot capture to " + path + ": " + opened.error()};
    return opened.value();
}

// What serves the device: HART-IP on the listening address, and the serial line when asked.
struct Transports {
    std::unique_ptr<kvx::comm::hartip::HartIpServer> server;
    std::unique_ptr<kvx::comm::serial::SerialDevice> line;
    std::string linePath;
};

// What answers requests: the one device, the multidrop line or the I/O system.
struct Answerer {
    kvx::comm::Handler handler;
    kvx::comm::AddressFilter owns;
    std::unique_ptr<kvx::sim::Line> line;
    std::unique_ptr<kvx::sim::IoSystem> ioSystem;
};

Answerer MakeAnswerer(std::vector<kvx::sim::Member>& members, const Settings& settings, const Layout& layout) {
    Answerer a;
    kvx::sim::Device& first = *members.front().device;
    if (layout.ioSystem()) {
        const kvx::comm::Identity id = first.identity();
        kvx::sim::IoSystemOptions o;
        o.cards = uint8_t(layout.cards);
        o.channels = uint8_t(layout.channels);
        o.deviceId = first.deviceId();
        o.manufacturer = id.manufacturer();
        o.expandedDeviceType = uint16_t((id.manufacturer() & 0x3F) << 8 | kIoSystemDeviceType);
        if (settings.log) o.log = Say;
        o.problem = Say;
        a.ioSystem = std::make_unique<kvx::sim::IoSystem>(members, o);
        a.handler = [s = a.ioSystem.get()](const auto& f, const auto& p) { return s->handle(f, p); };
        a.owns = [s = a.ioSystem.get()](const auto& address) { return s->owns(address); };
    } else if (layout.many()) {
        a.line = std::make_unique<kvx::sim::Line>(members, Say);
        a.handler = [s = a.line.get()](const auto& f, const auto& p) { return s->handle(f, p); };
        a.owns = [s = a.line.get()](const auto& address) { return s->owns(address); };
    } else {
        a.handler = [&first](const auto& f, const auto& p) { return first.handle(f, p); };
        a.owns = [&first](const auto& address) { return first.owns(address); };
    }
    return a;
}

Transports StartTransports(asio::io_context& io, kvx::sim::Device& device, const Answerer& answerer,
                           const Settings& settings, const std::pair<std::string, uint16_t>& listen,
                           const std::shared_ptr<kvx::comm::Capture>& capture, std::optional<kvx::comm::tls::Psk> psk) {
    const auto& handler = answerer.handler;
    const auto& owns = answerer.owns;
    Transports t;
    kvx::comm::hartip::ServerOptions serverOptions;
    serverOptions.address = listen.first;
    serverOptions.port = listen.second;
    serverOptions.ownsAddress = owns;
    serverOptions.capture = capture;
    serverOptions.psk = std::move(psk);
    serverOptions.configChangeCounter = [&device] { return device.configChanges(); };
    serverOptions.auditLog = device.auditLog();
    serverOptions.onAuditLog = [&device](const auto& records) { device.keepAuditLog(records); };
    serverOptions.allowPlain = settings.allowPlain;
    auto server = kvx::comm::hartip::HartIpServer::start(io, serverOptions, handler);
    if (!server.ok()) throw Stop{kExitFailure, "cannot listen on " + settings.listen + ": " + server.error()};
    t.server = std::move(server.value());
    if (settings.serial.empty()) return t;

    kvx::comm::serial::DeviceOptions lineOptions;
    lineOptions.fskPacing = settings.fskTiming;
    lineOptions.ownsAddress = owns;
    lineOptions.capture = capture;
    if (settings.serial == "pty") {
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname(fd) == nullptr)
            throw Stop{kExitFailure, "cannot open a pseudo-terminal"};
        t.linePath = ::ptsname(fd);
        lineOptions.configureLine = false;
        auto adopted = kvx::comm::serial::SerialDevice::adopt(io, fd, lineOptions, handler);
        if (!adopted.ok()) throw Stop{kExitFailure, "cannot serve the pseudo-terminal: " + adopted.error()};
        t.line = std::move(adopted.value());
    } else {
        t.linePath = settings.serial;
        auto opened = kvx::comm::serial::SerialDevice::open(io, settings.serial, lineOptions, handler);
        if (!opened.ok()) throw Stop{kExitFailure, "cannot open " + settings.serial + ": " + opened.error()};
        t.line = std::move(opened.value());
    }
    return t;
}

// Serves until SIGTERM or SIGINT (exit status 0), or until the capture can no longer be written
// (1: a capture with gaps would mislead).
int Serve(asio::io_context& io, Transports& t, const std::shared_ptr<kvx::comm::Capture>& capture,
          const std::string& capturePath, const std::string& listening) {
    int status = kExitOk;
    const auto stop = [&] {
        if (t.line) t.line->stop();
        t.server->stop();
        io.stop();
    };
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const std::error_code&, int) { stop(); });
    const auto captureFailed = [&](const std::string& why) {
        asio::post(io, [&, why] {
            if (status != kExitOk) return;
            std::cerr << "ddsim: cannot write the capture " << capturePath << ": " << why << "\n";
            status = kExitFailure;
            stop();
        });
    };
    if (capture) {
        capture->onFailure(captureFailed);
        if (const std::string why = capture->failure(); !why.empty()) captureFailed(why);
    }
    std::cout << listening << std::endl;
    io.run();
    return status;
}

int Run(int argc, char** argv) {
    Settings settings;
    if (const auto status = ReadCommandLine(argc, argv, settings)) return *status;
    try {
        const auto listen = ListenAddress(settings.listen);
        const Layout layout = ReadLayout(settings);
        CheckPaths(settings, layout);
        auto psk = ReadKey(settings);
        const bool secured = psk.has_value();
        std::vector<kvx::sim::Member> members = StartDevices(ReadProfile(settings.profilePath), settings, layout);
        kvx::sim::Device& device = *members.front().device;
        const Answerer answerer = MakeAnswerer(members, settings, layout);
        const auto capture = OpenCapture(settings.capturePath);
        asio::io_context io;
        const auto conditionTimers = RaiseConditions(io, members, settings);
        Transports transports = StartTransports(io, device, answerer, settings, listen, capture, std::move(psk));
        std::string listening = "ddsim: listening on " + listen.first + ":" +
                                std::to_string(transports.server->port()) + " (HART-IP over UDP and TCP)";
        if (secured)
            listening +=
                settings.allowPlain ? "; secured, plain sessions allowed" : "; secured: TLS and DTLS sessions only";
        if (!transports.linePath.empty()) listening += "; serial line " + transports.linePath;
        const std::string ids =
            std::to_string(device.deviceId()) + " to " + std::to_string(members.back().device->deviceId());
        if (layout.ioSystem())
            listening += "; I/O system " + settings.ioSystem + " at polling address 0, device id " +
                         std::to_string(device.deviceId()) + "; " + std::to_string(layout.devices) +
                         " devices on its channels, device ids " + ids;
        else if (layout.many())
            listening += "; " + std::to_string(layout.devices) + " devices at polling addresses 1 to " +
                         std::to_string(layout.devices) + ", device ids " + ids;
        else
            listening += "; device id " + std::to_string(device.deviceId());
        return Serve(io, transports, capture, settings.capturePath, listening);
    } catch (const Stop& stop) {
        std::cerr << "ddsim: " << stop.message << "\n";
        return stop.status;
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "ddsim: " << e.what() << "\n";
        return kExitFailure;
    }
}
