// ddsim: the simulated transmitter, served over HART-IP (UDP and TCP) and optionally a serial
// line. Exit statuses: 0 stopped by SIGTERM/SIGINT, 1 could not serve (address in use, state
// file or capture not writable), 2 bad command line (a condition the device cannot report
// included), unusable profile, a state or capture path that is not a regular file, or an unusable
// --psk key file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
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
#include "sim/State.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kDefaultProfileName = "ddsim-profile.json";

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
    unsigned delayMs = 0;
    double busy = 0;
    bool coldStart = false;
    std::string serial;
    bool fskTiming = false;
    std::vector<std::string> conditions;
    std::string conditionScript;
    std::string pskFile;
    bool allowPlain = false;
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
        {"--delay",              &Settings::delayMs,           "delay every reply by this many milliseconds", CLI::Range(0u, 60000u)},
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

// The state file: a regular file, a link to one (its target is written) or a path that does not
// exist yet; anything else is refused before the device starts. The capture path likewise.
void CheckPaths(Settings& settings) {
    if (!settings.stateFile.empty()) {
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

// The device from the profile and the settings, its state file loaded (a damaged one reported).
std::unique_ptr<kvx::sim::Device> StartDevice(kvx::sim::Profile profile, const Settings& settings) {
    kvx::sim::DeviceOptions options;
    options.deviceId = settings.deviceId;
    options.serviceCode = settings.serviceCode;
    options.administratorCode = settings.administratorCode;
    options.seed = settings.seed;
    options.steady = settings.steady;
    options.stateFile = settings.stateFile;
    options.dropProbability = settings.drop;
    options.busyProbability = settings.busy;
    options.delay = std::chrono::milliseconds(settings.delayMs);
    // Without a kept state every start is a cold start; with one, only when asked.
    options.coldStart =
        settings.coldStart || settings.stateFile.empty() || !std::filesystem::exists(settings.stateFile);
    if (settings.log) options.log = [](const std::string& line) { std::cerr << "ddsim: " << line << "\n"; };
    options.problem = [](const std::string& line) { std::cerr << "ddsim: " << line << "\n"; };
    std::unique_ptr<kvx::sim::Device> device;
    try {
        device = std::make_unique<kvx::sim::Device>(std::move(profile), options);
    } catch (const std::exception& e) {
        throw Stop{kExitFailure, e.what()};
    }
    if (!device->stateDamage().empty())
        std::cerr << "ddsim: the state file " << settings.stateFile << " is damaged (" << device->stateDamage() << "); "
                  << (device->stateKeptAside().empty() ? "it could not be moved"
                                                       : "kept as " + device->stateKeptAside())
                  << "; starting from the profile's values\n";
    return device;
}

// The conditions of the command line raised on `device`, and the script's checked and put on
// timers of `io` (the timers, which must live while it serves). A condition the device cannot
// report is a usage error.
std::vector<std::unique_ptr<asio::steady_timer>> RaiseConditions(asio::io_context& io, kvx::sim::Device& device,
                                                                 const Settings& settings) {
    std::vector<kvx::sim::Condition> script;
    try {
        for (const std::string& text : settings.conditions) {
            const auto c = kvx::sim::ParseCondition(text);
            if (const std::string why = device.setCondition(c.name, c.mask); !why.empty()) throw Stop{kExitUsage, why};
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
        timer->async_wait([&device, c](const std::error_code& ec) {
            if (!ec) device.setCondition(c.name, c.mask);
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

Transports StartTransports(asio::io_context& io, kvx::sim::Device& device, const Settings& settings,
                           const std::pair<std::string, uint16_t>& listen,
                           const std::shared_ptr<kvx::comm::Capture>& capture, std::optional<kvx::comm::tls::Psk> psk) {
    auto handler = [&device](const kvx::comm::Frame& f, const kvx::comm::PeerInfo& p) { return device.handle(f, p); };
    auto owns = [&device](const kvx::comm::Address& a) { return device.owns(a); };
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
        CheckPaths(settings);
        auto psk = ReadKey(settings);
        const bool secured = psk.has_value();
        auto device = StartDevice(ReadProfile(settings.profilePath), settings);
        const auto capture = OpenCapture(settings.capturePath);
        asio::io_context io;
        const auto conditionTimers = RaiseConditions(io, *device, settings);
        Transports transports = StartTransports(io, *device, settings, listen, capture, std::move(psk));
        std::string listening = "ddsim: listening on " + listen.first + ":" +
                                std::to_string(transports.server->port()) + " (HART-IP over UDP and TCP)";
        if (secured)
            listening +=
                settings.allowPlain ? "; secured, plain sessions allowed" : "; secured: TLS and DTLS sessions only";
        if (!transports.linePath.empty()) listening += "; serial line " + transports.linePath;
        listening += "; device id " + std::to_string(device->deviceId());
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
