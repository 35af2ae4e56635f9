// The wire's figures: one transaction over loopback HART-IP (UDP, TCP) through our client and
// server against the floor of a bare asio echo of the same datagram sizes; encoding and decoding
// one frame, in nanoseconds and heap allocations. The figures come last, each beside its target.
// Repetitions are interleaved at random, so a change of load during the run falls on the floor
// and on our transactions alike.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "comm/Encoding.h"
#include "comm/Frame.h"
#include "comm/HartIpClient.h"
#include "comm/HartIpServer.h"

// ---- heap allocations, counted for the whole program ----
// GCC pairs the replaced operator new with free() and warns; both ends are ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Every allocation in the process bumps this counter, including those on the server and echo
// threads, so a transaction's count covers both client and server.
std::atomic<uint64_t> gAllocations{0};
}
// A zero-byte request asks malloc for 1 byte, because malloc(0) may return null, which would be
// taken for failure and thrown as bad_alloc.
void* operator new(size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The array form goes through the scalar one, so it is counted too.
void* operator new[](size_t n) { return operator new(n); }
// Every delete form releases with free, matching the malloc above; the sized forms ignore the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace kvx::comm;
using Clock = std::chrono::steady_clock;

// Per benchmark: the median over its repetitions of the mean time per iteration, and the most
// allocations per iteration of any repetition. Only the repetitions count, as the reporter hands
// them over, not the runs that find the number of iterations.
struct Figure {
    // The mean real time per iteration of one repetition, in nanoseconds.
    double ns = 0;
    // The allocations per iteration of that repetition, as the averaged counter reports them.
    double allocations = 0;
};
// Keyed by the label that measure sets, with one Figure per repetition.
std::map<std::string, std::vector<Figure>> gRuns;

// Returns a zero Figure when the label never ran, which `ran` in main reads as not measured. The
// median is taken by sorting a copy on time: with 5 repetitions it is index 2, with 4 it is index
// 2, the upper of the two middle ones.
Figure figure(const std::string& name) {
    auto it = gRuns.find(name);
    if (it == gRuns.end() || it->second.empty()) return {};
    std::vector<Figure> runs = it->second;
    std::sort(runs.begin(), runs.end(), [](const Figure& a, const Figure& b) { return a.ns < b.ns; });
    Figure f = runs[runs.size() / 2];
    for (const Figure& r : runs) f.allocations = std::max(f.allocations, r.allocations);
    return f;
}

// Keeps every repetition for the figures and shows only the aggregates of repeated benchmarks.
class FigureReporter final : public benchmark::ConsoleReporter {
public:
    // Colour is used only when stdout is a terminal.
    FigureReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            // Only timed repetitions that finished without error are kept. For example, 0.5 s of
            // real time over 25000 iterations gives 20000 ns. A missing allocation counter counts
            // as 0.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
                auto a = r.counters.find("allocations");
                gRuns[r.report_label].push_back({r.real_accumulated_time * 1e9 / double(r.iterations),
                                                 a == r.counters.end() ? 0.0 : double(a->second)});
            }
            // With repetitions, only the aggregate rows are printed; a benchmark run just once is
            // shown as it is.
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
        }
        // The base reporter is not called with an empty list.
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

// A few untimed rounds first: each repetition starts new servers, whose first round trips end
// their start-up (the echo's accept, the event loops' first handler memory) outside the count.
template <class Body>
void measure(benchmark::State& state, const std::string& name, Body body) {
    for (int i = 0; i < 100; ++i) body();
    // The count is read after the warm-up and around the timed loop only. kAvgIterations divides
    // by the iteration count, so 3000 allocations over 1000 iterations shows 3.
    const uint64_t a0 = gAllocations.load();
    for (auto _ : state) body();
    const uint64_t a1 = gAllocations.load();
    // The label is the key under which FigureReporter stores the repetition and main looks it up.
    state.SetLabel(name);
    state.counters["allocations"] = benchmark::Counter(double(a1 - a0), benchmark::Counter::kAvgIterations);
}

// One request frame built at start-up and shared by every benchmark, so building it is never
// counted.
const Frame kRequest = Frame::request(Address::unique(0x1150, 0x000102), 0);

Frame identityReply(const Frame& request) {
    Identity id;
    id.expandedDeviceType = 0x1150;
    id.deviceId = 0x000102;
    std::array<uint8_t, kIdentityHart5> data{};
    encodeIdentity(id, data);
    return Frame::reply(request, 0, 0, data);
}

