// The component measured against its floor: a full pass against the replay of its own host
// operations, name lookup against a comparison chain, start-up time and allocations, and full
// passes on two threads against one. Each figure is a ratio (or a count) taken within one
// benchmark, so that both sides of it run under the same conditions; the summary at the end
// prints them beside their targets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Allocations.h"
#include "bench/Workload.h"
#include "catalogue/Dispatch.h"
#include "catalogue/commands/Catalogue.h"
#include "catalogue/methods/Catalogue.h"
#include "catalogue/presentation/Catalogue.h"
#include "catalogue/variables/VariableProcedures.h"
#include "resources/TypeLibrary.h"
#include "tests/support/ChildProcess.h"

namespace kvx::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Every time in this file is kept as seconds in a double; the counters scale it to micro-, milli-
// or nanoseconds only when they are stored.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Durations of the iterations of one side of a figure; the median keeps a stray slow iteration
// (another process, a page fault) out of the figure.
class Samples {
public:
    void add(double seconds) { values_.push_back(seconds); }
    // Sorts the samples in place and takes the element at size/2, the upper middle for an even
    // count. For example, {3, 1, 4, 2} sorts to {1, 2, 3, 4} and gives 3. With no samples it
    // returns 0.
    double median() {
        if (values_.empty()) return 0;
        std::sort(values_.begin(), values_.end());
        return values_[values_.size() / 2];
    }

private:
    std::vector<double> values_;
};

// ---------------------------------------------------------------------------------------------
// 1. Replay floor: the component's full pass against the replay of exactly its host operations.

void ReplayFloor(benchmark::State& state, Fitting fitting) {
    // Both hosts are built before the timed loop, so recording, construction and the checking pass
    // never fall into a sample.
    std::unique_ptr<ComponentHost> component;
    std::unique_ptr<ReplayHost> replay;
    size_t operations = 0;
    // Any exception from recording, building the replay host or building the component skips this
    // benchmark with its message instead of ending the whole run.
    try {
        Recording recording = Record(fitting);
        // The number of host operations in one recorded pass, reported as host_ops.
        operations = recording.pass.size();
        replay = std::make_unique<ReplayHost>(recording);
        component = std::make_unique<ComponentHost>(fitting);
        component->FullPass();  // as many passes as the replay host, which replayed one to check it
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Samples pass, floor, interpreter;
    // Each iteration times three spans back to back, in a fixed order: the component's pass (t0 to
    // t1), the replay with host calls (t1 to t2), and the replay without them (t2 to t3).
    for (auto _ : state) {
        component->activate();
        const auto t0 = Clock::now();
        component->FullPass();
        const auto t1 = Clock::now();
        replay->activate();
        replay->ReplayPass();
        const auto t2 = Clock::now();
        replay->ReplayPassWithoutHost();
        const auto t3 = Clock::now();
        pass.add(Seconds(t1 - t0));
        floor.add(Seconds(t2 - t1));
        interpreter.add(Seconds(t3 - t2));
        // Only the component's pass is reported to the library as the iteration's time. The two
        // replay spans reach the output only through the counters below.
        state.SetIterationTime(Seconds(t1 - t0));
    }
    // Checked once, after all iterations. If the two hosts end in different states, the replay did
    // not reproduce the component's host operations and its time would be no floor, so the figures
    // are withheld.
    if (std::string d = CompareHosts(component->session().host(), replay->host()); !d.empty()) {
        state.SkipWithError(("the replayed host ends in another state: " + d).c_str());
        return;
    }
    state.counters["host_ops"] = static_cast<double>(operations);
    state.counters["replay_results"] = static_cast<double>(replay->pass().results());
    state.counters["replay_releases"] = static_cast<double>(replay->pass().releases());
    state.counters["pass_us"] = pass.median() * 1e6;
    state.counters["replay_us"] = floor.median() * 1e6;
    state.counters["replay_own_us"] = interpreter.median() * 1e6;
    // For example, a median pass of 120 µs against a median replay of 100 µs gives 1.2; the
    // summary holds this against the target of at most 1.3.
    state.counters["ratio"] = pass.median() / floor.median();
    // Against the host calls alone: the replay less its own work, measured by running it without
    // the host calls. That run leaves out letting go of objects after their last use
    // (replay_releases, one reference count each), which the component does as well.
    state.counters["ratio_host_only"] = pass.median() / (floor.median() - interpreter.median());
}
// Registers ReplayFloor once per Fitting. Summary looks the results up under
// ReplayFloor/default_config and ReplayFloor/all_modules_admin. UseManualTime makes the library
// use the SetIterationTime values, and MinTime keeps iterating until at least one second of that
// manual time has accrued.
BENCHMARK_CAPTURE(ReplayFloor, default_config, Fitting::Default)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReplayFloor, all_modules_admin, Fitting::AllModulesAdministrator)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// 2. Dispatch: the compiled name index against comparing the name with every item name of its
// kind in creation order.

