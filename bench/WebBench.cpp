// The explorer's menu page on loopback: GET /api/menu of CURRENT OUTPUT 1 from one keep-alive
// client against a real ddhost serve process. Each request computes the page anew (every entry's
// validity and attributes), so the figure is the pages per second a browser could ask for.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "tests/web/ServeProcess.h"

namespace kvx::bench {

namespace {

void MenuPage(benchmark::State& state) {
    static const auto serve = std::make_unique<web::test::ServeProcess>(KVX_DDHOST, std::vector<std::string>{});
    if (!serve->started()) {
        state.SkipWithError("ddhost serve did not start");
        return;
    }
    httplib::Client client("127.0.0.1", serve->port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    int64_t requests = 0;
    for (auto _ : state) {
        auto r = client.Get("/api/menu?name=currOutpBlock7_Menu&lang=en");
        if (!r || r->status != 200) {
            state.SkipWithError("the menu page was not served");
            return;
        }
        benchmark::DoNotOptimize(r->body.data());
        ++requests;
    }
    state.counters["requests_per_second"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(MenuPage)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace kvx::bench
