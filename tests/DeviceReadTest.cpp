// A read whose answer goes missing: sent again by the transport alone, with one sequence number.
#include <gtest/gtest.h>

#include <set>

#include "comm/HartIpServer.h"
#include "hostapp/device/Device.h"
#include "hostapp/device/Parameters.h"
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

}  // namespace
}  // namespace kvx::hostapp