struct Lookup {
    // One of the item kind constants, and with it the names array that both lookups search.
    int32_t kind;
    std::string name;
};

// Compares the name with every entry in array order and returns the first matching position, or -1
// if nothing matches.
template <size_t N>
int Chain(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// noinline keeps the chain a real call, so it cannot be folded into Sweep's loop. A kind outside
// the seven listed gives -1, as a miss does.
[[gnu::noinline]] int ChainIndexOf(int32_t kind, std::string_view name) {
    switch (kind) {
    case kVariable: return Chain(vars::kVariableNames, name);
    case kCommand: return Chain(cmds::kCommandNames, name);
    case kMenu: return Chain(pres::kMenuNames, name);
    case kMethod: return Chain(meth::kMethodNames, name);
    case kRelation: return Chain(pres::kRelationNames, name);
    case kItemArray: return Chain(cmds::kArrayNames, name);
    case kCollection: return Chain(cmds::kCollectionNames, name);
    default: return -1;
    }
}

// Appends the names in array order. The nth name of a kind therefore sits at position n, which
// Dispatch uses as the expected answer.
template <size_t N>
void AddNames(std::vector<Lookup>& out, int32_t kind, const std::array<std::string_view, N>& names) {
    for (std::string_view n : names) out.push_back(Lookup{kind, std::string(n)});
}

// Every name of every kind, grouped by kind. Within each kind the order is that of its names
// array.
std::vector<Lookup> EveryItemName() {
    std::vector<Lookup> all;
    AddNames(all, kVariable, vars::kVariableNames);
    AddNames(all, kCommand, cmds::kCommandNames);
    AddNames(all, kMenu, pres::kMenuNames);
    AddNames(all, kMethod, meth::kMethodNames);
    AddNames(all, kRelation, pres::kRelationNames);
    AddNames(all, kItemArray, cmds::kArrayNames);
    AddNames(all, kCollection, cmds::kCollectionNames);
    return all;
}

// Names that are no item of the kind asked: each name lengthened, shortened, with its last
// character or its case changed, asked under the other kinds, and the empty name.
std::vector<Lookup> UnknownNames(const std::vector<Lookup>& known) {
    // The seven kinds under which each known name is asked again.
    const int32_t kinds[] = {kVariable, kCommand, kMenu, kMethod, kRelation, kItemArray, kCollection};
    std::vector<Lookup> out;
    // For a known name "ABC" this yields "ABCX", "AB", "ABZ" and "abc", plus "ABC" under each of
    // the six other kinds. Not every result is sure to be absent: a name without letters is
    // unchanged by the case swap, and another kind may hold the same name. Dispatch therefore
    // requires only that both lookups agree, and it counts the misses.
    for (const Lookup& k : known) {
        out.push_back(Lookup{k.kind, k.name + "X"});
        out.push_back(Lookup{k.kind, k.name.substr(0, k.name.size() - 1)});
        std::string last = k.name;
        // The last character becomes 'Z', or 'Y' when it already is 'Z', so the result always
        // differs from the known name.
        last.back() = static_cast<char>(last.back() == 'Z' ? 'Y' : 'Z');
        out.push_back(Lookup{k.kind, last});
        std::string cased = k.name;
        for (char& c : cased)
            c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
        out.push_back(Lookup{k.kind, cased});
        for (int32_t other : kinds)
            if (other != k.kind) out.push_back(Lookup{other, k.name});
    }
    // The empty name is added once, under the variable kind.
    out.push_back(Lookup{kVariable, ""});
    return out;
}

// Runs every lookup 20 times and returns the mean time per lookup. For example, 1000 names and 2
// ms in total give 2e-3 / 20000 = 100 ns.
template <class Find>
double Sweep(const std::vector<Lookup>& names, Find find) {
    constexpr int kRounds = 20;
    int sum = 0;
    const auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r)
        for (const Lookup& l : names) sum += find(l.kind, std::string_view(l.name));
    const auto t1 = Clock::now();
    // The summed answers go to DoNotOptimize, so the compiler cannot drop lookups whose results
    // would otherwise go unused.
    benchmark::DoNotOptimize(sum);
    return Seconds(t1 - t0) / (kRounds * static_cast<double>(names.size()));
}