// ---- frames ----

void FrameEncode(benchmark::State& state) {
    // The reply is built outside measure, so only the encoding is timed. The 5 matches the "5
    // preambles" in the report row.
    const Frame reply = identityReply(kRequest);
    // Encodes into a fixed array of the largest wire frame, so the output buffer itself needs no
    // heap memory.
    std::array<uint8_t, kMaxWireFrame> out{};
    measure(state, "encode", [&] {
        auto n = encodeFrame(reply, out, 5);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(FrameEncode);

void FrameDecode(benchmark::State& state) {
    // Encoded once, before measure, so that only decoding is timed.
    auto bytes = encodeFrame(identityReply(kRequest));
    measure(state, "decode", [&] {
        auto d = decodeFrame(bytes->span());
        benchmark::DoNotOptimize(d);
    });
}
BENCHMARK(FrameDecode);

// ---- the floor: a bare asio echo answering each datagram or message with one of the reply's size ----

// The sizes of the messages our client and server exchange for the transaction below.
size_t pduMessageSize(const Frame& frame) { return hartip::makePduMessage(hartip::Header{}, frame)->size; }
// Computed at static initialisation from the same messages our client and server exchange, so the
// echo moves exactly as many bytes.
const size_t kRequestSize = pduMessageSize(kRequest);
const size_t kReplySize = pduMessageSize(identityReply(kRequest));

struct EchoUdp {
    // Bound to a loopback port that the system picks (port 0). The receive is armed before the
    // thread starts, so io.run() has work and does not return at once.
    EchoUdp() : socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        receive();
        thread = std::thread([this] { io.run(); });
    }
    ~EchoUdp() {
        // The close runs on the io thread. The pending receive then completes with an error, its
        // handler returns without re-arming, run() runs out of work, and join returns.
        asio::post(io, [this] { socket.close(); });
        thread.join();
    }
    void receive() {
        // One buffer serves every datagram. The reply is kReplySize bytes of it whatever arrived,
        // since only the sizes matter for the floor.
        socket.async_receive_from(asio::buffer(buffer), from, [this](std::error_code ec, size_t) {
            if (ec) return;
            socket.send_to(asio::buffer(buffer.data(), kReplySize), from, 0, ec);
            receive();
        });
    }
    asio::io_context io;
    asio::ip::udp::socket socket;
    asio::ip::udp::endpoint from;
    std::array<uint8_t, 512> buffer{};
    std::thread thread;
};

void EchoUdpRoundTrip(benchmark::State& state) {
    EchoUdp echo;
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto to = echo.socket.local_endpoint();
    std::array<uint8_t, 512> out{}, in{};
    asio::ip::udp::endpoint from;
    // One blocking datagram of request size out and one back per iteration.
    measure(state, "echo UDP", [&] {
        s.send_to(asio::buffer(out.data(), kRequestSize), to);
        s.receive_from(asio::buffer(in), from);
    });
}
BENCHMARK(EchoUdpRoundTrip)->UseRealTime();

struct EchoTcp {
    EchoTcp() : acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), peer(io) {
        // Accepts a single connection and turns on no-delay, so the small replies are not held
        // back by Nagle's algorithm.
        acceptor.async_accept(peer, [this](std::error_code ec) {
            if (!ec) {
                peer.set_option(asio::ip::tcp::no_delay(true));
                read();
            }
        });
        thread = std::thread([this] { io.run(); });
    }
    ~EchoTcp() {
        // Errors are ignored, since either socket may already be closed.
        asio::post(io, [this] {
            std::error_code ec;
            peer.close(ec);
            acceptor.close(ec);
        });
        thread.join();
    }
    void read() {
        // Waits for exactly a request's worth of bytes, so a message split across segments is
        // still answered once.
        asio::async_read(peer, asio::buffer(buffer.data(), kRequestSize), [this](std::error_code ec, size_t) {
            if (ec) return;
            asio::write(peer, asio::buffer(buffer.data(), kReplySize), ec);
            read();
        });
    }
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    asio::ip::tcp::socket peer;
    std::array<uint8_t, 512> buffer{};
    std::thread thread;
};

void EchoTcpRoundTrip(benchmark::State& state) {
    EchoTcp echo;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    // The connection is made before timing starts; the echo accepts it on its own thread.
    s.connect(echo.acceptor.local_endpoint());
    s.set_option(asio::ip::tcp::no_delay(true));
    std::array<uint8_t, 512> out{}, in{};
    measure(state, "echo TCP", [&] {
        asio::write(s, asio::buffer(out.data(), kRequestSize));
        asio::read(s, asio::buffer(in.data(), kReplySize));
    });
}
BENCHMARK(EchoTcpRoundTrip)->UseRealTime();

// ---- our client and server ----

void HartIp(benchmark::State& state, Protocol protocol, const std::string& name) {
    hartip::ServerOptions so;
    so.port = 0;
    // The server takes a port the system picks and answers every request with the identity reply.
    auto server = hartip::ServerThread::start(so, [](const Frame& r, const PeerInfo&) { return identityReply(r); });
    if (!server) return state.SkipWithError(server.error().c_str());
    hartip::ClientOptions co;
    co.protocol = protocol;
    co.port = (*server)->port();
    auto client = hartip::HartIpClient::open(co);
    if (!client) return state.SkipWithError(client.error().text().c_str());
    measure(state, name, [&] {
        auto r = (*client)->transact(kRequest);
        // An error marks the repetition, and FigureReporter leaves errored runs out of the
        // figures.
        if (!r) state.SkipWithError(r.error().text().c_str());
    });
}
void HartIpUdpTransaction(benchmark::State& state) { HartIp(state, Protocol::Udp, "HART-IP UDP"); }
void HartIpTcpTransaction(benchmark::State& state) { HartIp(state, Protocol::Tcp, "HART-IP TCP"); }
BENCHMARK(HartIpUdpTransaction)->UseRealTime();
BENCHMARK(HartIpTcpTransaction)->UseRealTime();

// ---- secure sessions: transactions inside TLS / DTLS, and the session's opening ----

tls::Psk benchKey() { return tls::Psk("bench-client", std::vector<uint8_t>(16, 0x42)); }

void HartIpSecure(benchmark::State& state, Protocol protocol, const std::string& name) {
    hartip::ServerOptions so;
    so.port = 0;
    // Client and server hold the same key, so the handshake can complete.
    so.psk = benchKey();
    auto server = hartip::ServerThread::start(so, [](const Frame& r, const PeerInfo&) { return identityReply(r); });
    if (!server) return state.SkipWithError(server.error().c_str());
    hartip::ClientOptions co;
    co.protocol = protocol;
    co.port = (*server)->port();
    co.psk = benchKey();
    auto client = hartip::HartIpClient::open(co);
    if (!client) return state.SkipWithError(client.error().text().c_str());
    measure(state, name, [&] {
        auto r = (*client)->transact(kRequest);
        if (!r) state.SkipWithError(r.error().text().c_str());
    });
}
void HartIpTlsTransaction(benchmark::State& state) { HartIpSecure(state, Protocol::Tcp, "HART-IP TLS"); }
void HartIpDtlsTransaction(benchmark::State& state) { HartIpSecure(state, Protocol::Udp, "HART-IP DTLS"); }
BENCHMARK(HartIpTlsTransaction)->UseRealTime();
BENCHMARK(HartIpDtlsTransaction)->UseRealTime();

// A whole secure session's opening (initiate, handshake) and close.
void SecureOpen(benchmark::State& state, Protocol protocol, const std::string& name) {
    hartip::ServerOptions so;
    so.port = 0;
    so.psk = benchKey();
    auto server = hartip::ServerThread::start(so, [](const Frame& r, const PeerInfo&) { return identityReply(r); });
    if (!server) return state.SkipWithError(server.error().c_str());
    hartip::ClientOptions co;
    co.protocol = protocol;
    co.port = (*server)->port();
    co.psk = benchKey();
    co.keepAliveFraction = 0;
    measure(state, name, [&] {
        // Each iteration opens a session and lets the client go out of scope at the end of the
        // body.
        auto client = hartip::HartIpClient::open(co);
        if (!client) state.SkipWithError(client.error().text().c_str());
    });
}
void TlsSessionOpen(benchmark::State& state) { SecureOpen(state, Protocol::Tcp, "TLS open"); }
void DtlsSessionOpen(benchmark::State& state) { SecureOpen(state, Protocol::Udp, "DTLS open"); }
BENCHMARK(TlsSessionOpen)->UseRealTime();
BENCHMARK(DtlsSessionOpen)->UseRealTime();

// The 1, 5 and 15 minute load averages.
std::string loadAverage() {
    double a = 0, b = 0, c = 0;
    FILE* f = std::fopen("/proc/loadavg", "r");
    // "unknown" is returned when the file cannot be opened or does not yield three numbers.
    if (!f) return "unknown";
    const int n = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
    std::fclose(f);
    if (n != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    return text;
}

std::string cpuModel() {
    std::string model = "unknown";
    if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (std::string(line).rfind("model name", 0) == 0) {
                model = std::string(line).substr(std::string(line).find(':') + 2);
                if (!model.empty() && model.back() == '\n') model.pop_back();
                break;
            }
        std::fclose(f);
    }
    return model;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults that the command line may override: 5 repetitions, interleaved.
    std::vector<char*> args(argv, argv + argc);
    // Mutable arrays, because argv entries are char*. They are inserted right after the program
    // name, so flags given on the command line come later and take precedence.
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleaving});
    argc = int(args.size());
    argv = args.data();
    // Read before the run so that it can be printed beside the load afterwards.
    const std::string loadBefore = loadAverage();
    benchmark::Initialize(&argc, argv);
    // Any flag the library did not consume ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Each call recomputes the median from the stored repetitions.
    auto f = [](const char* name) { return figure(name); };
    // A figure whose benchmarks did not run (a filter left them out) is shown as not measured,
    // never as met.
    auto ran = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (f(n).ns <= 0) return false;
        return true;
    };
    // A ratio of medians: 24.0 us over 20.0 us gives 1.20, which meets a 1.2 target because the
    // test is <=.
    auto ratioRow = [&](const char* text, const char* over, const char* under, double target) {
        if (!ran({over, under})) {
            std::printf("| %s | not measured | <= %.1f | - |\n", text, target);
            return;
        }
        const double r = f(over).ns / f(under).ns;
        std::printf("| %s (%.1f / %.1f us) | %.2f | <= %.1f | %s |\n", text, f(over).ns / 1000, f(under).ns / 1000, r,
                    target, r <= target ? "yes" : "no");
    };
    // With a false target, the row only reports and its Met column is "-". With a true target, it
    // is met only when both counts are zero.
    auto allocationRow = [&](const char* text, const char* a, const char* b, bool target) {
        if (!ran({a, b})) {
            std::printf("| %s | not measured | %s | - |\n", text, target ? "0" : "report");
            return;
        }
        const double sum = f(a).allocations + f(b).allocations;
        std::printf("| %s | %g / %g | %s | %s |\n", text, f(a).allocations, f(b).allocations, target ? "0" : "report",
                    !target    ? "-"
                    : sum == 0 ? "yes"
                               : "no");
    };
    std::printf("\nMachine: nproc %u, %s; load average (1, 5, 15 min) before %s, after %s\n",
                std::thread::hardware_concurrency(), cpuModel().c_str(), loadBefore.c_str(), loadAverage().c_str());
    std::printf("| Figure | Value | Target | Met |\n|---|---|---|---|\n");
    ratioRow("HART-IP UDP transaction / bare UDP echo", "HART-IP UDP", "echo UDP", 1.2);
    ratioRow("HART-IP TCP transaction / bare TCP echo", "HART-IP TCP", "echo TCP", 1.2);
    allocationRow("Heap allocations per transaction, client and server, UDP / TCP", "HART-IP UDP", "HART-IP TCP", true);
    // Each secure transaction is set against the plain transaction over the same transport.
    ratioRow("HART-IP TLS transaction / plain TCP one", "HART-IP TLS", "HART-IP TCP", 1.3);
    ratioRow("HART-IP DTLS transaction / plain UDP one", "HART-IP DTLS", "HART-IP UDP", 1.3);
    if (ran({"TLS open", "DTLS open"}))
        std::printf(
            "| Secure session opened and closed (initiate, handshake), TLS / DTLS | %.0f / %.0f us | report | - |\n",
            f("TLS open").ns / 1000, f("DTLS open").ns / 1000);
    allocationRow("Heap allocations per secure transaction, TLS / DTLS", "HART-IP TLS", "HART-IP DTLS", false);
    if (ran({"encode", "decode"})) {
        std::printf("| Encode one frame (cmd 0 reply, 5 preambles) | %.1f ns | report | - |\n", f("encode").ns);
        std::printf("| Decode one frame (cmd 0 reply) | %.1f ns | report | - |\n", f("decode").ns);
    }
    allocationRow("Heap allocations per encode / decode", "encode", "decode", true);
    return 0;
}
