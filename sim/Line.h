// Many simulated transmitters behind one HART-IP address or serial line: a multidrop line (each
// device at its own polling address answers what is addressed to it), or an I/O system (a
// multiplexer or gateway with cards and channels, one transmitter per channel) that answers as a
// device of its own at polling address 0 and reaches its sub-devices through command 77 only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/SubDevice.h"
#include "comm/Transport.h"
#include "sim/Device.h"

namespace kvx::sim {

// One transmitter of a line or an I/O system.
struct Member {
    std::unique_ptr<Device> device;
    std::string name;       // how the log names it (its starting tag)
    std::string stateFile;  // empty: no kept state
    comm::SubDevicePath path;
    bool gone = false;  // its state file was removed: it has left the line
};

using LogLine = std::function<void(const std::string&)>;

// A transmitter whose state file was removed while serving leaves the line: it answers nothing
// from then on (said once on `log`). True while it is present.
bool Present(Member& member, const LogLine& problem);

// Devices on one multidrop line: a request goes to the device it addresses. The line may be served
// on HART-IP and a serial line at once: one request at a time.
class Line {
public:
    Line(std::vector<Member>& members, LogLine problem) : members_(members), problem_(std::move(problem)) {}
    comm::Answer handle(const comm::Frame& request, const comm::PeerInfo& peer);
    bool owns(const comm::Address& address) const;

private:
    std::vector<Member>& members_;
    LogLine problem_;
    mutable std::mutex mutex_;
};

struct IoSystemOptions {
    uint8_t cards = 1;
    uint8_t channels = 1;
    uint32_t deviceId = 1;
    uint16_t expandedDeviceType = 0;
    uint16_t manufacturer = 0;
    std::string tag = "IOS-1";
    LogLine log;      // one line per transaction of its own; unset: quiet
    LogLine problem;  // a transmitter that left
};

// An I/O system: commands 0, 13, 20, 74, 75, 77 and 84 of its own; command 77 carries a request
// to the transmitter on a card and channel, whose reply comes back inside it. A transmitter whose
// reply is delayed (--delay) is answered with delayed responses: 33 when its request is taken,
// 34 while the same request is repeated before the reply is ready, the reply to the first repeat
// after it; 36 for another request to a channel whose delayed response is running, 32 when more
// delayed responses are running than the I/O system keeps.
class IoSystem {
public:
    static constexpr uint8_t kDelayedResponses = 8;
    IoSystem(std::vector<Member>& members, IoSystemOptions options);
    comm::Answer handle(const comm::Frame& request, const comm::PeerInfo& peer);
    bool owns(const comm::Address& address) const;

private:
    // A delayed response on one channel: the request as it came, the transmitter's reply and when
    // it is ready.
    struct Pending {
        bool active = false;
        comm::Frame request;
        std::optional<comm::Frame> reply;
        std::chrono::steady_clock::time_point ready;
    };
    uint8_t serve(const comm::Frame& request, const comm::PeerInfo& peer, comm::Frame& reply);
    uint8_t sendToSubDevice(const comm::Frame& request, const comm::PeerInfo& peer, comm::Frame& reply);
    uint8_t pollSubDevice(const comm::Frame& request, comm::Frame& reply);
    uint8_t subDeviceIdentity(const comm::Frame& request, comm::Frame& reply);
    // The present transmitter at a card and channel, or nullptr.
    Member* at(comm::SubDevicePath path);
    std::vector<Member*> present();

    std::vector<Member>& members_;
    IoSystemOptions options_;
    std::vector<Pending> pending_;  // by channel: card × channels + channel
    std::mutex mutex_;
};

}  // namespace kvx::sim
