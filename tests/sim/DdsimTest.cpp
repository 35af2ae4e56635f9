// ddsim as a real process on real sockets: golden frames, response codes, status bits, the
// state file across kill -9, a misbehaving client beside a good one, profiles good and bad, and
// tshark's reading of a captured session.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "comm/Encoding.h"
#include "comm/HartIpClient.h"
#include "comm/Serial.h"
#include "profile/Profile.h"
#include "tests/sim/SimSupport.h"

namespace kvx::sim::test {
namespace {

namespace fs = std::filesystem;
using comm::Address;
using comm::Frame;

// Given to ddsim; Long() builds the unique address from type 0x1150 and this id.
constexpr uint32_t kDeviceId = 0x000102;
const std::vector<std::string> kIdArgs = {"--device-id", std::to_string(kDeviceId)};

Address Long() { return Address::unique(0x1150, kDeviceId); }

// A folder per process id shared by the tests of this file; tests that need a fresh file remove it
// first.
fs::path TempPath(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("kvx-ddsim-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// No busy retries, so a busy reply (rc 32) reaches the test instead of being repeated.
std::unique_ptr<comm::hartip::HartIpClient> Client(uint16_t port) {
    comm::hartip::ClientOptions o;
    o.port = port;
    o.replyTimeout = std::chrono::milliseconds(2000);
    o.followUps.busyRetries = 0;
    auto c = comm::hartip::HartIpClient::open(o);
    return c.ok() ? std::move(c.value()) : nullptr;
}

// The default profile, for tests that look up the parameters by what they are.
const nlohmann::json& DefaultProfile() {
    // Parsed once and kept for the whole process; KVX_SIM_PROFILE is the profile ddsim serves when
    // given none.
    static const nlohmann::json j = nlohmann::json::parse(std::ifstream(KVX_SIM_PROFILE));
    return j;
}

// ---- golden frames: bytes typed here, compared whole ----

struct Golden {
    const char* what;
    Bytes request;
    Bytes reply;
};

// The cases run in order on one UDP socket and depend on each other: the first command 0 reports
// cold start, the write of 2.5 sets configuration changed, and the read after it returns 2.5.
TEST(DdsimGolden, FramesOverUdp) {
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    // A raw socket, so the session initiate is the test's own first case rather than the client's.
    Udp udp(sim.port);
    // clang-format off
    const Golden cases[] = {
        {"session initiate",
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0d, 0x01, 0x00, 0x00, 0x75, 0x30},
         {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0d, 0x01, 0x00, 0x00, 0x75, 0x30}},
        {"command 0, polling address 0, first reply: cold start",
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x02, 0x00, 0x0d, 0x02, 0x80, 0x00, 0x00, 0x82},
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x02, 0x00, 0x1b,
          0x06, 0x80, 0x00, 0x0e, 0x00, 0x20,
          0xfe, 0x11, 0x50, 0x05, 0x05, 0x04, 0x01, 0x08, 0x00, 0x00, 0x01, 0x02, 0x19}},
        {"command 13, long address: tag, descriptor, date",
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x11,
          0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x00, 0x4d},
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x03, 0x00, 0x28,
          0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0x0d, 0x17, 0x00, 0x00, 0x19, 0x4b,
          0x71, 0xc3, 0x18, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08, 0x20, 0x82, 0x08,
          0x20, 0x82, 0x08, 0x20, 0x01, 0x01, 0x64, 0xe2}},
        {"command 48",
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00, 0x11,
          0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0x30, 0x00, 0x70},
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x04, 0x00, 0x2a,
          0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0x30, 0x19, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6d}},
        {"command 174: read parameter 1638 (damping, 0.0)",
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x05, 0x00, 0x14,
          0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0xae, 0x03, 0x06, 0x66, 0x01, 0x8c},
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x05, 0x00, 0x1b,
          0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xae, 0x0a, 0x00, 0x00, 0x06, 0x66,
          0x01, 0xfb, 0x00, 0x00, 0x00, 0x00, 0x7a}},
        {"command 175: write parameter 1638 = 2.5; configuration changed",
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x06, 0x00, 0x19,
          0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0xaf, 0x08, 0x06, 0x66, 0x01, 0xfb,
          0x40, 0x20, 0x00, 0x00, 0x1d},
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x06, 0x00, 0x1b,
          0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xaf, 0x0a, 0x00, 0x40, 0x06, 0x66,
          0x01, 0xfb, 0x40, 0x20, 0x00, 0x00, 0x5b}},
        {"command 174: the written value",
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x07, 0x00, 0x14,
          0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0xae, 0x03, 0x06, 0x66, 0x01, 0x8c},
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x07, 0x00, 0x1b,
          0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xae, 0x0a, 0x00, 0x40, 0x06, 0x66,
          0x01, 0xfb, 0x40, 0x20, 0x00, 0x00, 0x5a}},
        {"unknown command 200: 64, no data",
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x08, 0x00, 0x11,
          0x82, 0x91, 0x50, 0x00, 0x01, 0x02, 0xc8, 0x00, 0x88},
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x08, 0x00, 0x13,
          0x86, 0x91, 0x50, 0x00, 0x01, 0x02, 0xc8, 0x02, 0x40, 0x40, 0x8e}},
    };
    // clang-format on
    for (const Golden& c : cases) {
        // exchange sends one datagram and returns the reply's bytes, or nothing on timeout.
        auto reply = udp.exchange(c.request);
        ASSERT_TRUE(reply) << c.what;
        // Whole frames are compared, header and check byte included.
        EXPECT_EQ(*reply, c.reply) << c.what;
    }
}

// ---- the parameter-access commands, built from the profile's layouts ----

// Command 175 (write) and 174 (read) of the first parameter array.
struct Access {
    // The parameter array and selector named by the command's element_of field; an empty array
    // means the command was not found.
    std::string array, selector;
    // Kept when the request has no field of that kind: 2 index bytes and 1 unit byte.
    int indexSize = 2, unitSize = 1;
    // The sub-index byte sent after the index, taken from a constant field.
    int subIndex = 1;
};

// Reads the first transaction of the command in the default profile: a request field with "index"
// gives the index width, "constant" the sub-index, "info" without "index" the unit width, and
// element_of in request or reply the array; every command with that number is read, later ones
// overwriting earlier.
Access AccessOf(int command) {
    Access a;
    for (const auto& c : DefaultProfile()["commands"])
        if (c["number"] == command) {
            const auto& request = c["transactions"][0]["request"];
            for (const auto& f : request) {
                if (f.contains("index"))
                    a.indexSize = DefaultProfile()["variables"][f["variable"].get<std::string>()]["size"];
                if (f.contains("constant")) a.subIndex = f["constant"];
                if (f.contains("info") && !f.contains("index"))
                    a.unitSize = DefaultProfile()["variables"][f["variable"].get<std::string>()]["size"];
                if (f.contains("element_of")) a.array = f["element_of"], a.selector = f["selector"];
            }
            for (const auto& f : c["transactions"][0]["reply"])
                if (f.contains("element_of")) a.array = f["element_of"], a.selector = f["selector"];
        }
    return a;
}

// The index as an unsigned number of indexSize bytes; putUnsigned's result is not looked at.
Bytes IndexBytes(const Access& a, uint32_t index) {
    Bytes b(static_cast<size_t>(a.indexSize));
    (void)comm::putUnsigned(b, 0, b.size(), index);
    return b;
}

// Read request: the index bytes, then one sub-index byte, 3 bytes with the default widths.
Bytes ReadRequest(const Access& a, uint32_t index) {
    Bytes b = IndexBytes(a, index);
    b.push_back(static_cast<uint8_t>(a.subIndex));
    return b;
}

