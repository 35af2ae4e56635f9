// A read whose answer goes missing: sent again by the transport alone, with one sequence number.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "comm/HartIpServer.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Parameters.h"
#include "hostapp/device/Wire.h"
#include "tests/comm/TestDevice.h"

namespace kvx::hostapp {
namespace {

TEST(DeviceRead, ALostReadIsSentSevenTimesOverUdpAsOneRequest) {
    comm::test::TestDevice device;
    comm::hartip::ServerOptions so;
    so.port = 0;
    so.ownsAddress = device.filter();
    auto server = comm::hartip::ServerThread::start(so, device.handler());
    ASSERT_TRUE(server.ok()) << server.error();
    DeviceTarget target;
    target.url = "hartip://127.0.0.1:" + std::to_string((*server)->port());
    target.timeoutMs = 50;
    const auto opened = Device::Open(target);
    const size_t before = device.sequences().size();

    device.silentRequests = 1000;
    EXPECT_THROW(ReadFrame(*opened, 13, {}), DeviceUnreachable);
    const std::vector<uint16_t> all = device.sequences();
    const std::vector<uint16_t> read(all.begin() + std::ptrdiff_t(before), all.end());
    // Re-sent 3 times as every UDP request is, and 3 times more as a read.
    EXPECT_EQ(read.size(), 7u);
    EXPECT_EQ(std::set<uint16_t>(read.begin(), read.end()).size(), 1u);
}

// Request fields sharing a byte under their masks: each takes only what its bits hold; a number
// beyond them is refused, never cut to fit (256 under 0x07 is not sent as 0).
TEST(WireMask, ARequestFieldTakesOnlyWhatItsBitsHold) {
    const Wire wire(Wire::Json::parse(R"({
        "commands": [{"number": 130, "transactions": [{"number": 0, "reply": [],
            "request": [{"variable": "LOW", "mask": 7}, {"variable": "HIGH", "mask": 248}]}]}],
        "variables": {"LOW": {"encoding": "unsigned", "size": 1}, "HIGH": {"encoding": "unsigned", "size": 1}}})"));
    const Wire::Json& t = (*wire.Command(130))["transactions"][0];
    const struct {
        Wire::Json low, high;
        std::optional<std::vector<uint8_t>> bytes;
    } cases[] = {
        {5, 3, std::vector<uint8_t>{0x1D}},
        {7, 31, std::vector<uint8_t>{0xFF}},
        {256, 0, std::nullopt},
        {8, 0, std::nullopt},
        {-1, 0, std::nullopt},
        {0, 32, std::nullopt},
        {"5", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::map<std::string, Wire::Json> values{{"LOW", c.low}, {"HIGH", c.high}};
        if (c.bytes)
            EXPECT_EQ(wire.Encode(t, values), *c.bytes) << c.low << " " << c.high;
        else
            EXPECT_THROW(wire.Encode(t, values), InputError) << c.low << " " << c.high;
    }
}

}  // namespace
}  // namespace kvx::hostapp
