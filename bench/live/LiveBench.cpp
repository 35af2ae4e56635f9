// ddhost's work on a live device, against ddsim: a full upload on loopback UDP against the floor
// of as many bare round trips of the same sizes; a scan of an I/O system of 32 transmitters against
// as many bare round trips as its transactions; two devices uploaded at once against one; a full
// upload inside TLS (and DTLS) against the plain one over TCP (and UDP), and the secure session's
// opening; an upload and the first menu page on a paced serial line against the line's physical
// floor, and the explorer's first page there.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "bench/SimProcess.h"
#include "comm/Encoding.h"
#include "comm/Frame.h"
#include "comm/HartIpClient.h"
#include "comm/SubDevice.h"
#include "comm/Tls.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Live.h"
#include "hostapp/device/LiveSession.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/device/Profile.h"
#include "hostapp/device/Wire.h"
#include "hostapp/session/Commands.h"
#include "hostapp/session/Session.h"
#include "tests/web/ServeProcess.h"

namespace kvx::bench {
namespace {

using namespace kvx::hostapp;

// A session with its device: what an upload needs, opened before anything is timed.
struct Uploader {
    explicit Uploader(const std::string& url, std::optional<std::string> capture = std::nullopt,
                      std::optional<std::string> psk = std::nullopt) {
        session = OpenSession("", {}, true, config);
        wire = std::make_unique<Wire>(ProfileJson(*session, config));
        DeviceTarget target;
        target.url = url;
        target.capture = std::move(capture);
        target.psk = std::move(psk);
        device = Device::Open(target);
        parameters = std::make_unique<Parameters>(*wire);
    }
    Upload Run() { return UploadFrom(*session, *parameters, *device); }
    Config config;
    std::unique_ptr<Session> session;
    std::unique_ptr<Wire> wire;
    std::unique_ptr<Parameters> parameters;  // kept, as a session that stays keeps it
    std::unique_ptr<Device> device;
};

std::map<std::string, double> gFigures;  // name -> value, printed last
// The devices, started before the benchmarks: two on loopback, one on a paced serial line, and a
// secured one on loopback that allows plain sessions too, with its key file.
SimProcess* gLoopback[2] = {nullptr, nullptr};
SimProcess* gSerial = nullptr;
SimProcess* gSecured = nullptr;
std::string gKeyFile;

// ---- loopback: an upload against bare round trips ----

// Bytes of a parameter read on the wire as HART-IP carries it: the message header and the frame
// (command 174 with index and sub-index; the reply with index, sub-index, unit and a float).
size_t MessageSize(bool reply) {
    const uint8_t request[] = {0x03, 0x6A, 0x01};
    const uint8_t answer[] = {0x03, 0x6A, 0x01, 0xFB, 0, 0, 0, 0};
    const comm::Frame req = comm::Frame::request(comm::Address::unique(0x11, 0x50, 0x123456), 174, request);
    const comm::Frame f = reply ? comm::Frame::reply(req, 0, 0, answer) : req;
    return 8 + comm::encodeFrame(f).value().size;
}

void UploadLoopback(benchmark::State& state) {
    Uploader u("hartip://127.0.0.1:" + std::to_string(gLoopback[0]->port));
    size_t transactions = 0, kept = 0;
    for (auto _ : state) {
        const Upload up = u.Run();
        transactions = up.transactions;
        kept = up.values.size();
    }
    state.counters["transactions"] = double(transactions);
    state.counters["values"] = double(kept);
    gFigures["upload transactions"] = double(transactions);
}

// The same number of reads without the host: one parameter read (command 174) again and again
// straight through the HART-IP client. What an upload takes beyond it is the host's own work.
void RawRead(benchmark::State& state) {
    comm::hartip::ClientOptions options;
    options.port = gLoopback[0]->port;
    auto client = comm::hartip::HartIpClient::open(options);
    if (!client.ok()) return state.SkipWithError("no session with ddsim");
    auto id = client.value()->transact(comm::Frame::request(comm::Address::polling(0), 0));
    if (!id.ok()) return state.SkipWithError("no identity");
    const auto identity = comm::decodeIdentity(id.value().payload());
    const uint8_t data[] = {0x03, 0x6A, 0x01};  // index 874, sub-index 1
    const comm::Frame request = comm::Frame::request(identity.value().uniqueAddress(true), 174, data);
    for (auto _ : state) benchmark::DoNotOptimize(client.value()->transact(request));
}

// The floor: a bare UDP echo in a process of its own, as ddsim is, answering each datagram with
// one of the reply's size; the client sends and blocks in recv, as a transaction does.
class Echo {
public:
    Echo() : request_(MessageSize(false)), reply_(MessageSize(true)) {
        server_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        client_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        at_.sin_family = AF_INET;
        at_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(server_, reinterpret_cast<sockaddr*>(&at_), sizeof at_);
        socklen_t len = sizeof at_;
        ::getsockname(server_, reinterpret_cast<sockaddr*>(&at_), &len);
        pid_ = ::fork();
        if (pid_ == 0) {
            uint8_t buf[512];
            for (sockaddr_in from{};;) {
                socklen_t n = sizeof from;
                if (::recvfrom(server_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n) <= 0) continue;
                ::sendto(server_, buf, reply_, 0, reinterpret_cast<sockaddr*>(&from), n);
            }
        }
        timeval timeout{1, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        for (int i = 0; i < 100; ++i) RoundTrip();  // untimed: the echo's first round trips
    }
    ~Echo() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(server_);
        ::close(client_);
    }
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;
    ssize_t RoundTrip() {
        ::sendto(client_, buf_, request_, 0, reinterpret_cast<sockaddr*>(&at_), sizeof at_);
        return ::recv(client_, buf_, sizeof buf_, 0);
    }

private:
    size_t request_, reply_;
    int server_ = -1, client_ = -1;
    sockaddr_in at_{};
    pid_t pid_ = -1;
    uint8_t buf_[512]{};
};

void EchoRoundTrip(benchmark::State& state) {
    Echo echo;
    for (auto _ : state) benchmark::DoNotOptimize(echo.RoundTrip());
}

// Work against its floor in pairs: each iteration runs `work` (its transactions, or nullopt after it
// skipped the benchmark with its error), then as many bare round trips plus `extra` right after it,
// timed apart, so that both meet the machine in the same state (on a virtual machine the wake-up
// latency of an idle processor moves from one second to the next). The sum of the work's times
// over the sum of the floors' goes to the counter `ratio`; the last work's transactions are returned.
template <class Work>
size_t AgainstFloor(benchmark::State& state, const char* ratio, size_t extra, Work work) {
    Echo echo;
    using Clock = std::chrono::steady_clock;
    Clock::duration worked{}, floors{};
    size_t transactions = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::optional<size_t> done = work();
        if (!done) return 0;
        transactions = *done;
        const auto between = Clock::now();
        for (size_t i = 0; i < transactions + extra; ++i) benchmark::DoNotOptimize(echo.RoundTrip());
        floors += Clock::now() - between;
        worked += between - start;
    }
    state.counters[ratio] = floors.count() > 0 ? double(worked.count()) / double(floors.count()) : 0;
    state.counters["transactions"] = double(transactions);
    return transactions;
}

// The upload against as many bare round trips as it had transactions, in pairs.
void UploadAgainstFloor(benchmark::State& state) {
    Uploader u("hartip://127.0.0.1:" + std::to_string(gLoopback[0]->port));
    AgainstFloor(state, "upload_over_floor", 0, [&]() -> std::optional<size_t> { return u.Run().transactions; });
}

// ---- secure sessions: an upload inside TLS or DTLS against the plain one ----

// The secure upload and the plain one over the same transport, from the same secured device, in
// pairs: each secure upload, then a plain one, timed apart, both sessions opened before the timing.
// The figure is the sum of the secure uploads' times over the sum of the plain ones'.
void SecureAgainstPlain(benchmark::State& state, const std::string& secure, const std::string& plain) {
    const std::string at = "://127.0.0.1:" + std::to_string(gSecured->port);
    Uploader s(secure + at, std::nullopt, gKeyFile), p(plain + at);
    using Clock = std::chrono::steady_clock;
    Clock::duration secureTime{}, plainTime{};
    size_t transactions = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        transactions = s.Run().transactions;
        const auto between = Clock::now();
        if (p.Run().transactions != transactions) return state.SkipWithError("the uploads differ");
        plainTime += Clock::now() - between;
        secureTime += between - start;
    }
    state.counters["secure_over_plain"] =
        plainTime.count() > 0 ? double(secureTime.count()) / double(plainTime.count()) : 0;
    state.counters["transactions"] = double(transactions);
}
void UploadTlsAgainstTcp(benchmark::State& state) { SecureAgainstPlain(state, "hartip+tls", "hartip+tcp"); }
void UploadDtlsAgainstUdp(benchmark::State& state) { SecureAgainstPlain(state, "hartip+dtls", "hartip"); }

