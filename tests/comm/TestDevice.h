// A small device for the wire tests: HART 5 layouts of commands 0, 12, 13, 16 and 48, and knobs
// for the misbehaviour the transports must cope with (silence, busy, delayed responses).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "comm/Encoding.h"
#include "comm/Frame.h"
#include "comm/Transport.h"

namespace kvx::comm::test {

inline constexpr uint16_t kExpandedType = 0x1150;  // manufacturer 17, device type 80
inline constexpr uint32_t kDeviceId = 0x000102;
inline constexpr uint8_t kColdStart = 0x20;
inline constexpr uint32_t kFinalAssembly = 0x012345;
inline constexpr std::string_view kTag = "FT-101";
inline constexpr std::string_view kDescriptor = "SIMULATED DEVICE";
inline constexpr std::string_view kMessage = "HELLO FROM THE TEST DEVICE";
inline constexpr Date kDate{15, 6, 2024};
inline constexpr std::array<uint8_t, 6> kDeviceSpecificStatus{0x01, 0, 0, 0, 0, 0x80};

inline Identity testIdentity() {
    Identity id;
    id.expandedDeviceType = kExpandedType;
    id.requestPreambles = 5;
    id.universalRevision = 5;
    id.deviceRevision = 3;
    id.softwareRevision = 2;
    id.hardwareRevision = 1;
    id.physicalSignaling = 0;
    id.deviceId = kDeviceId;
    return id;
}

// A unique address built from this device's expanded type and id; `primary` is passed straight to
// Address::unique.
inline Address testAddress(bool primary = true) { return Address::unique(kExpandedType, kDeviceId, primary); }

// The data of a successful reply to `command` in HART 5 layout; empty if not implemented.
inline std::vector<uint8_t> replyData(uint16_t command) {
    std::vector<uint8_t> d;
    switch (command) {
    case 0:
        d.resize(kIdentityHart5);
        // The buffer is sized to the HART 5 identity length before encodeIdentity fills it.
        encodeIdentity(testIdentity(), d);
        break;
    case 12:
        d.resize(24);
        (void)packAscii(kMessage, d);
        break;
    case 13:
        // Tag packed into the first 6 bytes, descriptor into the next 12, and the date at offset
        // 18, where SerialTest reads it back.
        d.resize(21);
        (void)packAscii(kTag, std::span(d).first(6));
        (void)packAscii(kDescriptor, std::span(d).subspan(6, 12));
        (void)putDate(d, 18, kDate);
        break;
    case 16:
        d.resize(3);
        // Writes the final assembly number as a three-byte unsigned starting at offset 0.
        putUnsigned(d, 0, 3, kFinalAssembly);
        break;
    case 48: d.assign(kDeviceSpecificStatus.begin(), kDeviceSpecificStatus.end()); break;
    }
    return d;
}

// Answers requests through handle(); the public counters may be set by a test while transport
// threads call handle.
class TestDevice {
public:
    // Misbehaviour, counted down per request.
    std::atomic<int> silentRequests{0};
    std::atomic<int> busyAnswers{0};
    std::atomic<int> delayedAnswers{0};
    std::atomic<int> replyDelayMs{0};

    // A long address must name this device; a short one is accepted only for polling address 0.
    bool owns(const Address& a) const { return a.isLong() ? a.sameDevice(testAddress()) : a.pollingAddress() == 0; }

    Answer handle(const Frame& request, const PeerInfo& peer) {
        {
            std::lock_guard lock(mutex_);
            // Every call's sequence is recorded under the mutex, including calls for other
            // devices, since transports may call from their own threads.
            sequences_.push_back(peer.sequence);
        }
        ++calls_;
        if (!owns(request.address)) return std::nullopt;
        // fetch_sub keeps decrementing past zero, but the branch fires only while the old value
        // was positive: with silentRequests = 2, the first two owned requests get no answer and
        // the third goes on. The later counters are decremented only by requests that reach them.
        if (silentRequests.fetch_sub(1) > 0) return std::nullopt;
        if (busyAnswers.fetch_sub(1) > 0) return Frame::reply(request, kResponseBusy, 0);
        const int delayed = delayedAnswers.fetch_sub(1);
        // The first delayed answer reports initiated, later ones running; delayedStarted_ is never
        // reset.
        if (delayed > 0)
            return Frame::reply(request, delayedStarted_++ == 0 ? kResponseDelayedInitiated : kResponseDelayedRunning,
                                0);
        // A request with no full command maps to 0xFFFF, which has no case in replyData, so it
        // gets response code 64 with cold-start status.
        auto data = replyData(request.fullCommand().value_or(0xFFFF));
        Frame reply = data.empty() ? Frame::reply(request, 64, kColdStart) : Frame::reply(request, 0, 0, data);
        // The delay is read when each answer is built, so a test can change it between requests.
        return Answer(reply, std::chrono::milliseconds(replyDelayMs.load()));
    }

    Handler handler() {
        // The handler captures this, so the TestDevice must outlive whatever holds the handler.
        return [this](const Frame& f, const PeerInfo& p) { return handle(f, p); };
    }
    AddressFilter filter() {
        return [this](const Address& a) { return owns(a); };
    }
    int calls() const { return calls_.load(); }
    std::vector<uint16_t> sequences() {
        std::lock_guard lock(mutex_);
        return sequences_;
    }

private:
    std::atomic<int> calls_{0};
    int delayedStarted_ = 0;
    std::mutex mutex_;
    std::vector<uint16_t> sequences_;
};

}  // namespace kvx::comm::test
