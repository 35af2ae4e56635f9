// How many transactions one ddsim process serves on loopback HART-IP (UDP): one client, and two
// clients at once, each on its own thread with its own session. The figure printed last is the
// two-client throughput over the one-client throughput (target: at least 1.8 on 2 cores).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/SimProcess.h"
#include "comm/Frame.h"
#include "comm/HartIpClient.h"

namespace {

using namespace kvx::comm;

uint16_t gPort = 0;

void Transactions(benchmark::State& state) {
    hartip::ClientOptions options;
    options.port = gPort;
    auto client = hartip::HartIpClient::open(options);
    if (!client.ok()) {
        state.SkipWithError("no session with ddsim");
        return;
    }
    const Frame request = Frame::request(Address::polling(0), 0);
    for (auto _ : state) {
        auto reply = client.value()->transact(request);
        if (!reply.ok()) {
            state.SkipWithError("a transaction failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Transactions)->Threads(1)->Threads(2)->UseRealTime()->MinTime(2.0);

// Keeps the throughput of each run for the figure printed last.
class Figures : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) perSecond[r.threads] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<int64_t, double> perSecond;
};

}  // namespace

int main(int argc, char** argv) {
    kvx::bench::SimProcess sim;
    gPort = sim.port;
    if (gPort == 0) {
        std::fprintf(stderr, "kvx_sim_bench: ddsim did not start (%s)\n", KVX_DDSIM);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    Figures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    benchmark::Shutdown();
    const double one = figures.perSecond[1], two = figures.perSecond[2];
    std::printf("\nddsim on loopback UDP: %.0f transactions/s from one client, %.0f from two\n", one, two);
    if (one > 0) std::printf("two clients / one client: %.2f (target >= 1.8)\n", two / one);
    return 0;
}