// A session's opening and close on the secured device: the initiate, over TLS or DTLS also the
// handshake. Less the plain one's time, what the handshake costs.
void SessionOpen(benchmark::State& state, comm::Protocol protocol, bool secure) {
    comm::hartip::ClientOptions options;
    options.port = gSecured->port;
    options.protocol = protocol;
    options.keepAliveFraction = 0;
    if (secure) {
        auto psk = comm::tls::readPskFile(gKeyFile);
        if (!psk.ok()) return state.SkipWithError("the key file cannot be read");
        options.psk = psk.value();
    }
    for (auto _ : state) {
        auto client = comm::hartip::HartIpClient::open(options);
        if (!client.ok()) return state.SkipWithError("no session with the secured ddsim");
    }
}
void OpenTls(benchmark::State& state) { SessionOpen(state, comm::Protocol::Tcp, true); }
void OpenTcp(benchmark::State& state) { SessionOpen(state, comm::Protocol::Tcp, false); }
void OpenDtls(benchmark::State& state) { SessionOpen(state, comm::Protocol::Udp, true); }
void OpenUdp(benchmark::State& state) { SessionOpen(state, comm::Protocol::Udp, false); }
// ---- a scan of an I/O system ----

SimProcess* gIoSystem = nullptr;
constexpr size_t kIoTransmitters = 32;
// The scan's rule for an I/O system at polling address 0 (--poll-range 0-0) with N HART 5
// transmitters and no status to read: commands 0 and 20 to the I/O system, 74, then for each
// transmitter 84 and command 0 through command 77.
constexpr size_t kScanRule = 3 + 2 * kIoTransmitters;