void Dispatch(benchmark::State& state) {
    const std::vector<Lookup> known = EveryItemName();
    const std::vector<Lookup> unknown = UnknownNames(known);
    // The same answer for every name, and for every unknown name.
    std::map<int32_t, int> position;
    // Before any timing, both lookups must place the nth name of a kind at n. The per-kind counter
    // in position supplies n, starting at 0 for each kind.
    for (const Lookup& l : known) {
        const int expected = position[l.kind]++;
        if (catalogue::IndexOf(l.kind, l.name) != expected || ChainIndexOf(l.kind, l.name) != expected) {
            state.SkipWithError(("lookups disagree on " + l.name).c_str());
            return;
        }
    }
    size_t notFound = 0;
    // For unknown names only agreement is required. notFound counts the names that both lookups
    // miss, reported as unknown_names.
    for (const Lookup& l : unknown) {
        const int a = catalogue::IndexOf(l.kind, l.name);
        if (a != ChainIndexOf(l.kind, l.name)) {
            state.SkipWithError(("lookups disagree on the unknown name \"" + l.name + "\"").c_str());
            return;
        }
        notFound += a == -1;
    }
    Samples index, chain, indexUnknown, chainUnknown;
    // Each iteration adds one sample per side: the index and the chain, over known names and over
    // unknown names.
    for (auto _ : state) {
        const double perName = Sweep(known, catalogue::IndexOf);
        index.add(perName);
        chain.add(Sweep(known, ChainIndexOf));
        indexUnknown.add(Sweep(unknown, catalogue::IndexOf));
        chainUnknown.add(Sweep(unknown, ChainIndexOf));
        state.SetIterationTime(perName * static_cast<double>(known.size()));  // every name once, by the index
    }
    state.counters["names"] = static_cast<double>(known.size());
    state.counters["unknown_names"] = static_cast<double>(notFound);
    state.counters["index_ns"] = index.median() * 1e9;
    state.counters["chain_ns"] = chain.median() * 1e9;
    // Chain time over index time per name. For example, 400 ns against 20 ns gives 20, held
    // against the target of at least 10.
    state.counters["speedup"] = chain.median() / index.median();
    state.counters["speedup_unknown"] = chainUnknown.median() / indexUnknown.median();
}
// Exactly 30 iterations, so each median is taken over 30 samples.
BENCHMARK(Dispatch)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// 3. Start-up: loading the module, creating both classes and running every Init member, each
// time in a new process (a module once loaded stays mapped in its process). The benchmark runs
// itself as that process.

constexpr int kPhaseLoad = 0, kPhaseCreate = 1, kPhaseInit = 2;

