// ddhost on a plant of ddsim processes: 32 transmitters behind 4 I/O systems uploaded with --jobs 4
// against --jobs 1 (throughput, and each device's transactions against its single upload), and the
// host's peak resident memory with 64 devices open at once against one device's increment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/SimProcess.h"

extern char** environ;

namespace kvx::bench {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    double seconds = 0;
    long peakKiB = 0;  // the process's peak resident set
    std::string out;
};

// Runs ddhost with `args` to its end (at most ten minutes), standard output kept.
Ran RunDdhost(std::vector<std::string> args, const fs::path& dir) {
    args.insert(args.begin(), {KVX_DDHOST});
    args.insert(args.begin() + 2, {"--component", KVX_COMPONENT_FILE});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = dir / "ddhost.out";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    Ran r;
    pid_t pid = 0;
    const auto begun = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) return r;
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    for (int waited = 0; waited < 600000; waited += 5) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            r.peakKiB = usage.ru_maxrss;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r.status == -1 && r.peakKiB == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::ifstream f(out);
    r.out.assign(std::istreambuf_iterator<char>(f), {});
    return r;
}

// Each device's transactions by its URL, from the upload lines.
std::map<std::string, int> Transactions(const std::string& out) {
    std::map<std::string, int> counts;
    static const std::regex line(R"(from (\S+), device \S+ to .* \((\d+) transactions\))");
    for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i) counts[(*i)[1]] = std::stoi((*i)[2]);
    return counts;
}

std::vector<std::unique_ptr<SimProcess>> StartPlant(size_t n, unsigned delayMs) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (size_t i = 0; i < n; ++i)
        sims.push_back(std::make_unique<SimProcess>(
            std::vector<std::string>{"--steady", "--seed", std::to_string(100 + i), "--device-id",
                                     std::to_string(5001 + i), "--delay", std::to_string(delayMs)}));
    return sims;
}

std::vector<std::string> Devices(const std::vector<std::unique_ptr<SimProcess>>& sims) {
    std::vector<std::string> args;
    for (const auto& s : sims) args.insert(args.end(), {"--device", "hartip://127.0.0.1:" + std::to_string(s->port)});
    return args;
}

// `systems` I/O systems of 2 cards x 4 channels, each with 8 transmitters (device ids from 6001 on,
// each its own seed) whose replies take `delayMs`: the I/O system answers with delayed responses
// meanwhile, as a multiplexer in front of field devices does.
constexpr unsigned kCards = 2, kChannels = 4, kPerSystem = kCards * kChannels;
std::vector<std::unique_ptr<SimProcess>> StartIoSystems(size_t systems, unsigned delayMs) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (size_t i = 0; i < systems; ++i)
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{
            "--steady", "--io-system", std::to_string(kCards) + "x" + std::to_string(kChannels), "--devices",
            std::to_string(kPerSystem), "--seed", std::to_string(100 + kPerSystem * i), "--device-id",
            std::to_string(6001 + kPerSystem * i), "--delay", std::to_string(delayMs)}));
    return sims;
}

// Every transmitter's path: URL/CARD/CHANNEL.
std::vector<std::string> SubDevices(const std::vector<std::unique_ptr<SimProcess>>& systems) {
    std::vector<std::string> urls;
    for (const auto& s : systems)
        for (unsigned k = 0; k < kPerSystem; ++k)
            urls.push_back("hartip://127.0.0.1:" + std::to_string(s->port) + "/" + std::to_string(k / kChannels) + "/" +
                           std::to_string(k % kChannels));
    return urls;
}

int Main() {
    const fs::path dir = fs::temp_directory_path() / ("kvx-plant-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A field device answers in milliseconds, not microseconds: each transmitter's reply held back
    // by 10 ms, so that the figure is the plant's, not the loopback's.
    constexpr unsigned kDelayMs = 10;
    constexpr size_t kSystems = 4;
    auto sims = StartIoSystems(kSystems, kDelayMs);
    for (const auto& s : sims)
        if (s->port == 0) {
            std::fprintf(stderr, "a ddsim did not start\n");
            return 1;
        }
    const std::vector<std::string> paths = SubDevices(sims);
    // Each device alone, for its transactions.
    std::map<std::string, int> single;
    for (const std::string& url : paths) {
        const Ran r = RunDdhost({"upload", "--device", url, "--out", (dir / "single.json").string()}, dir);
        for (const auto& [u, n] : Transactions(r.out)) single[u] = n;
    }
    auto plant = [&](const char* jobs) {
        std::vector<std::string> args{"upload", "--out-dir", (dir / (std::string("jobs") + jobs)).string(), "--jobs",
                                      jobs};
        for (const std::string& url : paths) args.insert(args.end(), {"--device", url});
        return RunDdhost(args, dir);
    };
    const Ran one = plant("1");
    const Ran four = plant("4");
    const auto countsOne = Transactions(one.out), countsFour = Transactions(four.out);
    size_t equal = 0;
    for (const auto& [url, n] : single)
        equal +=
            countsOne.contains(url) && countsFour.contains(url) && countsOne.at(url) == n && countsFour.at(url) == n
                ? 1
                : 0;
    sims.clear();

    // Memory: ddhost alone (no session), one device, 64 devices at once.
    auto many = StartPlant(64, 0);
    const Ran bare = RunDdhost({"--version"}, dir);
    const auto first = Devices(many);
    const Ran oneDevice = RunDdhost({"upload", first[0], first[1], "--out-dir", (dir / "mem1").string()}, dir);
    std::vector<std::string> args{"upload", "--out-dir", (dir / "mem64").string(), "--jobs", "64"};
    args.insert(args.end(), first.begin(), first.end());
    const Ran all = RunDdhost(args, dir);
    many.clear();
    fs::remove_all(dir);

    const double ratio = one.seconds / four.seconds;
    const long increment = oneDevice.peakKiB - bare.peakKiB;
    const long increment64 = all.peakKiB - bare.peakKiB;
    std::printf("cores (nproc): %u\n", std::thread::hardware_concurrency());
    std::printf(
        "plant upload, %zu transmitters behind %zu ddsim I/O systems (replies delayed %u ms): --jobs 1 %.2f s "
        "(exit %d), --jobs 4 %.2f s (exit %d)\n",
        paths.size(), kSystems, kDelayMs, one.seconds, one.status, four.seconds, four.status);
    std::printf("throughput --jobs 4 / --jobs 1: %.2f (target >= 3.2: %s)\n", ratio, ratio >= 3.2 ? "met" : "NOT met");
    std::printf("devices whose transactions equal their single upload's, at --jobs 1 and 4: %zu of %zu (%s)\n", equal,
                paths.size(), equal == paths.size() && single.size() == paths.size() ? "met" : "NOT met");
    std::printf(
        "peak RSS: ddhost --version %ld KiB, one device %ld KiB (increment %ld KiB), 64 devices at once %ld "
        "KiB (exit %d; increment %ld KiB = %.1f x one device's; target < 64: %s)\n",
        bare.peakKiB, oneDevice.peakKiB, increment, all.peakKiB, all.status, increment64,
        double(increment64) / double(increment), increment64 < 64 * increment ? "met" : "NOT met");
    return 0;
}

}  // namespace
}  // namespace kvx::bench

int main() { return kvx::bench::Main(); }