// One scan of the I/O system over polling addresses first to last; its transactions as the scan
// counted them (its line on the notice).
size_t ScanOnce(Session& session, const Wire& wire, uint8_t first, uint8_t last) {
    ScanRequest r;
    r.session = {"", {}, true, "en"};
    DeviceTarget t;
    t.url = "hartip://127.0.0.1:" + std::to_string(gIoSystem->port);
    r.wires = {t};
    r.json = true;
    r.firstPoll = first;
    r.lastPoll = last;
    std::ostringstream out;
    size_t transactions = 0;
    Scan(r, session, wire, out, [&](const std::string& line) {
        const size_t open = line.rfind('(');
        if (open != std::string::npos) transactions = std::strtoul(line.c_str() + open + 1, nullptr, 10);
    });
    return transactions;
}

// The scan's transactions against as many bare round trips right after it, the component session
// opened before. The scan also opens and closes its HART-IP session: two round trips more in its
// floor.
void ScanIoSystem(benchmark::State& state) {
    Config config;
    const std::unique_ptr<Session> session = OpenSession("", {}, true, config);
    const Wire wire(ProfileJson(*session, config));
    gFigures["scan transactions"] = double(AgainstFloor(
        state, "scan_over_floor", 2, [&]() -> std::optional<size_t> { return ScanOnce(*session, wire, 0, 0); }));
}