// Starts this same executable with the child flag and mode, and reads its standard output for up
// to two minutes. The output is returned only when exitOrKill reports 0 within ten seconds;
// otherwise the empty text makes the caller's parsing fail.
std::string RunChild(const char* mode) {
    test::ChildProcess child({.args = {"/proc/self/exe", "--startup-child", mode}, .out = test::Stream::Pipe()});
    std::string out = child.readToEnd(std::chrono::minutes(2));
    return child.exitOrKill(std::chrono::seconds(10)) == 0 ? out : "";
}

// Every iteration starts a new process, so each start-up loads the module into a process where it
// was never mapped.
void StartUp(benchmark::State& state) {
    Samples load, create, init, total;
    for (auto _ : state) {
        std::istringstream in(RunChild("time"));
        double l = 0, c = 0, i = 0;
        // The child prints three numbers on one line. Fewer, as with the empty text of a failed
        // child, skips the benchmark.
        if (!(in >> l >> c >> i)) {
            state.SkipWithError("the start-up process failed");
            return;
        }
        // The total is summed per iteration before its median is taken. Its median therefore need
        // not equal the sum of the three separate medians.
        load.add(l), create.add(c), init.add(i), total.add(l + c + i);
        state.SetIterationTime(l + c + i);
    }
    // After the timed iterations, one extra child counts allocations. It prints lines of "key
    // count", and each key is copied as a counter at the end.
    std::istringstream in(RunChild("allocations"));
    std::map<std::string, double> counts;
    std::string key;
    double value = 0;
    while (in >> key >> value) counts[key] = value;
    if (counts.empty()) {
        state.SkipWithError("the allocation-counting process failed");
        return;
    }
    state.counters["load_us"] = load.median() * 1e6;
    state.counters["create_us"] = create.median() * 1e6;
    state.counters["init_us"] = init.median() * 1e6;
    state.counters["total_us"] = total.median() * 1e6;
    for (const auto& [k, v] : counts) state.counters[k] = v;
}
// Exactly 25 child processes are started for the timings.
BENCHMARK(StartUp)->UseManualTime()->Iterations(25)->Unit(benchmark::kMicrosecond);

// The start-up process: times (seconds) or attributed allocations of the three phases.
int StartUpChild(const std::string& mode) {
    // In allocations mode the phases still run and are timed, but only the counts are printed.
    const bool counting = mode == "allocations";
    const std::string path = hostapp::DefaultComponentPath();
    // The host model and its two lists are made before t0 and before any counting starts. Only
    // loading, creating and the Init members therefore fall inside the three phases.
    ref::HostModel host;
    host.recorder().enabled = false;
    const ModelRef model = host.model();
    const ListRef commands = host.commandList();
    const ListRef relations = host.relationList();

    // Counting starts only in allocations mode. The StopCounting calls after each phase run in
    // both modes and only turn counting off.
    auto phase = [&](int p) {
        if (counting) StartCounting(p);
    };
    const auto t0 = Clock::now();
    phase(kPhaseLoad);
    // Loading the module is the load phase; it ends with the next StopCounting.
    auto module = std::make_unique<ref::ComponentModule>(path);
    StopCounting();
    const auto t1 = Clock::now();
    phase(kPhaseCreate);
    IDDDataModel* dm = module->CreateDataModel(typelib::kDataModelClass);
    IKernelInformation* ki = module->CreateKernelInformation(typelib::kKernelInformationClass);
    StopCounting();
    const auto t2 = Clock::now();
    phase(kPhaseInit);
    // Every Init member is called in this fixed order, all with the same model and lists.
    dm->InitVariables(model, commands, relations);
    dm->InitCommands(model, commands, relations);
    dm->InitCollections(model, commands, relations);
    dm->InitMenus(model, commands, relations);
    dm->InitEditDisplays(model, commands, relations);
    dm->InitMethods(model, commands, relations);
    dm->InitRelations(model, commands, relations);
    dm->InitArrays(model, commands, relations);
    StopCounting();
    const auto t3 = Clock::now();

    // Nine decimals of seconds, the format that StartUp reads with >>.
    if (!counting) {
        std::printf("%.9f %.9f %.9f\n", Seconds(t1 - t0), Seconds(t2 - t1), Seconds(t3 - t2));
    } else {
        const std::pair<const char*, int> phases[] = {
            {"load", kPhaseLoad}, {"create", kPhaseCreate}, {"init", kPhaseInit}};
        // Each phase gives four keys, such as alloc_load_component. The summary reads the
        // _component ones, and _other adds the benchmark's own allocations to the unattributed
        // ones. The path matches the component module by its name as loaded.
        for (const auto& [name, p] : phases) {
            AllocationCounts c = CountedAllocations(p, path);
            std::printf("alloc_%s_component %zu\nalloc_%s_host %zu\nalloc_%s_loader %zu\nalloc_%s_other %zu\n", name,
                        c.component, name, c.host, name, c.loader, name, c.benchmark + c.unattributed);
        }
    }
    // Needed because _exit below ends the process without flushing stdio buffers. With stdout a
    // pipe, the parent would otherwise read nothing.
    std::fflush(stdout);
    ki->Release();
    dm->Release();
    // _exit skips atexit handlers and static destructors, so what was flushed above is all the
    // parent receives.
    _exit(0);
}

