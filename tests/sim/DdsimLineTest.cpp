// ddsim as a multidrop line and as an I/O system, a real process on real sockets: who answers at
// which polling address, the I/O system's own commands, command 75 polling a channel, command 77 to each channel, a
// transmitter whose state file is removed while the others go on, and delayed responses for a slow one.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "comm/Encoding.h"
#include "comm/HartIpClient.h"
#include "comm/SubDevice.h"
#include "tests/sim/SimSupport.h"

namespace kvx::sim::test {
namespace {

namespace fs = std::filesystem;
using comm::Address;
using comm::Frame;

// The first device id: the I/O system answers with this id, and the transmitters are numbered from
// it in the order they fill the line.
constexpr uint32_t kFirstId = 0x000200;
constexpr uint16_t kTransmitterType = 0x1150;
constexpr uint16_t kIoSystemType = 0x11F0;

// A 500 ms timeout and no retries, so a silent address fails fast; the loops below expect silence
// from absent devices.
std::unique_ptr<comm::hartip::HartIpClient> Client(uint16_t port) {
    comm::hartip::ClientOptions o;
    o.port = port;
    o.replyTimeout = std::chrono::milliseconds(500);
    o.retries = 0;
    auto c = comm::hartip::HartIpClient::open(o);
    return c.ok() ? std::move(c.value()) : nullptr;
}

// Any failed transaction gives nullopt; response codes are left to the callers.
std::optional<Frame> Ask(comm::hartip::HartIpClient& c, const Frame& request) {
    auto reply = c.transactOnce(request);
    if (!reply.ok()) return std::nullopt;
    return *reply;
}

// Command 13 starts with the tag as 6 packed bytes, which unpack to 8 characters, so "FT-101"
// comes back as "FT-101  "; the empty string when unpacking fails.
std::string TagOf(const Frame& cmd13) {
    auto text = comm::unpackAscii(cmd13.payload().first(6));
    return text ? std::string(*text) : std::string();
}

// Command 77 to the I/O system at polling address 0's unique address.
std::optional<Frame> Through(comm::hartip::HartIpClient& c, comm::SubDevicePath path, const Frame& embedded) {
    // Wrapped as command 77 for the given card and channel; the embedded frame stays addressed to
    // the transmitter.
    auto wrapped = comm::wrapRequest(Address::unique(kIoSystemType, kFirstId), path, embedded);
    EXPECT_TRUE(wrapped.ok());
    return Ask(c, *wrapped);
}

// With five devices on a multidrop line, only polling addresses 1 to 5 answer, each with its own
// id and tag.
TEST(DdsimLine, FiveDevicesAnswerAtPollingAddressesOneToFive) {
    Ddsim sim({"--devices", "5", "--device-id", std::to_string(kFirstId)});
    ASSERT_TRUE(sim.started()) << sim.errors();
    EXPECT_NE(sim.listenLine.find("5 devices at polling addresses 1 to 5"), std::string::npos) << sim.listenLine;
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    // Addresses 0, 6 and 7 must be silent; with no retries each costs one 500 ms timeout.
    for (uint8_t poll = 0; poll <= 7; ++poll) {
        SCOPED_TRACE("polling address " + std::to_string(poll));
        auto reply = Ask(*client, Frame::request(Address::polling(poll), 0));
        const bool onLine = poll >= 1 && poll <= 5;
        ASSERT_EQ(reply.has_value(), onLine);
        if (!onLine) continue;
        auto id = comm::decodeIdentity(reply->payload());
        ASSERT_TRUE(id.ok());
        // Ids follow the polling address: address 3 answers with kFirstId + 2.
        EXPECT_EQ(id->deviceId, kFirstId + poll - 1u);
        EXPECT_EQ(reply->deviceStatus & 0x08, 0x08);  // multidrop: the loop current is fixed
        auto tag = Ask(*client, Frame::request(id->uniqueAddress(), 13));
        ASSERT_TRUE(tag);
        // Tags follow the same numbering, padded to 8 characters by two spaces.
        EXPECT_EQ(TagOf(*tag), "FT-10" + std::to_string(poll) + "  ");
    }
}

// The I/O system answers alone at polling address 0, reports its capabilities, and lists its six
// transmitters by sub-device index; command 77 reaches them by card and channel.
TEST(DdsimIoSystem, OwnIdentityCapabilitiesAndSubDeviceList) {
    Ddsim sim({"--io-system", "2x4", "--devices", "6", "--device-id", std::to_string(kFirstId), "--log"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    auto own = Ask(*client, Frame::request(Address::polling(0), 0));
    ASSERT_TRUE(own);
    auto id = comm::decodeIdentity(own->payload());
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->flags & comm::kFlagProtocolBridge, comm::kFlagProtocolBridge);
    EXPECT_EQ(id->expandedDeviceType, kIoSystemType);
    EXPECT_FALSE(Ask(*client, Frame::request(Address::polling(1), 0)));  // nothing else on the wire
    // A transmitter's own address is not answered: sub-devices are reached through 77 only.
    EXPECT_FALSE(Ask(*client, Frame::request(Address::unique(kTransmitterType, kFirstId), 13)));

    const Address bridge = id->uniqueAddress();
    // Capabilities go to the I/O system's own unique address, taken from its command 0 reply.
    auto caps = Ask(*client, Frame::request(bridge, comm::kCommandIoCapabilities));
    ASSERT_TRUE(caps);
    EXPECT_EQ(*comm::decodeIoCapabilities(caps->payload()), (comm::IoCapabilities{2, 4, 1, 7, 8, 1, 0}));
    // Indices 1 to 6 hold the transmitters, 7 is past the list and refused; the request's first
    // data byte is 0.
    for (uint16_t index = 1; index <= 7; ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        const uint8_t req[] = {0, uint8_t(index)};
        auto r = Ask(*client, Frame::request(bridge, comm::kCommandSubDeviceIdentity, req));
        ASSERT_TRUE(r);
        if (index == 7) {
            EXPECT_EQ(r->responseCode, comm::kResponseBadSubDeviceIndex);
            continue;
        }
        auto s = comm::decodeSubDeviceSummary(r->payload());
        ASSERT_TRUE(s.ok());
        // Transmitters fill the cards in order, 4 channels each: index 6 is (6 - 1) / 4 = card 1
        // and (6 - 1) % 4 = channel 1.
        EXPECT_EQ(s->path, (comm::SubDevicePath{uint8_t((index - 1) / 4), uint8_t((index - 1) % 4)}));
        EXPECT_EQ(s->deviceId, kFirstId + index - 1u);
        EXPECT_EQ(s->expandedDeviceType, kTransmitterType);
        // The long tag is compared without padding, unlike the packed tag of command 13.
        EXPECT_EQ(s->longTag, "FT-10" + std::to_string(index));
    }

    struct Case {
        const char* what;
        comm::SubDevicePath path;
        uint8_t rc;
        std::string tag;  // of the embedded command 13 reply
    };
    const Case cases[] = {
        {"card 0 channel 0", {0, 0}, 0, "FT-101  "},
        {"card 1 channel 1", {1, 1}, 0, "FT-106  "},
        {"an empty channel", {1, 2}, comm::kResponseSubDeviceSilent, ""},
        {"no card 2", {2, 0}, comm::kResponseBadCard, ""},
        {"no channel 4", {0, 4}, comm::kResponseBadChannel, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same filling gives the transmitter addressed: card 1 channel 1 is kFirstId + 5,
        // FT-106; card 1 channel 2 would be a seventh transmitter, which is not there, so that
        // channel is silent.
        const uint32_t deviceId = kFirstId + c.path.card * 4u + c.path.channel;
        auto r = Through(*client, c.path, Frame::request(Address::unique(kTransmitterType, deviceId), 13));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->responseCode, c.rc);
        // A refused command 77 carries no embedded reply to unwrap.
        if (c.rc != 0) continue;
        auto inner = comm::unwrapReply(*r);
        ASSERT_TRUE(inner.ok());
        EXPECT_EQ(inner->path, c.path);
        EXPECT_EQ(TagOf(inner->embedded), c.tag);
    }
    // The log is read after a clean stop (exit 0), so all of standard error is there.
    EXPECT_EQ(sim.stop(), 0);
    const std::string log = sim.errors();
    EXPECT_NE(log.find("I/O system: UDP"), std::string::npos) << log;
    // With --log, each command 77 is logged with its card, channel and response code.
    EXPECT_NE(log.find("cmd 77 card 1 channel 1 rc 0"), std::string::npos) << log;
    EXPECT_NE(log.find("FT-106: UDP"), std::string::npos) << log;
}

// Command 75 polls a card, channel and polling address: the transmitter there answers with its
// command 0 data after the card and channel; nothing there, or a card or channel the I/O system
// has not, is refused with its own response code.
TEST(DdsimIoSystem, PollSubDeviceAnswersTheTransmitterOnTheChannel) {
    // The same 2x4 line of six transmitters, without logging.
    Ddsim sim({"--io-system", "2x4", "--devices", "6", "--device-id", std::to_string(kFirstId)});
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    struct Case {
        const char* what;
        uint8_t card, channel, poll;
        uint8_t rc;
        uint32_t deviceId;  // of the identity in the reply (rc 0)
    };
    const Case cases[] = {
        {"a filled channel", 0, 1, 0, 0, kFirstId + 1},
        {"a filled channel on card 1", 1, 1, 0, 0, kFirstId + 5},
        {"a filled channel, another polling address", 0, 1, 1, comm::kResponseNoSubDevice, 0},
        {"an empty channel", 1, 2, 0, comm::kResponseNoSubDevice, 0},
        {"no card 2", 2, 0, 0, comm::kResponseBadCard, 0},
        {"no channel 4", 0, 4, 0, comm::kResponseBadChannel, 0},
    };
    // Command 75 goes to the I/O system's unique address, built from its type and the first id.
    const Address bridge = Address::unique(kIoSystemType, kFirstId);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Three request bytes: card, channel and the polling address behind them; in these cases
        // only polling address 0 of a filled channel answers.
        const uint8_t req[] = {c.card, c.channel, c.poll};
        auto r = Ask(*client, Frame::request(bridge, comm::kCommandPollSubDevice, req));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, comm::kCommandPollSubDevice);
        EXPECT_EQ(r->responseCode, c.rc);
        if (c.rc != 0) {
            // Refused replies carry no data at all.
            EXPECT_EQ(r->dataLength, 0);
            continue;
        }
        const auto data = r->payload();
        // The card and channel bytes, then at least a HART 5 command 0 identity.
        ASSERT_GE(data.size(), 2u + comm::kIdentityHart5);
        EXPECT_EQ(data[0], c.card);
        EXPECT_EQ(data[1], c.channel);
        auto id = comm::decodeIdentity(data.subspan(2));
        ASSERT_TRUE(id.ok());
        EXPECT_EQ(id->deviceId, c.deviceId);
        EXPECT_EQ(id->expandedDeviceType, kTransmitterType);
        // The transmitter behind the channel is no bridge, unlike the I/O system.
        EXPECT_EQ(id->flags & comm::kFlagProtocolBridge, 0);
    }
    // Too few data bytes.
    const uint8_t shortRequest[] = {0, 1};
    auto r = Ask(*client, Frame::request(bridge, comm::kCommandPollSubDevice, shortRequest));
    ASSERT_TRUE(r);
    // Two bytes where three are needed: response code 5.
    EXPECT_EQ(r->responseCode, 5);
}

// Each transmitter keeps its state in a file of the --state folder; removing one file while ddsim
// runs makes that transmitter leave while the other two go on answering.
TEST(DdsimIoSystem, ATransmitterWhoseStateIsRemovedLeavesAndTheOthersGoOn) {
    const fs::path dir = fs::temp_directory_path() / ("kvx-ddsim-line-" + std::to_string(::getpid()));
    // Removed first, so the files checked next are this run's.
    fs::remove_all(dir);
    Ddsim sim(
        {"--io-system", "1x3", "--devices", "3", "--device-id", std::to_string(kFirstId), "--state", dir.string()});
    ASSERT_TRUE(sim.started()) << sim.errors();
    // With a folder for --state, each transmitter gets a file named after its tag.
    for (const char* name : {"FT-101.json", "FT-102.json", "FT-103.json"}) EXPECT_TRUE(fs::exists(dir / name));
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    // Returns the tag, or "rc N" (or "rc none") when refused, so one EXPECT_EQ shows which failure
    // happened.
    auto tagAt = [&](uint8_t channel) {
        auto r =
            Through(*client, {0, channel}, Frame::request(Address::unique(kTransmitterType, kFirstId + channel), 13));
        if (!r || r->responseCode != 0) return std::string("rc ") + (r ? std::to_string(r->responseCode) : "none");
        return TagOf(comm::unwrapReply(*r)->embedded);
    };
    EXPECT_EQ(tagAt(1), "FT-102  ");
    // The file is removed under the running ddsim; the next request to channel 1 must find its
    // transmitter gone.
    fs::remove(dir / "FT-102.json");
    EXPECT_EQ(tagAt(1), "rc " + std::to_string(comm::kResponseSubDeviceSilent));
    EXPECT_EQ(tagAt(0), "FT-101  ");
    EXPECT_EQ(tagAt(2), "FT-103  ");
    auto caps = Ask(*client, Frame::request(Address::unique(kIoSystemType, kFirstId), comm::kCommandIoCapabilities));
    ASSERT_TRUE(caps);
    EXPECT_EQ(comm::decodeIoCapabilities(caps->payload())->devices, 3);  // the I/O system and two transmitters
    EXPECT_EQ(sim.stop(), 0);
    // The log names the transmitter whose state file went missing.
    EXPECT_NE(sim.errors().find("FT-102: the state file"), std::string::npos);
    fs::remove_all(dir);
}

// A slow transmitter is answered by the I/O system with delayed responses: initiated, running
// while repeated, a conflict for another request, and the real reply once ready.
TEST(DdsimIoSystem, ASlowTransmitterIsAnsweredWithDelayedResponses) {
    // The test expects the transmitter on channel 1 (id kFirstId + 1) to be the slow one, its
    // answer ready no sooner than 400 ms.
    Ddsim sim({"--io-system", "1x2", "--devices", "2", "--device-id", std::to_string(kFirstId), "--delay", "2=400"});
    ASSERT_TRUE(sim.started()) << sim.errors();
    auto client = Client(sim.port);
    ASSERT_TRUE(client);
    const Frame slow = Frame::request(Address::unique(kTransmitterType, kFirstId + 1), 13);
    // A second command to the same transmitter, to show a new request while one is pending is
    // refused as a conflict.
    const Frame other = Frame::request(Address::unique(kTransmitterType, kFirstId + 1), 16);
    const auto start = std::chrono::steady_clock::now();
    struct Step {
        const char* what;
        // A reference: slow and other outlive the steps array.
        const Frame& request;
        uint8_t channel;
        uint8_t rc;
    };
    const Step steps[] = {
        {"taken", slow, 1, comm::kResponseDelayedInitiated},
        {"repeated before it is ready", slow, 1, comm::kResponseDelayedRunning},
        {"another request to that channel", other, 1, comm::kResponseDelayedConflict},
        {"channel 0 holds another device: no answer to this address", slow, 0, comm::kResponseSubDeviceSilent},
    };
    for (const Step& s : steps) {
        auto r = Through(*client, {0, s.channel}, s.request);
        ASSERT_TRUE(r) << s.what;
        EXPECT_EQ(r->responseCode, s.rc) << s.what;
    }
    std::optional<Frame> done;
    // Asks again every 20 ms while the reply is still "running", at most 100 times and within 5 s
    // of the first request.
    for (int i = 0; i < 100 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5); ++i) {
        done = Through(*client, {0, 1}, slow);
        if (!done || done->responseCode != comm::kResponseDelayedRunning) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(done->responseCode, 0);
    // The finished answer must not come before the 400 ms delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(TagOf(comm::unwrapReply(*done)->embedded), "FT-102  ");
    // Collected: the same request again starts a new delayed response.
    EXPECT_EQ(Through(*client, {0, 1}, slow)->responseCode, comm::kResponseDelayedInitiated);
}

}  // namespace
}  // namespace kvx::sim::test
