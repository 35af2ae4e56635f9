// ddsim made unhealthy on demand, as a real process read through command 48: conditions from the
// command line with the standard bits that follow them, a timed script raising and clearing one,
// the extended device status of a HART 7 device, and the conditions it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "comm/HartIpClient.h"
#include "tests/sim/SimSupport.h"

namespace kvx::sim::test {
namespace {

namespace fs = std::filesystem;

// Given to every ddsim started here; command 48 is sent to the unique address built from 0x1150
// and this id.
constexpr uint32_t kDeviceId = 0x000203;
// The cold-start bit of the device status byte; readings drop it so the first reply of a fresh
// ddsim compares like the later ones.
constexpr uint8_t kColdStart = 0x20;

// A folder per process id, created on demand; every file of these tests lives in it.
fs::path TempPath(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("kvx-ddsim-condition-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// A 2 s reply timeout; nullptr when no session could be opened, which callers check with
// ASSERT_TRUE.
std::unique_ptr<comm::hartip::HartIpClient> Client(uint16_t port) {
    comm::hartip::ClientOptions o;
    o.port = port;
    o.replyTimeout = std::chrono::milliseconds(2000);
    auto c = comm::hartip::HartIpClient::open(o);
    return c.ok() ? std::move(c.value()) : nullptr;
}

// One reading of command 48; on a failed or refused request ok stays false and the other fields
// keep their defaults.
struct Status {
    bool ok = false;
    uint8_t deviceStatus = 0;  // without the cold-start bit
    Bytes additional;
};

// Command 48 with no request data to the device's unique address; any transport failure or
// non-zero response code gives the default Status.
Status ReadAdditionalStatus(comm::hartip::HartIpClient& c) {
    auto reply = c.transactOnce(comm::Frame::request(comm::Address::unique(0x1150, kDeviceId), 48, {}));
    if (!reply.ok() || reply->responseCode != 0) return {};
    // The cast is needed because ~kColdStart promotes to int; the payload is copied so it outlives
    // the reply.
    return {true, uint8_t(reply->deviceStatus & ~kColdStart), Bytes(reply->payload().begin(), reply->payload().end())};
}

// The device id comes first, then the given arguments, so every ddsim answers at the same unique
// address.
std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {"--device-id", std::to_string(kDeviceId)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Each condition is set at start-up; command 48 must show the given byte and the device status the
// bits that the condition implies.
TEST(DdsimConditions, RaisedFromTheCommandLineWithTheStandardBitsThatFollow) {
    struct Case {
        const char* condition;
        size_t byte;  // of command 48's reply (ignored for device_status)
        uint8_t value;
        uint8_t deviceStatus;
    };
    // clang-format off
    const Case cases[] = {
        {"xmtr_specific_status_0=0x01",  0,  0x01, 0x90},  // CRITICAL FAIL, hardware: malfunction and more status
        {"xmtr_specific_status_1=16",    1,  0x10, 0x10},  // TRANSM SW-DAT, software: more status only
        {"xmtr_specific_status_15=0x08", 15, 0x08, 0x10},  // SIM.FREQ.OUT 1, state
        {"xmtr_specific_status_2=0x81",  2,  0x81, 0x90},  // two hardware bits
        {"device_status=0x04",           0,  0x00, 0x04},  // loop current saturated, forced
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        // A new ddsim per case, so no condition carries over to the next.
        Ddsim sim(Args({"--condition", c.condition}));
        ASSERT_TRUE(sim.started()) << sim.errors();
        auto client = Client(sim.port);
        ASSERT_TRUE(client);
        const Status s = ReadAdditionalStatus(*client);
        ASSERT_TRUE(s.ok);
        // Command 48's reply must be 23 bytes; indexing byte 15 below relies on it.
        ASSERT_EQ(s.additional.size(), 23u);
        EXPECT_EQ(s.deviceStatus, c.deviceStatus);
        // For device_status no additional byte is set, so byte 0 reads 0x00 while the device
        // status carries the forced bit.
        EXPECT_EQ(s.additional[c.byte], c.value);
    }
}

// A script file raises byte 19's bit at 0.3 s and clears it at 1.3 s; polling command 48 must see
// it raised and then cleared.
TEST(DdsimConditions, AScriptRaisesAndClearsACondition) {
    const fs::path script = TempPath("conditions.txt");
    // Script lines are seconds then NAME=MASK; a comment line and a blank line are included to
    // show both are skipped.
    std::ofstream(script) << "# a fluid inhomogeneous for a second\n"
                             "0.3 xmtr_specific_status_19=0x04\n"
                             "\n"
                             "1.3 xmtr_specific_status_19=0\n";
    Ddsim sim(Args({"--condition-script", script.string()}));
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    // Seen in order: raised, then clear again; every wait bounded.
    std::vector<uint8_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Stops at 15 s or once at least two distinct readings were kept and the last is 0, that is
    // raised and then cleared.
    while (std::chrono::steady_clock::now() < deadline && !(seen.size() >= 2 && seen.back() == 0x00)) {
        const Status s = ReadAdditionalStatus(*client);
        ASSERT_TRUE(s.ok);
        // at() throws instead of reading past a reply shorter than 20 bytes.
        const uint8_t value = s.additional.at(19);
        // More status (0x10) must follow byte 19 in every reading, not only at the changes.
        EXPECT_EQ(s.deviceStatus, value != 0 ? 0x10 : 0x00);
        // Only changes are kept, so readings 50 ms apart collapse: 0, 0, 4, 4, 0 becomes 0, 4, 0.
        if (seen.empty() || seen.back() != value) seen.push_back(value);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Clear before the raise when the first reading came that early (a loaded machine may be later).
    if (!seen.empty() && seen.front() == 0x00) seen.erase(seen.begin());
    // After dropping an early 0, exactly one raise and one clear must have been seen.
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x04, 0x00}));
}

// A copy of the default profile with universal revision 7 makes a HART 7 device; its extended
// device status is byte 6 of command 48's reply.
TEST(DdsimConditions, ExtendedDeviceStatusOfAHart7Device) {
    nlohmann::json profile = nlohmann::json::parse(std::ifstream(KVX_SIM_PROFILE));
    // Only this value changes; everything else stays as the default profile has it.
    profile["variables"]["universal_revision"]["value"] = 7;
    const fs::path path = TempPath("hart7-profile.json");
    std::ofstream(path) << profile.dump();
    Ddsim sim(Args({"--profile", path.string(), "--condition", "extended_device_status=0x08"}));
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    const Status s = ReadAdditionalStatus(*client);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.additional.at(6), 0x08);
    // Setting the extended device status also raises more status (0x10).
    EXPECT_EQ(s.deviceStatus, 0x10);
}

// Each condition ddsim cannot report must stop it before it listens, with exit code 2 and a
// message naming the problem.
TEST(DdsimConditions, ConditionsItCannotReportAreUsageErrors) {
    const fs::path badScript = TempPath("bad-script.txt");
    // "soon" is no number of seconds; the message names the script's line as ":1:".
    std::ofstream(badScript) << "soon xmtr_specific_status_0=1\n";
    const fs::path unknownInScript = TempPath("unknown-in-script.txt");
    std::ofstream(unknownInScript) << "1 MEASVARMASSFLOW=1\n";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--condition", "MEASVARMASSFLOW=1"}, "no status variable MEASVARMASSFLOW"},
        {{"--condition", "xmtr_specific_status_0=256"}, "is not a byte"},
        {{"--condition", "xmtr_specific_status_0"}, "NAME=MASK"},
        {{"--condition", "xmtr_specific_status_12=0x08"}, "has no bit 0x08"},
        {{"--condition", "extended_device_status=1"}, "no extended device status"},
        {{"--condition-script", badScript.string()}, ":1: 'soon' is not a time"},
        {{"--condition-script", unknownInScript.string()}, "no status variable MEASVARMASSFLOW"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Ddsim sim(Args(c.args));
        EXPECT_FALSE(sim.started());
        // wait returns ddsim's exit code; 2 is the usage-error code in every case here.
        EXPECT_EQ(sim.wait(), 2);
        EXPECT_NE(sim.errors().find(c.message), std::string::npos);
    }
}

}  // namespace
}  // namespace kvx::sim::test
