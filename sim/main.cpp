// ddsim: the simulated transmitter, served over HART-IP (UDP and TCP) and optionally a serial
// line. Exit statuses: 0 stopped by SIGTERM/SIGINT, 1 could not serve (address in use, state
// file or capture not writable), 2 bad command line, unusable profile, or a state or capture path
// that is not a regular file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "comm/Capture.h"
#include "comm/HartIpServer.h"
#include "comm/Serial.h"
#include "profile/Profile.h"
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

bool SplitListen(const std::string& listen, std::string& host, uint16_t& port) {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) return false;
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    try {
        const unsigned long p = std::stoul(listen.substr(colon + 1));
        if (p > 65535 || host.empty()) return false;
        port = static_cast<uint16_t>(p);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int Run(int argc, char** argv) {
    CLI::App app(
        "ddsim: a simulated Coriolis mass-flow transmitter answering HART over HART-IP (UDP and TCP)\n"
        "and optionally a serial line. Exit statuses: 0 stopped by SIGTERM or SIGINT, 1 could not\n"
        "serve (or write the state or capture), 2 bad command line, unusable profile, or a --state or\n"
        "--capture path that is not a regular file.",
        "ddsim");
    std::string profilePath = DefaultProfile(), listen = "127.0.0.1:5094", stateFile, capturePath, serial;
    std::optional<uint32_t> deviceId;
    uint64_t seed = 1;
    double drop = 0, busy = 0;
    unsigned delayMs = 0;
    bool log = false, coldStart = false, fskTiming = false, steady = false;
    app.add_option("--profile", profilePath, "the device profile (default: the one beside ddsim)");
    app.add_option("--listen", listen, "address and port to serve HART-IP on (port 0: any free port)");
    app.add_option("--device-id", deviceId, "the 24-bit device id (default: the profile's, else derived from --seed)")
        ->check(CLI::Range(0u, 0xFFFFFFu));
    double serviceCode = 2718, administratorCode = 3141;
    app.add_option("--service-code", serviceCode, "the access code that raises the level to service (default 2718)");
    app.add_option("--administrator-code", administratorCode,
                   "the access code that raises the level to administrator (default 3141)");
    app.add_option("--seed", seed, "seed of the simulated process, of the faults and of the default device id");
    app.add_flag("--steady", steady, "the process holds its start values (for tests that compare readings)");
    app.add_option("--state", stateFile, "keep every parameter value in this file");
    app.add_flag("--log", log, "one line per transaction on standard error");
    app.add_option("--capture", capturePath, "write the traffic to this pcap file");
    app.add_option("--drop", drop, "probability of not answering a request")->check(CLI::Range(0.0, 1.0));
    app.add_option("--delay", delayMs, "delay every reply by this many milliseconds")->check(CLI::Range(0u, 60000u));
    app.add_option("--busy", busy, "probability of answering busy (32)")->check(CLI::Range(0.0, 1.0));
    app.add_flag("--cold-start", coldStart, "start as after a power cycle, also with a kept state");
    app.add_option("--serial", serial, "also serve a serial line: a device path, or 'pty' for a pseudo-terminal");
    app.add_flag("--fsk-timing", fskTiming, "write serial replies at the line's real rate (1200 bit/s)");
    app.set_version_flag("--version", std::string("ddsim ") + KVX_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    std::string host;
    uint16_t port = 0;
    if (!SplitListen(listen, host, port)) {
        std::cerr << "ddsim: --listen takes ADDRESS:PORT, not " << listen << "\n";
        return kExitUsage;
    }

    // The state file: a regular file, a link to one (its target is written) or a path that does
    // not exist yet; anything else is refused before the device starts.
    if (!stateFile.empty()) {
        try {
            stateFile = kvx::sim::ResolveStatePath(stateFile);
        } catch (const kvx::sim::StatePathError& e) {
            std::cerr << "ddsim: " << e.what() << "\n";
            return kExitUsage;
        }
    }

    if (!capturePath.empty()) {
        if (const std::string why = kvx::comm::Capture::refusal(capturePath); !why.empty()) {
            std::cerr << "ddsim: --capture " << why << "\n";
            return kExitUsage;
        }
    }

    kvx::sim::Profile profile;
    try {
        profile = kvx::profile::LoadProfile(profilePath);
    } catch (const kvx::profile::ProfileError& e) {
        std::cerr << "ddsim: bad profile: " << e.what() << "\n";
        return kExitUsage;
    }

    kvx::sim::DeviceOptions options;
    options.deviceId = deviceId;
    options.serviceCode = serviceCode;
    options.administratorCode = administratorCode;
    options.seed = seed;
    options.steady = steady;
    options.stateFile = stateFile;
    options.dropProbability = drop;
    options.busyProbability = busy;
    options.delay = std::chrono::milliseconds(delayMs);
    // Without a kept state every start is a cold start; with one, only when asked.
    options.coldStart = coldStart || stateFile.empty() || !std::filesystem::exists(stateFile);
    if (log) options.log = [](const std::string& line) { std::cerr << "ddsim: " << line << "\n"; };
    options.problem = [](const std::string& line) { std::cerr << "ddsim: " << line << "\n"; };
    std::unique_ptr<kvx::sim::Device> device;
    try {
        device = std::make_unique<kvx::sim::Device>(std::move(profile), options);
    } catch (const std::exception& e) {
        std::cerr << "ddsim: " << e.what() << "\n";
        return kExitFailure;
    }
    if (!device->stateDamage().empty())
        std::cerr << "ddsim: the state file " << stateFile << " is damaged (" << device->stateDamage() << "); "
                  << (device->stateKeptAside().empty() ? "it could not be moved"
                                                       : "kept as " + device->stateKeptAside())
                  << "; starting from the profile's values\n";

    std::shared_ptr<kvx::comm::Capture> capture;
    if (!capturePath.empty()) {
        auto opened = kvx::comm::Capture::open(capturePath);
        if (!opened.ok()) {
            std::cerr << "ddsim: cannot capture to " << capturePath << ": " << opened.error() << "\n";
            return kExitFailure;
        }
        capture = opened.value();
    }

    asio::io_context io;
    auto handler = [&device](const kvx::comm::Frame& f, const kvx::comm::PeerInfo& p) { return device->handle(f, p); };
    auto owns = [&device](const kvx::comm::Address& a) { return device->owns(a); };
    kvx::comm::hartip::ServerOptions serverOptions;
    serverOptions.address = host;
    serverOptions.port = port;
    serverOptions.ownsAddress = owns;
    serverOptions.capture = capture;
    auto server = kvx::comm::hartip::HartIpServer::start(io, serverOptions, handler);
    if (!server.ok()) {
        std::cerr << "ddsim: cannot listen on " << listen << ": " << server.error() << "\n";
        return kExitFailure;
    }

    std::unique_ptr<kvx::comm::serial::SerialDevice> line;
    std::string linePath;
    if (!serial.empty()) {
        kvx::comm::serial::DeviceOptions lineOptions;
        lineOptions.fskPacing = fskTiming;
        lineOptions.ownsAddress = owns;
        lineOptions.capture = capture;
        if (serial == "pty") {
            const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname(fd) == nullptr) {
                std::cerr << "ddsim: cannot open a pseudo-terminal\n";
                return kExitFailure;
            }
            linePath = ::ptsname(fd);
            lineOptions.configureLine = false;
            auto adopted = kvx::comm::serial::SerialDevice::adopt(io, fd, lineOptions, handler);
            if (!adopted.ok()) {
                std::cerr << "ddsim: cannot serve the pseudo-terminal: " << adopted.error() << "\n";
                return kExitFailure;
            }
            line = std::move(adopted.value());
        } else {
            linePath = serial;
            auto opened = kvx::comm::serial::SerialDevice::open(io, serial, lineOptions, handler);
            if (!opened.ok()) {
                std::cerr << "ddsim: cannot open " << serial << ": " << opened.error() << "\n";
                return kExitFailure;
            }
            line = std::move(opened.value());
        }
    }

    int status = kExitOk;
    const auto stop = [&] {
        if (line) line->stop();
        server.value()->stop();
        io.stop();
    };
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const std::error_code&, int) { stop(); });
    // A capture that can no longer be written ends ddsim: a capture with gaps would mislead.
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

    std::cout << "ddsim: listening on " << host << ":" << server.value()->port() << " (HART-IP over UDP and TCP)";
    if (!linePath.empty()) std::cout << "; serial line " << linePath;
    std::cout << "; device id " << device->deviceId() << std::endl;
    io.run();
    return status;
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