// ---------------------------------------------------------------------------------------------
// 4. Scale: each thread its own host model and session; the same number of full passes per
// thread on one thread, then on two at once.

void Scale(benchmark::State& state) {
    // The number of full passes each active thread makes in one round.
    constexpr int kPasses = 10;
    // Three parties: the two workers and the benchmark's own thread. Each round takes two phases
    // of the barrier, one to start and one to end.
    std::barrier sync(3);
    std::atomic<int> active{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    // Set-up failure only raises failed. The thread still takes part in every barrier phase, so
    // the other two never wait for it forever.
    auto worker = [&](int index) {
        std::unique_ptr<ComponentHost> host;
        try {
            host = std::make_unique<ComponentHost>(Fitting::Default);
            host->FullPass();
        } catch (const std::exception&) {
            failed = true;
        }
        sync.arrive_and_wait();  // ready
        for (;;) {
            sync.arrive_and_wait();  // a round starts
            // stop is checked after the start phase. The single arrive_and_wait after stop is set
            // then releases both workers into break, with no end phase.
            if (stop) break;
            // With active at 1 only worker 0 makes passes; with 2 both do. A worker whose host
            // failed to set up only keeps the barrier going.
            if (host && index < active)
                for (int i = 0; i < kPasses; ++i) host->FullPass();
            sync.arrive_and_wait();  // the round ends
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    sync.arrive_and_wait();
    Samples one, two;
    auto round = [&](int threads) {
        // Set before the start phase. The barrier orders this store before the workers read
        // active.
        active = threads;
        const auto t0 = Clock::now();
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        // The span includes both barrier phases, so each sample is the time until the slower
        // active worker finished its kPasses.
        return Seconds(Clock::now() - t0);
    };
    for (auto _ : state) {
        const double t1 = round(1), t2 = round(2);
        one.add(t1);
        two.add(t2);
        state.SetIterationTime(t1 + t2);
    }
    stop = true;
    sync.arrive_and_wait();
    a.join();
    b.join();
    if (failed) {
        state.SkipWithError("a thread could not set up its host");
        return;
    }
    state.counters["threads_available"] = std::thread::hardware_concurrency();
    state.counters["pass_us_1thread"] = one.median() / kPasses * 1e6;
    state.counters["pass_us_2threads"] = two.median() / kPasses * 1e6;
    // For example, one thread taking 5 ms for 10 passes and two threads taking 5.5 ms for 20 give
    // 2 × 5 / 5.5 ≈ 1.82, against the target of at least 1.8.
    state.counters["throughput_ratio"] = 2 * one.median() / two.median();
}
// Exactly 40 iterations, each one round on one thread and one on two.
BENCHMARK(Scale)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// The summary: the figures beside their targets.

class Summary : public benchmark::ConsoleReporter {
public:
    // Colours only when standard output is a terminal.
    Summary() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    // Keeps every run's counters for Finalize before passing the runs on to the console output.
    // The key is the function name, with "/args" added when there are args. A later run under the
    // same key overwrites counters of the same name.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto& c = counters_[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)];
            for (const auto& [k, v] : r.counters) c[k] = v.value;
            if (r.error_occurred) errors_.push_back(r.benchmark_name() + ": " + r.error_message);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The table of figures is printed after the library's own output, followed by every error
    // collected from the runs.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nFigures (one run)\n");
        std::printf("%-52s %14s  %-8s %s\n", "figure", "value", "target", "met");
        figure("1. replay floor, default configuration (pass/replay)", get("ReplayFloor/default_config", "ratio"),
               "<= 1.3", [](double v) { return v <= 1.3; });
        figure("1. replay floor, all modules, administrator", get("ReplayFloor/all_modules_admin", "ratio"), "<= 1.3",
               [](double v) { return v <= 1.3; });
        figure("   against the host calls alone, default", get("ReplayFloor/default_config", "ratio_host_only"),
               "<= 1.3", [](double v) { return v <= 1.3; });
        figure("   against the host calls alone, all modules", get("ReplayFloor/all_modules_admin", "ratio_host_only"),
               "<= 1.3", [](double v) { return v <= 1.3; });
        figure("2. dispatch speed-up, every item name (chain/index)", get("Dispatch", "speedup"), ">= 10",
               [](double v) { return v >= 10; });
        figure("3. start-up time, load + create + Init (ms)", get("StartUp", "total_us") / 1000, "report",
               [](double) { return true; });
        figure("3. component's own allocations, loading the module", get("StartUp", "alloc_load_component"), "0",
               [](double v) { return v == 0; });
        figure("3. component's own allocations, creating both classes", get("StartUp", "alloc_create_component"),
               "report", [](double) { return true; });
        figure("3. component's own allocations, every Init member", get("StartUp", "alloc_init_component"), "0",
               [](double v) { return v == 0; });
        figure("4. scale, 2 threads / 1 thread throughput", get("Scale", "throughput_ratio"), ">= 1.8",
               [](double v) { return v >= 1.8; });
        // No benchmark in this file reports MenuPage. Unless a run of that name reports, get gives
        // -1 and the row reads "(not run)".
        figure("5. explorer menu page on loopback (requests/s)", get("MenuPage", "requests_per_second"), "report",
               [](double) { return true; });
        for (const std::string& e : errors_) std::printf("error: %s\n", e.c_str());
    }

private:
    // Returns -1 when the run or the counter is missing; figure prints any negative value as not
    // run.
    double get(const std::string& run, const std::string& counter) {
        auto r = counters_.find(run);
        if (r == counters_.end()) return -1;
        auto c = r->second.find(counter);
        return c == r->second.end() ? -1 : c->second;
    }
    // Prints one row of the table. The met column reads yes or NO from the given test and "-" when
    // there is no value.
    template <class Met>
    static void figure(const char* name, double value, const char* target, Met met) {
        if (value < 0)
            std::printf("%-52s %14s  %-8s %s\n", name, "(not run)", target, "-");
        else
            std::printf("%-52s %14.3f  %-8s %s\n", name, value, target, met(value) ? "yes" : "NO");
    }

    // Run name, then counter name, then value, as filled by ReportRuns.
    std::map<std::string, std::map<std::string, double>> counters_;
    std::vector<std::string> errors_;
};

}  // namespace

}  // namespace kvx::bench

int main(int argc, char** argv) {
    // Checked before benchmark::Initialize, so a start-up child never reaches the library's
    // argument handling. It needs exactly the flag and a mode.
    if (argc == 3 && std::string(argv[1]) == "--startup-child") return kvx::bench::StartUpChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    // Any argument the library does not recognise ends the program with exit status 1 before
    // anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    kvx::bench::Summary summary;
    // Summary is the display reporter: it prints the usual table and collects counters for the
    // figures.
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    return 0;
}
