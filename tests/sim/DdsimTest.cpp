// ddsim as a real process on real sockets: golden frames, response codes, status bits, the
// state file across kill -9, a misbehaving client beside a good one, profiles good and bad, and
// tshark's reading of a captured session.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "comm/Encoding.h"
#include "comm/HartIpClient.h"
#include "tests/sim/SimSupport.h"

namespace kvx::sim::test {
namespace {

namespace fs = std::filesystem;
using comm::Address;
using comm::Frame;

constexpr uint32_t kDeviceId = 0x000102;
const std::vector<std::string> kIdArgs = {"--device-id", std::to_string(kDeviceId)};

Address Long() { return Address::unique(0x1150, kDeviceId); }

fs::path TempPath(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("kvx-ddsim-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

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
    static const nlohmann::json j = nlohmann::json::parse(std::ifstream(KVX_SIM_PROFILE));
    return j;
}

// ---- golden frames: bytes typed here, compared whole ----

struct Golden {
    const char* what;
    Bytes request;
    Bytes reply;
};

TEST(DdsimGolden, FramesOverUdp) {
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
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
        auto reply = udp.exchange(c.request);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(*reply, c.reply) << c.what;
    }
}

// ---- the parameter-access commands, built from the profile's layouts ----

// Command 175 (write) and 174 (read) of the first parameter array.
struct Access {
    std::string array, selector;
    int indexSize = 2, unitSize = 1;
    int subIndex = 1;
};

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

Bytes IndexBytes(const Access& a, uint32_t index) {
    Bytes b(static_cast<size_t>(a.indexSize));
    (void)comm::putUnsigned(b, 0, b.size(), index);
    return b;
}

Bytes ReadRequest(const Access& a, uint32_t index) {
    Bytes b = IndexBytes(a, index);
    b.push_back(static_cast<uint8_t>(a.subIndex));
    return b;
}

Bytes WriteRequest(const Access& a, uint32_t index, const Bytes& value) {
    Bytes b = ReadRequest(a, index);
    b.insert(b.end(), static_cast<size_t>(a.unitSize), 0);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

Bytes FloatBytes(float v) {
    Bytes b(4);
    (void)comm::putFloat(b, 0, v);
    return b;
}

// The first parameter of the array that `pick` accepts (writable, valid): its index.
std::optional<std::pair<uint32_t, nlohmann::json>> FindParameter(
    const Access& a, const std::function<bool(const nlohmann::json&)>& pick) {
    for (const auto& [index, name] : DefaultProfile()["arrays"][a.array].items()) {
        const auto& v = DefaultProfile()["variables"][name.get<std::string>()];
        if (!v["read_only"].get<bool>() && v["valid"].get<bool>() && pick(v))
            return std::make_pair(static_cast<uint32_t>(std::stoul(index)), v);
    }
    return std::nullopt;
}

std::optional<uint32_t> FreeIndex(const Access& a) {
    for (uint32_t i = 1; i < 60000; ++i)
        if (!DefaultProfile()["arrays"][a.array].contains(std::to_string(i))) return i;
    return std::nullopt;
}

struct Exchange {
    uint8_t rc = 0xFF;
    uint8_t status = 0;
    Bytes data;
};

Exchange Transact(comm::hartip::HartIpClient& c, uint8_t command, const Bytes& data = {}) {
    auto reply = c.transactOnce(Frame::request(Long(), command, data));
    if (!reply.ok()) return {};
    return {reply->responseCode, reply->deviceStatus, Bytes(reply->payload().begin(), reply->payload().end())};
}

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
    uint8_t notAnEntry = 0;
    while (codes.contains(notAnEntry)) ++notAnEntry;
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
    for (const Case& c : cases) EXPECT_EQ(Transact(*client, c.command, c.data).rc, c.rc) << c.what;
}

TEST(DdsimResponseCodes, WriteProtectedRefusesEveryWrite) {
    const fs::path state = TempPath("protected.json");
    std::ofstream(state) << R"({"format":"kvx-ddsim-state","config_changed":false,"values":{"write_protect":1}})";
    Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    const Access a = AccessOf(175);
    const auto bounded = FindParameter(a, [](const nlohmann::json& v) { return v["encoding"] == "float"; });
    ASSERT_TRUE(bounded);
    EXPECT_EQ(Transact(*client, 175, WriteRequest(a, bounded->first, FloatBytes(0))).rc, 7);
    EXPECT_EQ(Transact(*client, 19, {0, 0, 1}).rc, 7);
    EXPECT_EQ(Transact(*client, 16).rc, 0);  // reads go on
}

// ---- status bits ----

TEST(DdsimStatus, ColdStartThenConfigurationChangedUntilReset) {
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
    for (const Step& s : steps) EXPECT_EQ(Transact(*client, s.command, s.data).status, s.status) << s.what;
    EXPECT_EQ(Transact(*client, 16).data, (Bytes{0x01, 0x02, 0x03}));
}

TEST(DdsimIdentity, Command11AnswersOnlyToItsTag) {
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    Bytes tag(6), other(6);
    (void)comm::packAscii("FT-101", tag);
    (void)comm::packAscii("OTHER", other);
    auto match = client->transactOnce(Frame::request(Address::broadcast(), 11, tag));
    ASSERT_TRUE(match.ok());
    EXPECT_EQ(match->address, Long());
    EXPECT_EQ(match->dataLength, 12);
    EXPECT_FALSE(client->transactOnce(Frame::request(Address::broadcast(), 11, other)).ok());
}

// ---- the state file ----

TEST(DdsimState, EveryAcknowledgedWriteSurvivesKill9) {
    const fs::path state = TempPath("burst.json");
    fs::remove(state);
    uint32_t acknowledged = 0;
    {
        Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
        ASSERT_TRUE(sim.started()) << sim.errors();
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        std::atomic<uint32_t> acked{0};
        std::thread writer([&] {
            for (uint32_t n = 1; n < 100000; ++n) {
                Bytes fan(3);
                (void)comm::putUnsigned(fan, 0, 3, n);
                if (Transact(*client, 19, fan).rc != 0) return;
                acked = n;
            }
        });
        while (acked < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sim.stop(SIGKILL), 128 + SIGKILL);
        writer.join();
        acknowledged = acked;
    }
    Ddsim again({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
    ASSERT_TRUE(again.started()) << again.errors();
    auto client = Client(again.port);
    ASSERT_TRUE(client);
    const Bytes fan = Transact(*client, 16).data;
    ASSERT_EQ(fan.size(), 3u);
    const uint32_t kept = *comm::readUnsigned(fan, 0, 3);
    // The last acknowledged write, or the one after it if ddsim saved it and died before replying.
    EXPECT_TRUE(kept == acknowledged || kept == acknowledged + 1) << kept << " vs " << acknowledged;
}

TEST(DdsimState, DamagedFileIsKeptAsideAndDefaultsServed) {
    const fs::path state = TempPath("damaged.json");
    fs::remove(fs::path(state.string() + ".damaged"));
    std::ofstream(state) << "{\"format\": \"kvx-ddsim-state\", \"values\": {";
    Ddsim sim({"--device-id", std::to_string(kDeviceId), "--state", state.string()});
    ASSERT_TRUE(sim.started());
    EXPECT_TRUE(fs::exists(state.string() + ".damaged"));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.errors().find("damaged"), std::string::npos);
}

// ---- two clients, one misbehaving ----

TEST(DdsimClients, MisbehavingClientDoesNotDisturbTheOther) {
    Ddsim sim(kIdArgs);
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto good = Client(sim.port);
    ASSERT_TRUE(good);
    Udp bad(sim.port);
    const Bytes garbage[] = {
        {0x01},
        {0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0xff},                          // byte count beyond
        {0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x0d, 0x02, 0x80, 0x00, 0x09},  // HART count beyond
        {0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08},
        Bytes(300, 0xff),
    };
    for (int round = 0; round < 20; ++round) {
        for (const Bytes& g : garbage) bad.send(g);
        EXPECT_EQ(Transact(*good, 13).rc, 0) << round;
    }
    // Then the bad client falls silent; the good one goes on.
    for (int round = 0; round < 20; ++round) EXPECT_EQ(Transact(*good, 0).rc, 0);
    EXPECT_EQ(sim.stop(), 0);
}

// ---- profiles ----

TEST(DdsimProfile, DdhostWritesAProfileDdsimAccepts) {
    const fs::path profile = TempPath("written-profile.json");
    ASSERT_EQ(RunProgram({KVX_DDHOST, "profile", "--out", profile.string()}), 0);
    Ddsim sim({"--profile", profile.string()});
    EXPECT_TRUE(sim.started()) << sim.errors();
    EXPECT_EQ(sim.stop(), 0);
}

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
        for (uint8_t command : {0, 2, 12, 13, 15, 16, 48, 200}) EXPECT_NE(Transact(*client, command).rc, 0xFF);
        client.reset();
        EXPECT_EQ(sim.stop(), 0);
    }
    const fs::path out = TempPath("tshark.txt");
    const std::string command = std::string(KVX_TSHARK) + " -r " + pcap.string() + " -d udp.port==" + port +
                                ",hart_ip" + " -Y _ws.malformed -T fields -e frame.number > " + out.string() +
                                " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "");
    EXPECT_GT(fs::file_size(pcap), 24u);
#endif
}

}  // namespace
}  // namespace kvx::sim::test