// The scan's 67 transactions without the host: the same requests in the same order straight
// through the HART-IP client (session opened and closed each time, as the scan does), against as
// many bare round trips right after them. What the device and the transport take; the scan's time
// over this one is the host's own share.
void ScanRaw(benchmark::State& state) {
    comm::hartip::ClientOptions options;
    options.port = gIoSystem->port;
    options.keepAliveFraction = 0;
    const auto skip = [&](const char* why) -> std::optional<size_t> {
        state.SkipWithError(why);
        return std::nullopt;
    };
    AgainstFloor(state, "raw_over_floor", 2, [&]() -> std::optional<size_t> {
        auto client = comm::hartip::HartIpClient::open(options);
        if (!client.ok()) return skip("no session with the I/O system");
        auto& c = *client.value();
        auto id = c.transact(comm::Frame::request(comm::Address::polling(0), 0));
        if (!id.ok()) return skip("no identity");
        const auto identity = comm::decodeIdentity(id.value().payload());
        if (!identity.ok()) return skip("no identity");
        const comm::Address bridge = identity.value().uniqueAddress(true);
        size_t transactions = 1;
        if (!c.transact(comm::Frame::request(bridge, 20)).ok()) return skip("no command 20");
        if (!c.transact(comm::Frame::request(bridge, comm::kCommandIoCapabilities)).ok()) return skip("no command 74");
        transactions += 2;
        for (uint16_t index = 1; index <= kIoTransmitters; ++index) {
            const uint8_t data[] = {uint8_t(index >> 8), uint8_t(index)};
            auto summary = c.transact(comm::Frame::request(bridge, comm::kCommandSubDeviceIdentity, data));
            if (!summary.ok()) return skip("no command 84");
            const auto s = comm::decodeSubDeviceSummary(summary.value().payload());
            if (!s.ok()) return skip("no sub-device summary");
            auto wrapped =
                comm::wrapRequest(bridge, s.value().path, comm::Frame::request(comm::Address::polling(0), 0));
            if (!wrapped.ok() || !c.transact(wrapped.value()).ok()) return skip("no command 77");
            transactions += 2;
        }
        client.value().reset();
        return transactions;
    });
}

// ---- two devices at once ----

// Each thread its own session and its own device.
void UploadDevices(benchmark::State& state) {
    Uploader u("hartip://127.0.0.1:" + std::to_string(gLoopback[state.thread_index() % 2]->port));
    for (auto _ : state) benchmark::DoNotOptimize(u.Run());
    state.SetItemsProcessed(state.iterations());
}

// ---- a paced serial line ----

// The sizes of the frames of a pcap capture (serial frames wrapped in IPv4, UDP and HART-IP).
std::vector<size_t> CapturedFrames(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<size_t> frames;
    for (size_t at = 24; at + 16 <= bytes.size();) {
        uint32_t length = 0;
        std::memcpy(&length, &bytes[at + 8], 4);
        frames.push_back(length - 20 - 8 - 8);
        at += 16 + length;
    }
    return frames;
}

// Characters on the line: every frame with its preambles (5 each way), 9.167 ms each.
double LineSeconds(const std::vector<size_t>& frames) {
    double characters = 0;
    for (size_t f : frames) characters += double(f + 5);
    return characters * 11.0 / 1200.0;
}