// Write request: the read request, unitSize zero bytes for the unit, then the value's bytes.
Bytes WriteRequest(const Access& a, uint32_t index, const Bytes& value) {
    Bytes b = ReadRequest(a, index);
    b.insert(b.end(), static_cast<size_t>(a.unitSize), 0);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// A float in the 4-byte layout comm::putFloat writes, the one parameter floats travel in.
Bytes FloatBytes(float v) {
    Bytes b(4);
    (void)comm::putFloat(b, 0, v);
    return b;
}

// The first parameter of the array that `pick` accepts (writable, valid): its index.
std::optional<std::pair<uint32_t, nlohmann::json>> FindParameter(
    const Access& a, const std::function<bool(const nlohmann::json&)>& pick) {
    // Walks the array's entries (index text to variable name) in the JSON object's order; the
    // index text is parsed with stoul.
    for (const auto& [index, name] : DefaultProfile()["arrays"][a.array].items()) {
        const auto& v = DefaultProfile()["variables"][name.get<std::string>()];
        // read_only and valid are read with get<bool>, so every variable reached must carry both.
        if (!v["read_only"].get<bool>() && v["valid"].get<bool>() && pick(v))
            return std::make_pair(static_cast<uint32_t>(std::stoul(index)), v);
    }
    return std::nullopt;
}

// The smallest index from 1 with no entry in the array, so a request to it names no parameter;
// nullopt only if 1 to 59999 are all taken.
std::optional<uint32_t> FreeIndex(const Access& a) {
    for (uint32_t i = 1; i < 60000; ++i)
        if (!DefaultProfile()["arrays"][a.array].contains(std::to_string(i))) return i;
    return std::nullopt;
}

// rc 0xFF stands for no reply, a value the tests never expect from the device.
struct Exchange {
    uint8_t rc = 0xFF;
    uint8_t status = 0;
    Bytes data;
};

// A failed transaction gives the default Exchange, so "no reply" shows as rc 0xFF.
Exchange Transact(comm::hartip::HartIpClient& c, uint8_t command, const Bytes& data = {}) {
    auto reply = c.transactOnce(Frame::request(Long(), command, data));
    if (!reply.ok()) return {};
    return {reply->responseCode, reply->deviceStatus, Bytes(reply->payload().begin(), reply->payload().end())};
}

// Each malformed or out-of-range request to one device gets its own response code; parameters are
// found in the profile by what they are, not by name.
TEST(DdsimResponseCodes, ReasonsAsRealDevicesGiveThem) {
    const Access a = AccessOf(175);
    ASSERT_FALSE(a.array.empty());
    const auto bounded = FindParameter(
        a, [](const nlohmann::json& v) { return v["encoding"] == "float" && v.contains("min") && v.contains("max"); });
    const auto entries = FindParameter(
        a, [](const nlohmann::json& v) { return v["encoding"] == "enum" && v.contains("enum") && v["size"] == 1; });
    const auto free = FreeIndex(a);
    ASSERT_TRUE(bounded && entries && free);
    std::set<int> codes;
    for (const auto& e : entries->second["enum"]) codes.insert(e["value"].get<int>());
    // The smallest byte that is no entry of the enum: with entries 0, 1 and 2 it is 3.
    uint8_t notAnEntry = 0;
    while (codes.contains(notAnEntry)) ++notAnEntry;
    // max + |max| + 1 is above max whatever its sign (max 100 gives 201, max -5 gives 1), and min
    // - |min| - 1 likewise below min.
    const float max = bounded->second["max"].get<float>(), min = bounded->second["min"].get<float>();

    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    struct Case {
        const char* what;
        uint8_t command;
        Bytes data;
        uint8_t rc;
    };
    // One device serves every case in order; the only accepted write, of the maximum, comes after
    // the refused ones.
    const Case cases[] = {
        {"read, index of no parameter", 174, ReadRequest(a, *free), 2},
        {"write, index of no parameter", 175, WriteRequest(a, *free, FloatBytes(1)), 2},
        {"read, index cut short", 174, Bytes(1, 0), 5},
        {"write without its value", 175, ReadRequest(a, bounded->first), 5},
        {"write above the maximum", 175, WriteRequest(a, bounded->first, FloatBytes(max + std::abs(max) + 1)), 3},
        {"write below the minimum", 175, WriteRequest(a, bounded->first, FloatBytes(min - std::abs(min) - 1)), 4},
        {"write of no entry", 175, WriteRequest(a, entries->first, Bytes{notAnEntry}), 6},
        {"write of the maximum", 175, WriteRequest(a, bounded->first, FloatBytes(max)), 0},
        {"polling address above 15", 6, Bytes{16}, 2},
        {"write message cut short", 17, Bytes(10, 0), 5},
        {"unknown command", 200, {}, 64},
        {"expanded command", 31, {0x01, 0x00}, 64},
    };
    // The response code alone is checked; the reply data is not.
    for (const Case& c : cases) EXPECT_EQ(Transact(*client, c.command, c.data).rc, c.rc) << c.what;
}

// With write protection kept in the state file, every write is refused with rc 7 while reads still
// answer.
TEST(DdsimResponseCodes, WriteProtectedRefusesEveryWrite) {
    const fs::path state = TempPath("protected.json");
    // write_protect 1 in the kept values starts the device write-protected.
    std::ofstream(state) << R"({"format":"kvx-ddsim-state","config_changed":false,"values":{"write_protect":1}})";
    Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    const Access a = AccessOf(175);
    const auto bounded = FindParameter(a, [](const nlohmann::json& v) { return v["encoding"] == "float"; });
    ASSERT_TRUE(bounded);
    // The same rc 7 for a parameter write (175) and a universal write (19).
    EXPECT_EQ(Transact(*client, 175, WriteRequest(a, bounded->first, FloatBytes(0))).rc, 7);
    EXPECT_EQ(Transact(*client, 19, {0, 0, 1}).rc, 7);
    EXPECT_EQ(Transact(*client, 16).rc, 0);  // reads go on
}

// ---- status bits ----

TEST(DdsimStatus, ColdStartThenConfigurationChangedUntilReset) {
    // Cold start shows in the first reply only; configuration changed is set by an accepted write
    // and cleared by command 38.
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    struct Step {
        const char* what;
        uint8_t command;
        Bytes data;
        uint8_t status;
    };
    const Step steps[] = {
        {"first reply: cold start", 0, {}, 0x20},
        {"second reply: nothing", 0, {}, 0x00},
        {"a write: configuration changed", 19, {0x01, 0x02, 0x03}, 0x40},
        {"still changed", 16, {}, 0x40},
        {"reset: cleared in its own reply", 38, {}, 0x00},
        {"a refused write changes nothing", 6, {16}, 0x00},
        {"polling address 3: current fixed, changed", 6, {3}, 0x48},
    };
    // Steps run in order on one device, each expecting the whole status byte.
    for (const Step& s : steps) EXPECT_EQ(Transact(*client, s.command, s.data).status, s.status) << s.what;
    // The refused polling-address write left command 19's value in place.
    EXPECT_EQ(Transact(*client, 16).data, (Bytes{0x01, 0x02, 0x03}));
}

// Command 11 is broadcast with a packed tag; only a device whose tag matches answers, with its
// long address.
TEST(DdsimIdentity, Command11AnswersOnlyToItsTag) {
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Bytes tag(6), other(6);
    (void)comm::packAscii("FT-101", tag);
    (void)comm::packAscii("OTHER", other);
    // The tag packed into 6 bytes; packAscii's result is not looked at.
    auto match = client->transactOnce(Frame::request(Address::broadcast(), 11, tag));
    ASSERT_TRUE(match.ok());
    EXPECT_EQ(match->address, Long());
    EXPECT_EQ(match->dataLength, 12);
    // A tag that is not the device's gets no reply at all, so transactOnce fails.
    EXPECT_FALSE(client->transactOnce(Frame::request(Address::broadcast(), 11, other)).ok());
}

// ---- the state file ----

TEST(DdsimState, EveryAcknowledgedWriteSurvivesKill9) {
    // Writes made as fast as possible are cut by a SIGKILL; a restarted ddsim must serve the last
    // acknowledged value or the one after it.
    const fs::path state = TempPath("burst.json");
    // Removed so the first run starts without a state file.
    fs::remove(state);
    uint32_t acknowledged = 0;
    {
        Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
        ASSERT_TRUE(sim.started()) << sim.errors();
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        std::atomic<uint32_t> acked{0};
        // A writer thread sends increasing values with command 19 and records each acknowledged
        // one, until a write fails.
        std::thread writer([&] {
            for (uint32_t n = 1; n < 100000; ++n) {
                Bytes fan(3);
                (void)comm::putUnsigned(fan, 0, 3, n);
                // After the kill Transact returns rc 0xFF and the thread ends.
                if (Transact(*client, 19, fan).rc != 0) return;
                acked = n;
            }
        });
        while (acked < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Killed with writes in flight; stop reports a killed process as 128 + the signal.
        EXPECT_EQ(sim.stop(SIGKILL), 128 + SIGKILL);
        // Joined before reading acked, so the count no longer changes.
        writer.join();
        acknowledged = acked;
    }
    Ddsim again({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
    ASSERT_TRUE(again.started()) << again.errors();
    auto client = Client(again.port);
    ASSERT_TRUE(client);
    const Bytes fan = Transact(*client, 16).data;
    ASSERT_EQ(fan.size(), 3u);
    // Read back as the 3-byte unsigned it was written as.
    const uint32_t kept = *comm::readUnsigned(fan, 0, 3);
    // The last acknowledged write, or the one after it if ddsim saved it and died before replying.
    EXPECT_TRUE(kept == acknowledged || kept == acknowledged + 1) << kept << " vs " << acknowledged;
}

// A state file that is not valid JSON is renamed aside with ".damaged" and ddsim starts with
// defaults.
TEST(DdsimState, DamagedFileIsKeptAsideAndDefaultsServed) {
    const fs::path state = TempPath("damaged.json");
    // A leftover from an earlier run is removed so the check below sees this run's.
    fs::remove(fs::path(state.string() + ".damaged"));
    // JSON cut short, so it cannot be parsed.
    std::ofstream(state) << "{\"format\": \"kvx-ddsim-state\", \"values\": {";
    Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
    ASSERT_TRUE(sim.started());
    EXPECT_TRUE(fs::exists(state.string() + ".damaged"));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.errors().find("damaged"), std::string::npos);
}

std::string FileContents(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A folder of the test's own, removed afterwards; with mount(), a small tmpfs mounted on it.
class Scratch {
public:
    // Emptied at the start, so nothing of an earlier run remains.
    explicit Scratch(const std::string& name) : dir_(TempPath(name)) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Unmounted lazily before removal, so the tmpfs does not stand in the way; remove_all's errors
    // are swallowed by ec.
    ~Scratch() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // true only when the mount succeeded; mounting usually needs privileges, and callers skip when
    // refused.
    bool mount(const std::string& size) {
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        return mounted_;
    }
    // Fills the file system with FILLER until no byte more fits.
    void fill() const {
        // Whether open succeeded is checked in the loop: with fd < 0 nothing is written.
        const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::vector<char> block(4096, 'x');
        // Whole 4096-byte blocks until one is written short, then half that size, down through 1
        // byte, so the last few free bytes are taken too; the loop ends when size reaches 0.
        for (size_t size = block.size(); fd >= 0 && size > 0; size /= 2)
            while (::write(fd, block.data(), size) == ssize_t(size)) {
            }
        ::close(fd);
    }
    void unfill() const { fs::remove(dir_ / "filler"); }
    // Paths inside the folder, e.g. scratch / "state.json".
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

// ddsim takes a state path that is a regular file, a link to one, or a new path; anything else is
// refused with exit 2 and left unchanged.
TEST(DdsimState, OnlyARegularFileALinkToOneOrANewPathIsTaken) {
    Scratch scratch("state-paths");
    const fs::path folder = scratch / "folder", node = scratch / "node", pipe = scratch / "pipe";
    fs::create_directories(folder);
    // The (1, 3) character device; mknod of a device node usually needs privileges.
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);  // what /dev/null is, here
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // A link to a folder, refused like the folder itself.
    fs::create_symlink(folder, scratch / "link-to-folder");
    struct Case {
        const char* what;
        fs::path path;
        fs::file_type type;
    };
    const Case refused[] = {
        {"a folder", folder, fs::file_type::directory},
        {"a device node", node, fs::file_type::character},
        {"a named pipe", pipe, fs::file_type::fifo},
        {"a link to a folder", scratch / "link-to-folder", fs::file_type::symlink},
    };
    for (const Case& c : refused) {
        Ddsim sim({"--state", c.path.string()});
        EXPECT_FALSE(sim.started()) << c.what;
        EXPECT_EQ(sim.wait(), 2) << c.what;
        EXPECT_NE(sim.errors().find("not a regular file"), std::string::npos) << c.what;
        // symlink_status looks at the path itself, so a link must still be a link, not replaced by
        // a file.
        EXPECT_EQ(fs::symlink_status(c.path).type(), c.type) << c.what << " was changed";
        // Refused paths are not set aside as damaged.
        EXPECT_FALSE(fs::exists(c.path.string() + ".damaged")) << c.what;
    }

    // A link, to a file that is there and to one that is not yet: the target is written, the link stays.
    std::ofstream(scratch / "kept.json") << R"({"format":"kvx-ddsim-state","config_changed":false,"values":{}})";
    // Relative link targets, resolved inside the scratch folder.
    fs::create_symlink("kept.json", scratch / "link");
    // A link to a file not there yet; ddsim must create the target through it.
    fs::create_symlink("later.json", scratch / "dangling");
    for (const char* link : {"link", "dangling"}) {
        Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", (scratch / link).string()});
        ASSERT_TRUE(sim.started()) << link << sim.errors();
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        EXPECT_EQ(Transact(*client, 19, {0x0a, 0x0b, 0x0c}).rc, 0) << link;
        // The client goes before the stop so its session is closed first.
        client.reset();
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_TRUE(fs::is_symlink(scratch / link)) << link;
        // canonical follows the link to the file it names.
        const fs::path target = fs::canonical(scratch / link);
        EXPECT_TRUE(fs::is_regular_file(target)) << link;
        EXPECT_NE(FileContents(target).find("kvx-ddsim-state"), std::string::npos) << link;
    }
}

// A kept value of the wrong type makes the whole state file damaged, except 0 for a text, which
// loads as the empty text.
TEST(DdsimState, AValueOfTheWrongTypeIsDamage) {
    struct Case {
        const char* what;
        const char* values;
        bool damaged;
    };
    const Case cases[] = {
        {"a text for a number", R"("CURROUTPTIMECONST":"abc")", true},
        {"a number for a text", R"("message":5)", true},
        {"0 for a text: the empty text, as earlier files kept it", R"("message":0)", false},
    };
    for (const Case& c : cases) {
        // A fresh scratch folder per case, so one case's .damaged file is not seen by the next.
        Scratch scratch("state-types");
        const fs::path state = scratch / "state.json";
        std::ofstream(state) << R"({"format":"kvx-ddsim-state","config_changed":false,"values":{)" << c.values << "}}";
        Ddsim sim({"--state", state.string()});
        ASSERT_TRUE(sim.started()) << c.what << sim.errors();
        EXPECT_EQ(fs::exists(state.string() + ".damaged"), c.damaged) << c.what;
        EXPECT_EQ(sim.stop(), 0);
        const std::string errors = sim.errors();
        // "damaged" appears on standard error exactly when the file was set aside.
        EXPECT_EQ(errors.find("damaged") != std::string::npos, c.damaged) << c.what << errors;
    }
}

// With the disk full, each write that must be saved is refused with its own response code and
// changes nothing; once space is freed the writes succeed again.
TEST(DdsimState, AFullDiskRefusesTheWriteAndTheDeviceGoesOn) {
    Scratch scratch("state-full");
    // The test needs a small tmpfs to fill; without one it is skipped.
    if (!scratch.mount("2m")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const fs::path state = scratch / "state.json";
    Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", state.string(), "--steady"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    const Access a = AccessOf(175);
    const auto bounded = FindParameter(
        a, [](const nlohmann::json& v) { return v["encoding"] == "float" && v.contains("min") && v.contains("max"); });
    ASSERT_TRUE(bounded);
    const float max = bounded->second["max"].get<float>(), min = bounded->second["min"].get<float>();
    // max and min differ, so the later write of min would be a change.
    ASSERT_NE(max, min);
    EXPECT_EQ(Transact(*client, 19, {0x01, 0x02, 0x03}).rc, 0);
    EXPECT_EQ(Transact(*client, 175, WriteRequest(a, bounded->first, FloatBytes(max))).rc, 0);
    // Read before filling, to compare after the refused writes.
    const Bytes before = Transact(*client, 174, ReadRequest(a, bounded->first)).data;

    // From here every save of the state file fails for lack of space.
    scratch.fill();
    struct Case {
        const char* what;
        uint8_t command;
        Bytes data;
        uint8_t rc;
    };
    const Case cases[] = {
        {"a universal write: device-specific command error", 19, {0x04, 0x05, 0x06}, 6},
        {"a parameter write: busy", 175, WriteRequest(a, bounded->first, FloatBytes(min)), 32},
        {"the reset of the changed flag", 38, {}, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Transact(*client, c.command, c.data).rc, c.rc) << c.what;
        int entries = 0;  // the state file and the filler: no new file is left beside them
        // Counts the folder's entries; a temporary file left by a failed save would make 3.
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(state.parent_path())) ++entries;
        EXPECT_EQ(entries, 2) << c.what;
    }
    // Nothing changed, and the device serves on.
    EXPECT_EQ(Transact(*client, 16).data, (Bytes{0x01, 0x02, 0x03}));
    EXPECT_EQ(Transact(*client, 174, ReadRequest(a, bounded->first)).data, before);
    EXPECT_EQ(Transact(*client, 0).status & 0x40, 0x40) << "still changed: the reset was not saved";

    // With space again, the same universal write and the reset are accepted.
    scratch.unfill();
    EXPECT_EQ(Transact(*client, 19, {0x04, 0x05, 0x06}).rc, 0);
    EXPECT_EQ(Transact(*client, 38).rc, 0);
    client.reset();
    EXPECT_EQ(sim.stop(), 0);
    const std::string log = sim.errors();
    // The system's error text for ENOSPC reaches the log.
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
}

// A named pipe as capture path is refused with exit 2 and left in place; a capture that can no
// longer be written ends ddsim with exit 1.
TEST(DdsimCapture, WhatIsNotAFileIsRefusedAndACaptureThatCannotBeWrittenEndsDdsim) {
    Scratch scratch("capture");
    const fs::path pipe = scratch / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    Ddsim refused({"--capture", pipe.string()});
    EXPECT_FALSE(refused.started());
    // A bounded wait; the refusal must come without the pipe being opened for writing, which would
    // block until a reader came.
    EXPECT_EQ(refused.wait(std::chrono::seconds(5)), 2);
    EXPECT_NE(refused.errors().find("named pipe"), std::string::npos);
    EXPECT_TRUE(fs::is_fifo(pipe));

    Scratch full("capture-full");
    // The second half needs a 1 MB tmpfs; without one it is skipped.
    if (!full.mount("1m")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    Ddsim sim({"--device-id", std::to_string(kDeviceId), "--capture", (full / "c.pcap").string()});
    ASSERT_TRUE(sim.started()) << sim.errors();
    // Filled after start, so the capture file exists and each further frame fails to be written.
    full.fill();
    {
        comm::hartip::ClientOptions o;
        o.port = sim.port;
        o.replyTimeout = std::chrono::milliseconds(200);
        o.retries = 0;
        auto client = comm::hartip::HartIpClient::open(o);  // may already fail: the capture is full
        // Up to 200 command 13 requests, stopping at the first that fails; each one adds frames to
        // the full capture.
        for (int i = 0; client.ok() && i < 200 && Transact(*client.value(), 13).rc == 0; ++i) {
        }
    }
    // Exit code 1 for a runtime failure, unlike 2 for usage errors.
    EXPECT_EQ(sim.wait(std::chrono::seconds(10)), 1);
    const std::string errors = sim.errors();
    EXPECT_NE(errors.find("cannot write the capture"), std::string::npos) << errors;
    EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
}

// ---- two clients, one misbehaving ----

TEST(DdsimClients, MisbehavingClientDoesNotDisturbTheOther) {
    // Garbage datagrams from a second socket must not stop a well-behaved client's transactions.
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto good = Client(sim.port);
    ASSERT_TRUE(good);
    // A raw socket that never opens a session.
    Udp bad(sim.port);
    // Each shape is malformed in its own way, per the trailing comments; send does not wait for
    // any reply.
    const Bytes garbage[] = {
        {0x01},
        {0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0xff},                          // byte count beyond
        {0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x0d, 0x02, 0x80, 0x00, 0x09},  // HART count beyond
        {0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08},
        Bytes(300, 0xff),
    };
    for (int round = 0; round < 20; ++round) {
        for (const Bytes& g : garbage) bad.send(g);
        // After each burst the good client must still get rc 0.
        EXPECT_EQ(Transact(*good, 13).rc, 0) << round;
    }
    // Then the bad client falls silent; the good one goes on.
    for (int round = 0; round < 20; ++round) EXPECT_EQ(Transact(*good, 0).rc, 0);
    EXPECT_EQ(sim.stop(), 0);
}

// ---- sessions under load ----

// A TCP connection to ddsim that says nothing.
class IdleTcp {
public:
    // Connects to the loopback port; connected_ is false when refused, and fd_ is closed by the
    // destructor either way.
    explicit IdleTcp(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~IdleTcp() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Whether ddsim closed it within `limit`.
    bool closedWithin(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        char c;
        // poll waits up to `limit` for readability; recv returning 0 (orderly close) or -1 counts
        // as closed, and a poll timeout counts as still open.
        return ::poll(&p, 1, int(limit.count())) > 0 && ::recv(fd_, &c, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Five UDP sessions with the longest timer and thirteen silent TCP connections fill the slots; new
// UDP and TCP clients must still get in within 5 s.
TEST(DdsimSessions, IdleClientsInEverySlotStillLetANewClientIn) {
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    const auto start = std::chrono::steady_clock::now();
    // Five sessions asking to be kept 49.7 days, then silent; thirteen connections that never ask.
    std::vector<std::unique_ptr<Udp>> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<Udp>(sim.port));
        // A session initiate asking for a timer of 0xFFFFFFFF ms; the reply must be 13 bytes long.
        const auto reply = idle.back()->exchange({1, 0, 0, 0, 0, 1, 0, 13, 1, 0xFF, 0xFF, 0xFF, 0xFF});
        ASSERT_TRUE(reply && reply->size() == 13) << i;
        EXPECT_EQ((*reply)[3], 8) << "the timer is changed";
        // The timer granted, read from bytes 9 to 12, is cut to 300000 ms.
        EXPECT_EQ(*comm::readUnsigned(*reply, 9, 4), 300000u) << "to the longest time granted";
    }
    std::vector<std::unique_ptr<IdleTcp>> silent;
    // Connections that never send a session initiate.
    for (int i = 0; i < 13; ++i) silent.push_back(std::make_unique<IdleTcp>(sim.port));

    // A new client over UDP, then one over TCP, each trying again until a session is theirs:
    // an idle session gives way after 2 s.
    for (const auto protocol : {comm::Protocol::Udp, comm::Protocol::Tcp}) {
        comm::hartip::ClientOptions o;
        o.port = sim.port;
        o.protocol = protocol;
        o.replyTimeout = std::chrono::milliseconds(500);
        std::unique_ptr<comm::hartip::HartIpClient> client;
        // Up to 50 tries 100 ms apart, about 5 s, while an idle session gives way.
        for (int attempt = 0; !client && attempt < 50; ++attempt) {
            auto opened = comm::hartip::HartIpClient::open(o);
            if (opened.ok())
                client = std::move(opened.value());
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(client) << comm::describe(protocol);
        EXPECT_EQ(Transact(*client, 0).rc, 0);
        // Measured from before the idle sessions were made, for both protocols together.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << comm::describe(protocol);
    }
    // The connections that never asked for a session were closed.
    for (const auto& c : silent) {
        // Connections refused at connect are not checked.
        if (c->connected()) {
            EXPECT_TRUE(c->closedWithin(std::chrono::seconds(4)));
        }
    }
    EXPECT_EQ(sim.stop(), 0);
}

// ---- profiles ----

TEST(DdsimProfile, DdhostWritesAProfileDdsimAccepts) {
    // A profile written by ddhost must load in ddsim.
    const fs::path profile = TempPath("written-profile.json");
    // RunProgram returns the program's exit code.
    ASSERT_EQ(RunProgram({KVX_DDHOST, "profile", "--out", profile.string()}), 0);
    Ddsim sim({"--profile", profile.string()});
    EXPECT_TRUE(sim.started()) << sim.errors();
    EXPECT_EQ(sim.stop(), 0);
}

// Bad JSON, another format or a profile without commands stops ddsim with exit 2 and "bad
// profile"; a missing file also gives exit 2.
TEST(DdsimProfile, DamagedProfileIsAClearError) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", "{\"format\": "},
        {"another format", R"({"format": "something", "version": 1})"},
        {"no commands",
         R"({"format": "kvx-device-profile", "version": 1, "device": {}, "variables": {}, "arrays": {}})"},
    };
    for (const Case& c : cases) {
        // The same path for every case, overwritten each time.
        const fs::path profile = TempPath("bad-profile.json");
        std::ofstream(profile) << c.text;
        Ddsim sim({"--profile", profile.string()});
        EXPECT_FALSE(sim.started()) << c.what;
        EXPECT_EQ(sim.wait(), 2) << c.what;
        EXPECT_NE(sim.errors().find("bad profile"), std::string::npos) << c.what;
    }
    Ddsim missing({"--profile", TempPath("no-such-profile.json").string()});
    EXPECT_EQ(missing.wait(), 2);
}

// Help and version exit 0; an unknown option, a bad listen address or a drop rate above 1 exit 2.
TEST(DdsimCommandLine, UsageErrorsAndHelp) {
    EXPECT_EQ(RunProgram({KVX_DDSIM, "--help"}), 0);
    EXPECT_EQ(RunProgram({KVX_DDSIM, "--version"}), 0);
    EXPECT_EQ(RunProgram({KVX_DDSIM, "--no-such-option"}), 2);
    EXPECT_EQ(RunProgram({KVX_DDSIM, "--listen", "nowhere"}), 2);
    EXPECT_EQ(RunProgram({KVX_DDSIM, "--drop", "2"}), 2);
}

// ---- tshark reads a captured session ----

TEST(DdsimCapture, TsharkFindsNoMalformedPacket) {
#ifndef KVX_TSHARK
    GTEST_SKIP() << "tshark is not installed";
#else
    const fs::path pcap = TempPath("session.pcap");
    fs::remove(pcap);
    std::string port;
    {
        Ddsim sim({"--device-id", std::to_string(kDeviceId), "--capture", pcap.string()});
        ASSERT_TRUE(sim.started()) << sim.errors();
        port = std::to_string(sim.port);
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        // Every command must get some reply (rc not 0xFF), 200's refusal included, so the capture
        // holds requests and replies.
        for (uint8_t command : {0, 2, 12, 13, 15, 16, 48, 200}) EXPECT_NE(Transact(*client, command).rc, 0xFF);
        // The client goes before the stop so the capture is closed after the last frame.
        client.reset();
        EXPECT_EQ(sim.stop(), 0);
    }
    const fs::path out = TempPath("tshark.txt");
    // tshark decodes ddsim's port as HART-IP and prints the number of each malformed frame; stderr
    // is discarded.
    const std::string command = std::string(KVX_TSHARK) + " -r " + pcap.string() + " -d udp.port==" + port +
                                ",hart_ip" + " -Y _ws.malformed -T fields -e frame.number > " + out.string() +
                                " 2>/dev/null";
    // The shell command must succeed; the file then holds one line per malformed frame.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // No malformed frame at all.
    EXPECT_EQ(text, "");
    // More than the 24-byte pcap file header, so frames were written.
    EXPECT_GT(fs::file_size(pcap), 24u);
#endif
}

// ---- the device's own rules: loop current, units, access, trimming ----

// A parameter by name: its index in the parameter array, and a client to read and write it.
struct Parameters {
    // Borrowed: the client must outlive the Parameters.
    comm::hartip::HartIpClient& client;
    // Command 175's layout, used for the 174 reads as well.
    Access access = AccessOf(175);

    // Linear search of the array for the named variable; nullopt when it is not in the array.
    static std::optional<uint32_t> Index(const Access& a, const std::string& name) {
        for (const auto& [index, element] : DefaultProfile()["arrays"][a.array].items())
            if (element == name) return static_cast<uint32_t>(std::stoul(index));
        return std::nullopt;
    }
    uint8_t write(const std::string& name, const Bytes& value) {
        const auto index = Index(access, name);
        // 0xFF when the name is no parameter, the same value as no reply.
        return index ? Transact(client, 175, WriteRequest(access, *index, value)).rc : uint8_t(0xFF);
    }
    uint8_t write(const std::string& name, float value) { return write(name, FloatBytes(value)); }
    uint8_t writeEntry(const std::string& name, const std::string& label) {
        const auto code = Entry(name, label);
        // The entry's value written as one byte.
        return code ? write(name, Bytes{uint8_t(*code)}) : uint8_t(0xFF);
    }
    // The value's bytes as command 174 returns them (empty when refused).
    Bytes read(const std::string& name) {
        const auto index = Index(access, name);
        if (!index) return {};
        const Exchange e = Transact(client, 174, ReadRequest(access, *index));
        // Offset of the value in the reply, after the echoed index, sub-index and unit: 2 + 1 + 1
        // = 4 bytes with the default widths.
        const size_t at = static_cast<size_t>(access.indexSize + 1 + access.unitSize);
        // Empty when refused or when no byte follows the offset.
        return e.rc == 0 && e.data.size() > at ? Bytes(e.data.begin() + long(at), e.data.end()) : Bytes{};
    }
    double readFloat(const std::string& name) {
        const Bytes b = read(name);
        // NaN unless exactly 4 bytes came back, so any comparison with it fails.
        return b.size() == 4 ? double(*comm::readFloat(b, 0)) : std::nan("");
    }
    // The enum entry whose English description equals label; nullopt when there is none.
    static std::optional<int> Entry(const std::string& name, const std::string& label) {
        for (const auto& e : DefaultProfile()["variables"][name]["enum"])
            if (profile::EnglishText(e["description"].get<std::string>()) == label) return e["value"].get<int>();
        return std::nullopt;
    }
};

// Command 2: loop current and percent.
std::pair<double, double> LoopCurrent(comm::hartip::HartIpClient& c) {
    // Command 2 answers 8 bytes: the loop current, then the percent of range, both floats;
    // anything else gives NaN for both.
    const Exchange e = Transact(c, 2);
    if (e.data.size() != 8) return {std::nan(""), std::nan("")};
    return {*comm::readFloat(e.data, 0), *comm::readFloat(e.data, 4)};
}

const std::vector<std::string> kSteadyArgs = {"--device-id", std::to_string(kDeviceId), "--steady"};

// With the output assigned to mass flow and the range starting at 0, the current and percent
// follow the written 20 mA value.
TEST(DdsimLoopCurrent, FollowsTheAssignedValueAndItsRange) {
    Ddsim sim(kSteadyArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Parameters p{*client};
    ASSERT_EQ(p.writeEntry("CURROUTPASSIGN", "MASS FLOW"), 0);
    const double flow = p.readFloat("MEASVARMASSFLOW");
    ASSERT_GT(flow, 0);
    // For a flow the range starts at 0; the 20 mA value is written.
    struct Case {
        double urvTimesFlow;
        double mA, percent;
    };
    // Percent is 100 × flow / URV and mA 4 + 16 × percent / 100: URV = 2 × flow gives 50 % and 12
    // mA, URV = 4 × flow gives 25 % and 8 mA; at URV = 0.5 × flow the percent goes on to 200 while
    // the current is expected to stop at 20.5 mA.
    const Case cases[] = {{2, 12, 50}, {4, 8, 25}, {1, 20, 100}, {0.5, 20.5, 200}};
    for (const Case& c : cases) {
        ASSERT_EQ(p.write("CURROUTPASSIGNEDVAL20MA", float(flow * c.urvTimesFlow)), 0);
        const auto [mA, percent] = LoopCurrent(*client);
        EXPECT_NEAR(mA, c.mA, 1e-3) << c.urvTimesFlow;
        EXPECT_NEAR(percent, c.percent, 1e-3) << c.urvTimesFlow;
    }
}

// Changing the mass-flow and temperature units converts the reported value, and changing back
// returns it.
TEST(DdsimUnits, AUnitChangeConvertsTheReportedValue) {
    Ddsim sim(kSteadyArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Parameters p{*client};
    // Everything is measured relative to kg/h.
    ASSERT_EQ(p.writeEntry("SYSUNITMASSFLOW", "kg/h"), 0);
    const double kgPerHour = p.readFloat("MEASVARMASSFLOW");
    ASSERT_GT(kgPerHour, 0);
    struct Case {
        const char* unit;
        double perKgPerHour;
    };
    // Factors per kg/h: 1/3600 for kg/s, 1e-3 for t/h, 1000/60 for g/min, and 1/0.45359237 for
    // lb/h since a pound is 0.45359237 kg.
    const Case cases[] = {
        {"kg/s", 1.0 / 3600}, {"t/h", 1e-3}, {"g/m", 1000.0 / 60}, {"lb/h", 1 / 0.45359237}, {"kg/h", 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(p.writeEntry("SYSUNITMASSFLOW", c.unit), 0) << c.unit;
        // A relative tolerance: the ratio of reported to expected within 1e-5 of 1.
        EXPECT_NEAR(p.readFloat("MEASVARMASSFLOW") / (kgPerHour * c.perKgPerHour), 1, 1e-5) << c.unit;
    }
    // Temperatures convert with their offsets, there and back.
    ASSERT_EQ(p.writeEntry("SYSUNITTEMPERATURE", "°C (CELSIUS)"), 0);
    const double celsius = p.readFloat("MEASVARTEMPERATURE");
    // With offsets: 20 °C would be 68 °F, 293.15 K and 527.67 R.
    const std::pair<const char*, double> temperatures[] = {
        {"°F (FAHRENHEIT)", celsius * 9 / 5 + 32},
        {"K (KELVIN)", celsius + 273.15},
        {"R (RANKINE)", (celsius + 273.15) * 9 / 5},
        {"°C (CELSIUS)", celsius},
    };
    // The last entry returns to °C, to show the conversion goes back.
    for (const auto& [unit, expected] : temperatures) {
        ASSERT_EQ(p.writeEntry("SYSUNITTEMPERATURE", unit), 0) << unit;
        EXPECT_NEAR(p.readFloat("MEASVARTEMPERATURE"), expected, 1e-3) << unit;
    }
}

// The access codes are settings: another service code raises the level, the default one no more.
TEST(DdsimMethods, AccessCodesAreSettings) {
    // Starts with a service code of 1234.
    std::vector<std::string> args = kSteadyArgs;
    args.insert(args.end(), {"--service-code", "1234"});
    Ddsim sim(args);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Parameters p{*client};
    const auto level = [&] {
        const Bytes b = p.read("HMISTATELOCKING");
        return b.size() == 1 ? int(b[0]) : -1;
    };
    // Writing the other code is accepted (rc 0) but must not raise the level.
    EXPECT_EQ(p.write("HMIACCESSCODE", 2718.0f), 0);
    EXPECT_NE(level(), Parameters::Entry("HMISTATELOCKING", "ACCESS SERVICE"));
    EXPECT_EQ(p.write("HMIACCESSCODE", 1234.0f), 0);
    EXPECT_EQ(level(), Parameters::Entry("HMISTATELOCKING", "ACCESS SERVICE"));
}

// The customer level refuses the trim; the service code raises the level, trimming at 4 and 20 mA
// fixes the output and then corrects it, and code 1 locks.
TEST(DdsimMethods, AccessCodeRaisesTheLevelAndTrimmingMovesTheOutput) {
    Ddsim sim(kSteadyArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Parameters p{*client};
    const auto level = [&] {
        const Bytes b = p.read("HMISTATELOCKING");
        return b.size() == 1 ? int(b[0]) : -1;
    };
    // True while command 0's status has the fixed-current bit 0x08.
    const auto fixed = [&] { return (Transact(*client, 0).status & 0x08) != 0; };
    ASSERT_EQ(p.writeEntry("CURROUTPASSIGN", "MASS FLOW"), 0);
    EXPECT_EQ(level(), Parameters::Entry("HMISTATELOCKING", "ACCESS CUSTOMER"));
    EXPECT_EQ(p.writeEntry("CURROUTPADJSEL", "4 mA"), 2) << "a service parameter at the customer's level";
    EXPECT_EQ(p.write("HMIACCESSCODE", 2718.0f), 0);
    EXPECT_EQ(level(), Parameters::Entry("HMISTATELOCKING", "ACCESS SERVICE"));
    // The code reads back as 0 after it was written.
    EXPECT_EQ(p.readFloat("HMIACCESSCODE"), 0) << "the code is not kept";
    EXPECT_EQ(p.write("CURROUTPADJVAL", 4.0f), 2) << "no trim point selected";
    struct Step {
        const char* what;
        std::function<uint8_t()> write;
        bool fixed;
        double mA;
    };
    // The current before any trim, following the process; above 4.5 mA so it stays apart from the
    // trim points.
    const double following = LoopCurrent(*client).first;
    ASSERT_GT(following, 4.5);
    // The meter's reading ends the adjustment at its point: the output follows the process again
    // (with the correction), and the trim selection reads OFF.
    const Step steps[] = {
        {"4 mA point", [&] { return p.writeEntry("CURROUTPADJSEL", "4 mA"); }, true, 4},
        {"meter shows 4.02", [&] { return p.write("CURROUTPADJVAL", 4.02f); }, false,
         following - 0.02 + 0.02 * (following - 4) / 16},
        {"4 mA point again, corrected", [&] { return p.writeEntry("CURROUTPADJSEL", "4 mA"); }, true, 3.98},
        {"20 mA point", [&] { return p.writeEntry("CURROUTPADJSEL", "20 mA"); }, true, 20},
        {"meter shows 19.9", [&] { return p.write("CURROUTPADJVAL", 19.9f); }, false,
         following - 0.02 + 0.12 * (following - 4) / 16},
        {"20 mA point again, corrected", [&] { return p.writeEntry("CURROUTPADJSEL", "20 mA"); }, true, 20.1},
        {"trim off", [&] { return p.writeEntry("CURROUTPADJSEL", "OFF"); }, false,
         following - 0.02 + 0.12 * (following - 4) / 16},
    };
    // The readings make a linear correction: 4.02 read at 4 mA gives -0.02 there, with 20 mA still
    // uncorrected, so -0.02 + 0.02 × (x - 4) / 16, and reselecting 4 mA outputs 3.98; 19.9 read at
    // 20 mA adds +0.1 there, so -0.02 + 0.12 × (x - 4) / 16, and reselecting 20 mA outputs 20.1.
    for (const Step& s : steps) {
        EXPECT_EQ(s.write(), 0) << s.what;
        EXPECT_EQ(fixed(), s.fixed) << s.what;
        EXPECT_NEAR(LoopCurrent(*client).first, s.mA, 1e-4) << s.what;
        if (!s.fixed) {
            // Once the output follows the process again, the selection reads 0.
            EXPECT_EQ(p.read("CURROUTPADJSEL"), Bytes{0}) << s.what;
        }
    }
    // Code 1 locks, and the trim is refused again.
    EXPECT_EQ(p.write("HMIACCESSCODE", 1.0f), 0);
    EXPECT_EQ(level(), Parameters::Entry("HMISTATELOCKING", "LOCKED"));
    EXPECT_EQ(p.writeEntry("CURROUTPADJSEL", "4 mA"), 2);
}

// Through the parameter commands as through command 2: the output's actual current follows the
// process and the range at every read, without command 2 asked first.
TEST(DdsimLoopCurrent, ActualCurrentFollowsAtEveryRead) {
    // The nominal current read through command 174 follows the range at once, without command 2
    // asked first.
    Ddsim sim(kSteadyArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Parameters p{*client};
    const double flow = p.readFloat("MEASVARMASSFLOW");
    ASSERT_GT(flow, 0);
    const double cases[] = {2, 4, 1.25};  // the 20 mA value as a multiple of the flow
    for (double urvTimesFlow : cases) {
        ASSERT_EQ(p.write("CURROUTPASSIGNEDVAL20MA", float(flow * urvTimesFlow)), 0);
        // Read before command 2: for URV = 4 × flow, 4 + 16 / 4 = 8 mA, and for 1.25 × flow, 4 +
        // 12.8 = 16.8 mA.
        EXPECT_NEAR(p.readFloat("CURROUTPNOMINALCURR"), 4 + 16 / urvTimesFlow, 1e-3) << urvTimesFlow;
        EXPECT_NEAR(LoopCurrent(*client).first, 4 + 16 / urvTimesFlow, 1e-3) << urvTimesFlow;
    }
}

// Current simulation as the menus offer it: switched on, the simulated current is taken and is
// what command 2 and the actual current report, with the loop current fixed; switched off, the
// output follows the process again.
TEST(DdsimLoopCurrent, SimulationSetsTheCurrent) {
    Ddsim sim(kSteadyArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Parameters p{*client};
    const double following = LoopCurrent(*client).first;
    // Refused while simulation is off.
    EXPECT_EQ(p.write("CURROUTPSIMVAL", 12.5f), 2) << "no simulation value while simulation is off";
    struct Step {
        const char* what;
        std::function<uint8_t()> write;
        bool fixed;
        double mA;
    };
    // Switching on takes the profile's start value of CURROUTPSIMVAL; switching off returns to the
    // current measured before.
    const Step steps[] = {
        {"simulation on, at its start value", [&] { return p.writeEntry("CURROUTPSIMMODE", "ON"); }, true,
         DefaultProfile()["variables"]["CURROUTPSIMVAL"]["value"].get<double>()},
        {"simulated 12.5 mA", [&] { return p.write("CURROUTPSIMVAL", 12.5f); }, true, 12.5},
        {"simulated 20 mA", [&] { return p.write("CURROUTPSIMVAL", 20.0f); }, true, 20},
        {"simulation off", [&] { return p.writeEntry("CURROUTPSIMMODE", "OFF"); }, false, following},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(s.write(), 0) << s.what;
        const Exchange e = Transact(*client, 2);
        ASSERT_EQ(e.data.size(), 8u) << s.what;
        EXPECT_EQ((e.status & 0x08) != 0, s.fixed) << s.what;
        // Command 2 and the nominal current must agree with the simulated value.
        EXPECT_NEAR(*comm::readFloat(e.data, 0), s.mA, 1e-4) << s.what;
        EXPECT_NEAR(p.readFloat("CURROUTPNOMINALCURR"), s.mA, 1e-4) << s.what;
    }
}

// ---- a fresh device: a plausible configuration ----

// Why `value` is no value of the profile's variable `v` (range, entries, length); nullopt when it is.
std::optional<std::string> OutsideItsVariable(const nlohmann::json& v, const nlohmann::json& value) {
    // Texts must be strings no longer than their size, dates any string, and unknown encodings may
    // be anything but a number; numbers are checked against min, max and, for enums, the entries.
    const std::string encoding = v["encoding"];
    if (encoding == "ascii" || encoding == "packed") {
        if (!value.is_string()) return "not a text: " + value.dump();
        if (value.get<std::string>().size() > v["size"].get<size_t>()) return "longer than its size: " + value.dump();
        return std::nullopt;
    }
    if (encoding == "date") return value.is_string() ? std::nullopt : std::optional<std::string>("not a date");
    if (!value.is_number()) return encoding == "unknown" ? std::nullopt : std::optional<std::string>("no number");
    const double n = value.get<double>();
    const bool single = encoding == "float";
    // Float variables are compared in single precision, so a bound written as a decimal that the
    // float value rounds onto is not reported as outside.
    auto less = [&](double a, double b) { return single ? float(a) < float(b) : a < b; };
    if (v.contains("min") && v["min"].is_number() && less(n, v["min"].get<double>()))
        return "below its minimum " + v["min"].dump() + ": " + value.dump();
    if (v.contains("max") && v["max"].is_number() && less(v["max"].get<double>(), n))
        return "above its maximum " + v["max"].dump() + ": " + value.dump();
    if (encoding == "enum" && v.contains("enum")) {
        // An enum value must equal one entry's value exactly.
        for (const auto& e : v["enum"])
            if (e["value"].get<double>() == n) return std::nullopt;
        return "not one of its entries: " + value.dump();
    }
    return std::nullopt;
}

// The value of parameter `v` in a command 174 reply's value bytes.
nlohmann::json ValueOf(const nlohmann::json& v, const Bytes& b) {
    const std::string encoding = v["encoding"];
    if (encoding == "float" && b.size() == 4) return *comm::readFloat(b, 0);
    if (encoding == "ascii") {
        // Trailing spaces and NUL bytes are dropped, so padding does not count toward the text.
        std::string text(b.begin(), b.end());
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    }
    if (encoding == "packed") {
        auto text = comm::unpackAscii(b);
        // JSON null when unpacking fails, which OutsideItsVariable reports as not a text.
        return text.ok() ? nlohmann::json(text.value()) : nlohmann::json();
    }
    if ((encoding == "enum" || encoding == "unsigned" || encoding == "index" || encoding == "bits") && b.size() <= 4)
        return *comm::readUnsigned(b, 0, b.size());
    if (encoding == "int" && b.size() <= 4) {
        const double u = *comm::readUnsigned(b, 0, b.size());
        // Two's complement over the byte width: for 2 bytes a u of 2^15 = 32768 or more becomes u
        // - 65536, so 65534 becomes -2.
        return u >= std::ldexp(1.0, int(8 * b.size()) - 1) ? u - std::ldexp(1.0, int(8 * b.size())) : u;
    }
    // Null for other encodings or widths; OutsideItsVariable then says "no number" unless the
    // encoding is unknown.
    return {};
}

// Every parameter of a fresh device, with no kept state and with a new state file, starts inside
// its own range and entries: the profile's start value of every variable, and what command 174
// reads of every parameter the device gives.
TEST(DdsimFreshDevice, EveryParameterStartsInsideItsRangeAndEntries) {
    std::vector<std::string> outside;
    for (const auto& [name, v] : DefaultProfile()["variables"].items())
        if (auto why = OutsideItsVariable(v, v["value"])) outside.push_back(name + " (start value) " + *why);
    const fs::path state = TempPath("fresh-state.json");
    fs::remove(state);
    // Two starts: with no state kept, and with a state file that does not exist yet, removed
    // above.
    const std::vector<std::string> starts[] = {kIdArgs,
                                               {"--device-id", std::to_string(kDeviceId), "--state", state.string()}};
    const Access a = AccessOf(174);
    ASSERT_FALSE(a.array.empty());
    for (const auto& args : starts) {
        Ddsim sim(args);
        ASSERT_TRUE(sim.started()) << sim.errors();
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        Parameters p{*client};
        size_t read = 0;
        for (const auto& [index, element] : DefaultProfile()["arrays"][a.array].items()) {
            const std::string name = element;
            const Bytes b = p.read(name);
            // Parameters the device refuses to read are skipped.
            if (b.empty()) continue;
            ++read;
            // The label carries args.back(): the device id for the first start, the state path for
            // the second.
            if (auto why = OutsideItsVariable(DefaultProfile()["variables"][name],
                                              ValueOf(DefaultProfile()["variables"][name], b)))
                outside.push_back(name + " (read, " + args.back() + ") " + *why);
        }
        // More than 50 reads per start, so a start that reads nothing cannot pass.
        EXPECT_GT(read, 50u);
    }
    std::string list;
    for (const auto& o : outside) list += "\n  " + o;
    EXPECT_TRUE(outside.empty()) << outside.size() << " value(s) outside their variable:" << list;
}

// A fresh device holds what a transmitter leaves the factory with: damping, a range that fits the
// process (the loop current between 4 and 20 mA), HART on, its identification filled.
TEST(DdsimFreshDevice, HoldsAPlausibleConfiguration) {
    Ddsim sim(kSteadyArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Parameters p{*client};
    // A damping of exactly 1.0.
    EXPECT_EQ(p.readFloat("CURROUTPTIMECONST"), 1.0);
    EXPECT_EQ(p.read("COMMHARTPROTOCOL"), Bytes{uint8_t(*Parameters::Entry("COMMHARTPROTOCOL", "ON"))});
    for (const char* text :
         {"COMMHARTMANUFACTID", "COMMHARTDEVICEID", "VERSIONINFODEVICEPRODID", "SUPERVISIONPRESENTSYSCONDSTRING"}) {
        const Bytes b = p.read(text);
        // Each identification text must hold more than spaces and NULs.
        EXPECT_FALSE(b.empty() || std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == ' ' || c == 0; }))
            << text;
    }
    const auto [mA, percent] = LoopCurrent(*client);
    EXPECT_GT(mA, 5);
    EXPECT_LT(mA, 19);
    // The percent must match the loop current on the 4 to 20 mA scale.
    EXPECT_NEAR(percent, 100 * (mA - 4) / 16, 1e-3);
}

// ---- faults on demand, logging, the serial line ----

std::unique_ptr<comm::hartip::HartIpClient> PatientClient(uint16_t port, unsigned retries,
                                                          std::chrono::milliseconds timeout) {
    // Retries and timeout chosen by the caller; busy retries off, so busy replies reach the test.
    comm::hartip::ClientOptions o;
    o.port = port;
    o.replyTimeout = timeout;
    o.retries = retries;
    o.followUps.busyRetries = 0;
    auto c = comm::hartip::HartIpClient::open(o);
    return c.ok() ? std::move(c.value()) : nullptr;
}

// Dropping and busy replies on demand: --drop 1 answers nothing, --drop 0.5 answers within 12
// retries, --busy 1 answers every command with rc 32.
TEST(DdsimFaults, DropAndBusy) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        unsigned retries;
        uint8_t rc;  // 0xFF: no answer
    };
    const Case cases[] = {
        {"--drop 1: never an answer", {"--drop", "1"}, 0, 0xFF},
        {"--drop 0.5: answers with retries", {"--drop", "0.5", "--seed", "7"}, 12, 0},
        {"--busy 1: busy to every command", {"--busy", "1"}, 0, 32},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = kIdArgs;
        args.insert(args.end(), c.args.begin(), c.args.end());
        Ddsim sim(args);
        ASSERT_TRUE(sim.started()) << c.what << sim.errors();
        // Opening the session is not a HART request: the faults leave it alone.
        auto client = PatientClient(sim.port, c.retries, std::chrono::milliseconds(300));
        ASSERT_TRUE(client) << c.what;
        // The same expected result for three different commands.
        for (uint8_t command : {0, 13, 48}) EXPECT_EQ(Transact(*client, command).rc, c.rc) << c.what;
    }
}

TEST(DdsimFaults, DelayedRepliesStillArrive) {
    std::vector<std::string> args = kIdArgs;
    args.insert(args.end(), {"--delay", "300"});
    Ddsim sim(args);
    ASSERT_TRUE(sim.started()) << sim.errors();
    // A 10 s timeout and no retries, so the one reply must be the delayed one.
    auto client = PatientClient(sim.port, 0, std::chrono::milliseconds(10000));
    ASSERT_TRUE(client);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Transact(*client, 13).rc, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST(DdsimFaults, ColdStartWithAKeptState) {
    const fs::path state = TempPath("cold.json");
    fs::remove(state);
    struct Case {
        const char* what;
        bool coldStart;
        uint8_t firstStatus;
    };
    // The cases share one state file and run in order: the first run creates it and the later ones
    // find it.
    const Case cases[] = {
        {"no state file yet: cold start", false, 0x20},
        {"a kept state: a warm start", false, 0x00},
        {"a kept state and --cold-start", true, 0x20},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--device-id", std::to_string(kDeviceId), "--state", state.string()};
        if (c.coldStart) args.push_back("--cold-start");
        Ddsim sim(args);
        ASSERT_TRUE(sim.started()) << c.what << sim.errors();
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        EXPECT_EQ(Transact(*client, 0).status & 0x20, c.firstStatus) << c.what;
        // The second reply never shows cold start.
        EXPECT_EQ(Transact(*client, 0).status & 0x20, 0) << c.what;
    }
}

// With --log, one line per HART transaction goes to standard error, and nothing else matches " cmd
// ".
TEST(DdsimLog, OneLinePerTransactionOnStandardError) {
    std::vector<std::string> args = kIdArgs;
    args.push_back("--log");
    Ddsim sim(args);
    ASSERT_TRUE(sim.started()) << sim.errors();
    {
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        for (uint8_t command : {0, 13, 200}) EXPECT_NE(Transact(*client, command).rc, 0xFF);
    }
    EXPECT_EQ(sim.stop(), 0);
    const std::string log = sim.errors();
    for (const char* expected : {"cmd 0 rc 0", "cmd 13 rc 0", "cmd 200 rc 64"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " in\n" << log;
    size_t lines = 0;
    // Counts " cmd " occurrences; 3 means no other transaction, the session opening included, was
    // logged.
    for (size_t at = log.find(" cmd "); at != std::string::npos; at = log.find(" cmd ", at + 1)) ++lines;
    EXPECT_EQ(lines, 3u) << log;
}

TEST(DdsimSerial, PseudoTerminalAnswersCommand0) {
    std::vector<std::string> args = kIdArgs;
    args.insert(args.end(), {"--serial", "pty"});
    Ddsim sim(args);
    ASSERT_TRUE(sim.started()) << sim.errors();
    // The pseudo-terminal's path, taken from the line ddsim printed.
    ASSERT_FALSE(sim.pty.empty()) << sim.listenLine;
    comm::serial::MasterOptions o;
    o.device = sim.pty;
    // No line settings are applied to the pseudo-terminal.
    o.configureLine = false;
    o.replyTimeout = std::chrono::milliseconds(2000);
    auto line = comm::serial::SerialTransport::open(o);
    ASSERT_TRUE(line.ok()) << line.error().text();
    auto reply = line.value()->transactOnce(Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply->responseCode, 0);
    ASSERT_EQ(reply->dataLength, 12);
    // Command 0's bytes 9 to 11 hold the device id.
    EXPECT_EQ(*comm::readUnsigned(reply->payload(), 9, 3), kDeviceId);
}

// ---- identity ----

TEST(DdsimIdentity, DeviceIdFromTheSeedUnlessGiven) {
    struct Case {
        std::vector<std::string> args;
        std::optional<uint32_t> id;  // nullopt: any non-zero id
    };
    const Case cases[] = {
        {{"--seed", "1"}, std::nullopt},
        {{"--seed", "2"}, std::nullopt},
        {{"--seed", "1", "--device-id", "258"}, 258},
    };
    std::set<uint32_t> seen;
    for (const Case& c : cases) {
        Ddsim sim(c.args);
        ASSERT_TRUE(sim.started()) << sim.errors();
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        auto reply = client->transactOnce(Frame::request(Address::polling(0), 0));
        ASSERT_TRUE(reply.ok() && reply->payload().size() >= 12);
        const uint32_t id = *comm::readUnsigned(reply->payload(), 9, 3);
        // The printed line must name the same id the device answers with.
        EXPECT_NE(sim.listenLine.find("device id " + std::to_string(id)), std::string::npos) << sim.listenLine;
        if (c.id) {
            EXPECT_EQ(id, *c.id);
        }
        EXPECT_NE(id, 0u);
        seen.insert(id);
    }
    // Three distinct ids: seeds 1 and 2 differ from each other and from 258.
    EXPECT_EQ(seen.size(), 3u) << "seeds 1 and 2 give different ids";
}

// ---- status kept per master ----

TEST(DdsimStatus, ColdStartAndConfigurationChangedPerMaster) {
    // Each master, primary or secondary, gets its own cold start and its own configuration-changed
    // flag, cleared only by its own command 38.
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    struct Step {
        const char* what;
        bool primary;
        uint8_t command;
        Bytes data;
        uint8_t status;
    };
    const Step steps[] = {
        {"primary: cold start", true, 0, {}, 0x20},         {"secondary: its own cold start", false, 0, {}, 0x20},
        {"primary writes", true, 19, {0, 0, 7}, 0x40},      {"secondary sees the change", false, 16, {}, 0x40},
        {"secondary resets its flag", false, 38, {}, 0x00}, {"primary's flag stays", true, 16, {}, 0x40},
        {"primary resets its flag", true, 38, {}, 0x00},
    };
    for (const Step& s : steps) {
        // The third argument of Address::unique chooses the primary or the secondary master.
        auto reply =
            client->transactOnce(Frame::request(Address::unique(0x1150, kDeviceId, s.primary), s.command, s.data));
        ASSERT_TRUE(reply.ok()) << s.what;
        EXPECT_EQ(reply->deviceStatus, s.status) << s.what;
    }
}

}  // namespace
}  // namespace kvx::sim::test