void SerialUpload(benchmark::State& state) {
    SimProcess& sim = *gSerial;
    const std::string capture =
        (std::filesystem::temp_directory_path() / ("kvx-serial-bench-" + std::to_string(::getpid()) + ".pcap"))
            .string();
    double seconds = 0;
    size_t transactions = 0;
    for (auto _ : state) {
        Uploader u("serial:" + sim.pty, capture);
        const auto start = std::chrono::steady_clock::now();
        transactions = u.Run().transactions;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // The capture holds command 0 (asked when the device was opened, before the timing) too.
    std::vector<size_t> frames = CapturedFrames(capture);
    if (frames.size() >= 2) frames.erase(frames.begin(), frames.begin() + 2);
    std::filesystem::remove(capture);
    gFigures["serial upload s"] = seconds;
    gFigures["serial floor s"] = LineSeconds(frames);
    gFigures["serial transactions"] = double(transactions - 1);
}

// The first menu page on the paced line: its transactions against the variables it shows.
void SerialMenuPage(benchmark::State& state) {
    SimProcess& sim = *gSerial;
    for (auto _ : state) {
        MenuRequest o;
        o.device = DeviceTarget{};
        o.device->url = "serial:" + sim.pty;
        o.menu = "currOutpBlock7_Menu";
        o.runMethod = "ddhost run";
        const std::string capture =
            (std::filesystem::temp_directory_path() / ("kvx-menu-bench-" + std::to_string(::getpid()) + ".pcap"))
                .string();
        o.device->capture = capture;
        std::ostringstream out;
        const auto start = std::chrono::steady_clock::now();
        ShowMenu(o, out);
        gFigures["menu page s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t shown = 0;
        for (size_t at = 0; (at = out.str().find("read", at)) != std::string::npos; ++at)
            shown += out.str().compare(at, 9, "read/writ") == 0 || out.str().compare(at, 9, "read-only") == 0;
        gFigures["menu page shown"] = double(shown);
        // Requests and replies; command 0 is the device's identification, asked once on opening.
        gFigures["menu page transactions"] = double(CapturedFrames(capture).size() / 2) - 1;
        std::filesystem::remove(capture);
    }
}

// The explorer's first page on the paced line: the tree and CURRENT OUTPUT 1's page from a real
// ddhost serve connected to the device, against the parameters the page shows from it.
void SerialExplorerPage(benchmark::State& state) {
    SimProcess& sim = *gSerial;
    using Json = nlohmann::json;
    for (auto _ : state) {
        const std::string capture =
            (std::filesystem::temp_directory_path() / ("kvx-serve-bench-" + std::to_string(::getpid()) + ".pcap"))
                .string();
        web::test::ServeProcess serve(KVX_DDHOST,
                                      {"--device", "serial:" + sim.pty, "--interval", "3600", "--capture", capture});
        if (!serve.started()) return state.SkipWithError("ddhost serve did not start");
        httplib::Client client("127.0.0.1", serve.port);
        client.set_read_timeout(std::chrono::seconds(120));
        // Connected, and its one reading of the dynamic values done (at most two minutes).
        bool ready = false;
        for (int i = 0; i < 1200 && !ready; ++i) {
            auto r = client.Get("/api/device");
            const Json d = r && r->status == 200 ? Json::parse(r->body, nullptr, false) : Json();
            ready = d.is_object() && d.value("connected", false) && d.contains("values") && !d["values"].empty();
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!ready) return state.SkipWithError("ddhost serve did not connect to the device");
        const size_t before = CapturedFrames(capture).size();
        const auto start = std::chrono::steady_clock::now();
        auto tree = client.Get("/api/tree?lang=en");
        auto page = client.Get("/api/menu?name=currOutpBlock7_Menu&lang=en");
        gFigures["explorer page s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!tree || tree->status != 200 || !page || page->status != 200)
            return state.SkipWithError("the explorer's first page was not served");
        size_t shown = 0;
        const Json shownPage = Json::parse(page->body, nullptr, false);
        for (const auto& row : shownPage.value("rows", Json::array()))
            shown += row.value("kind", "") == "variable" && row.value("valid", false) && row.value("device", false);
        gFigures["explorer page shown"] = double(shown);
        gFigures["explorer page transactions"] = double(CapturedFrames(capture).size() - before) / 2;
        serve.stop();
        std::filesystem::remove(capture);
    }
}

// Keeps every repetition: the figures are medians over the repetitions, which run interleaved at
// random, so that a change of load falls on the floor and on the uploads alike.
class Figures : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const std::string& name = r.run_name.function_name;
            const double ns = r.real_accumulated_time * 1e9 / double(r.iterations);
            if (name == "UploadDevices") {
                const auto it = r.counters.find("items_per_second");
                if (it != r.counters.end()) perSecond[r.threads].push_back(it->second);
            } else if (name == "ScanIoSystem") {
                const auto it = r.counters.find("scan_over_floor");
                if (it != r.counters.end()) scanPaired.push_back(it->second);
                times[name].push_back(ns);
            } else if (name == "ScanRaw") {
                const auto it = r.counters.find("raw_over_floor");
                if (it != r.counters.end()) scanRaw.push_back(it->second);
                times[name].push_back(ns);
            } else if (name == "UploadAgainstFloor") {
                const auto it = r.counters.find("upload_over_floor");
                if (it != r.counters.end()) paired.push_back(it->second);
            } else if (const auto it = r.counters.find("secure_over_plain"); it != r.counters.end()) {
                secure[name].push_back(it->second);
            } else {
                times[name].push_back(ns);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    static double Median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> times;  // ns per iteration, per repetition
    std::map<int64_t, std::vector<double>> perSecond;
    std::vector<double> paired;                         // upload / floor of each repetition of UploadAgainstFloor
    std::map<std::string, std::vector<double>> secure;  // secure / plain upload, per repetition
    std::vector<double> scanPaired;                     // scan / floor of each repetition of ScanIoSystem
    std::vector<double> scanRaw;                        // the same requests without the host / floor
};

BENCHMARK(UploadLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(RawRead)->UseRealTime()->MinTime(2.0);
BENCHMARK(EchoRoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(UploadAgainstFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(UploadDevices)->Threads(1)->Threads(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(UploadTlsAgainstTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(UploadDtlsAgainstUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(OpenTls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OpenTcp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OpenDtls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OpenUdp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ScanIoSystem)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(ScanRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(SerialUpload)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);
BENCHMARK(SerialMenuPage)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);
BENCHMARK(SerialExplorerPage)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);

}  // namespace
}  // namespace kvx::bench

int main(int argc, char** argv) {
    using kvx::bench::SimProcess;
    // The secured device's key file, readable by its owner alone.
    const std::filesystem::path keyFile =
        std::filesystem::temp_directory_path() / ("kvx-live-bench-" + std::to_string(::getpid()) + ".key");
    std::ofstream(keyFile) << "identity=bench-host\nkey=000102030405060708090a0b0c0d0e0f\n";
    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    kvx::bench::gKeyFile = keyFile.string();
    struct Remove {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove(path); }
    } removeKey{keyFile};
    SimProcess one({"--steady"}), two({"--steady"}), serial({"--steady", "--serial", "pty", "--fsk-timing"});
    SimProcess secured({"--steady", "--psk", keyFile.string(), "--allow-plain"});
    if (one.port == 0 || two.port == 0 || serial.pty.empty() || secured.port == 0) {
        std::fprintf(stderr, "kvx_live_bench: ddsim did not start (%s)\n", KVX_DDSIM);
        return 1;
    }
    kvx::bench::gLoopback[0] = &one;
    kvx::bench::gLoopback[1] = &two;
    kvx::bench::gSerial = &serial;
    kvx::bench::gSecured = &secured;
    SimProcess io({"--steady", "--io-system", "4x8", "--devices", std::to_string(kvx::bench::kIoTransmitters)});
    if (io.port == 0) {
        std::fprintf(stderr, "kvx_live_bench: ddsim did not start as an I/O system (%s)\n", KVX_DDSIM);
        return 1;
    }
    kvx::bench::gIoSystem = &io;
    // Defaults that the command line may override: 5 repetitions, interleaved.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, interleaving});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    kvx::bench::Figures figures;
    benchmark::RunSpecifiedBenchmarks(&figures);
    benchmark::Shutdown();
    auto& f = kvx::bench::gFigures;
    using F = kvx::bench::Figures;
    const double transactions = f["upload transactions"];
    const double upload = F::Median(figures.times["UploadLoopback"]), echo = F::Median(figures.times["EchoRoundTrip"]),
                 raw = F::Median(figures.times["RawRead"]);
    if (transactions > 0)
        std::printf(
            "\nFull upload on loopback UDP: %.0f transactions, %.2f ms; bare round trip %.1f us; one parameter "
            "read without the host %.1f us (medians)\n",
            transactions, upload / 1e6, echo / 1e3, raw / 1e3);
    if (echo > 0 && transactions > 0)
        std::printf(
            "upload / (transactions x bare round trip): %.2f (target <= 1.3); ddsim's read / bare round "
            "trip: %.2f\n",
            upload / (transactions * echo), raw / echo);
    if (!figures.paired.empty())
        std::printf(
            "upload / floor, each upload paired with as many bare round trips right after it: %.2f (target <= 1.3; "
            "median of %zu repetitions)\n",
            F::Median(figures.paired), figures.paired.size());
    for (const auto& [name, secure] :
         {std::pair{"UploadTlsAgainstTcp", "TLS / plain TCP"}, std::pair{"UploadDtlsAgainstUdp", "DTLS / plain UDP"}})
        if (!figures.secure[name].empty())
            std::printf(
                "Full upload from the secured ddsim, %s, each secure upload paired with a plain one: %.2f (target "
                "<= 1.3; median of %zu repetitions)\n",
                secure, F::Median(figures.secure[name]), figures.secure[name].size());
    const double openTls = F::Median(figures.times["OpenTls"]), openTcp = F::Median(figures.times["OpenTcp"]),
                 openDtls = F::Median(figures.times["OpenDtls"]), openUdp = F::Median(figures.times["OpenUdp"]);
    if (openTls > 0 && openTcp > 0 && openDtls > 0 && openUdp > 0)
        std::printf(
            "Session opened and closed on the secured ddsim: TLS %.0f us, plain TCP %.0f us (handshake %.0f us); DTLS "
            "%.0f us, plain UDP %.0f us (handshake %.0f us)\n",
            openTls / 1e3, openTcp / 1e3, (openTls - openTcp) / 1e3, openDtls / 1e3, openUdp / 1e3,
            (openDtls - openUdp) / 1e3);
    if (!figures.scanPaired.empty())
        std::printf(
            "Scan of an I/O system with %zu transmitters: %.0f transactions (the scan's rule: %zu); scan / "
            "(transactions "
            "x bare round trip): %.2f (target <= 1.2; median of %zu repetitions)\n",
            kvx::bench::kIoTransmitters, f["scan transactions"], kvx::bench::kScanRule, F::Median(figures.scanPaired),
            figures.scanPaired.size());
    if (!figures.scanRaw.empty())
        std::printf(
            "The scan's requests without the host (straight through the HART-IP client) / (transactions x bare "
            "round trip): %.2f (median of %zu repetitions)\n",
            F::Median(figures.scanRaw), figures.scanRaw.size());
    if (F::Median(figures.times["ScanRaw"]) > 0 && F::Median(figures.times["ScanIoSystem"]) > 0)
        std::printf(
            "Scan / the same requests without the host: %.2f (scan %.2f ms, without the host %.2f ms; medians)\n",
            F::Median(figures.times["ScanIoSystem"]) / F::Median(figures.times["ScanRaw"]),
            F::Median(figures.times["ScanIoSystem"]) / 1e6, F::Median(figures.times["ScanRaw"]) / 1e6);
    const double a = F::Median(figures.perSecond[1]), b = F::Median(figures.perSecond[2]);
    if (a > 0) std::printf("two devices / one device, uploads per second: %.2f (target >= 1.8)\n", b / a);
    if (f["serial transactions"] > 0)
        std::printf("Paced serial upload: %.0f transactions, %.1f s; the line's floor %.1f s: %.3f (target <= 1.1)\n",
                    f["serial transactions"], f["serial upload s"], f["serial floor s"],
                    f["serial floor s"] > 0 ? f["serial upload s"] / f["serial floor s"] : 0.0);
    if (f["menu page s"] > 0)
        std::printf(
            "First menu page on the paced line: %.0f parameters shown, %.0f transactions besides command 0, "
            "%.1f s\n",
            f["menu page shown"], f["menu page transactions"], f["menu page s"]);
    // One round trip on the paced line: the upload's time per transaction.
    const double roundTrip = f["serial transactions"] > 0 ? f["serial upload s"] / f["serial transactions"] : 0;
    if (f["explorer page s"] > 0)
        std::printf(
            "Explorer's first page (tree and menu page) on the paced line: %.0f parameters shown from the device, "
            "%.0f transactions, %.1f s = %.2f round trips of the line (%.3f s each) per parameter shown\n",
            f["explorer page shown"], f["explorer page transactions"], f["explorer page s"],
            roundTrip > 0 && f["explorer page shown"] > 0 ? f["explorer page s"] / roundTrip / f["explorer page shown"]
                                                          : 0.0,
            roundTrip);
    return 0;
}
