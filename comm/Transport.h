// What a host sees of any wire (HART-IP over UDP or TCP, a serial modem) and what a device
// serves: one request frame in, one reply frame or a precise error out. The transports alone send
// a request again when its answer goes missing; their users never repeat one.
#pragma once

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comm/Frame.h"
#include "comm/Result.h"

namespace kvx::comm {

enum class Protocol : uint8_t { Udp, Tcp, Serial };
std::string_view describe(Protocol protocol);

#define KVX_TRANSPORT_ERRORS(X)                                                          \
    X(Timeout, "no answer in time")                                                      \
    X(ConnectFailed, "could not reach the server")                                       \
    X(SessionRefused, "the server refused the session")                                  \
    X(HandshakeFailed, "the secure handshake failed")                                    \
    X(NotOpen, "the transport is not open")                                              \
    X(ConnectionLost, "the connection was lost")                                         \
    X(DeviceBusy, "the device stayed busy (response code 32) through every retry")       \
    X(DelayedResponseUnfinished, "the delayed response did not finish within the bound") \
    X(ServerError, "the server answered with an error message")                          \
    X(BadRequest, "the request cannot be encoded")                                       \
    X(IoError, "input/output error")

enum class TransportErrorCode : uint8_t {
#define KVX_TRANSPORT_ERROR_ENUM(name, text) name,
    KVX_TRANSPORT_ERRORS(KVX_TRANSPORT_ERROR_ENUM)
#undef KVX_TRANSPORT_ERROR_ENUM
};
std::string_view describe(TransportErrorCode code);

struct TransportError {
    TransportErrorCode code;
    std::string detail;  // what was tried: command, address, attempts, timeout, sequence number
    uint8_t status = 0;  // SessionRefused: the session-initiate status; ServerError: its code
    unsigned attempts = 0;
    std::string text() const;
};

using Transaction = Result<Frame, TransportError>;

// Response codes 32 (busy) and 33/34/36 (delayed response initiated, running, conflict) are
// followed up by re-sending the same request after a pause, a bounded number of times: a delayed
// response every 20 ms, up to 100 times.
struct FollowUpPolicy {
    std::chrono::milliseconds busyPause{200};
    unsigned busyRetries = 5;
    std::chrono::milliseconds delayedPause{20};
    unsigned delayedFollowUps = 100;
    // Told before each pause: the response code and how many such answers came so far (a front
    // end shows the wait).
    std::function<void(uint8_t responseCode, unsigned count)> onWait;
};

inline constexpr uint8_t kResponseBusy = 32;
inline constexpr uint8_t kResponseDelayedInitiated = 33;
inline constexpr uint8_t kResponseDelayedRunning = 34;
inline constexpr uint8_t kResponseDelayedConflict = 36;

class Transport {
public:
    virtual ~Transport() = default;
    // Sends one request and returns the device's answer to it (busy and delayed responses
    // followed up), or why there is none. A request without an answer, or answered busy, is sent
    // again as often as the transport's options say, and `moreRetries` times more (for reads,
    // which may be asked again without effect on the device). These are the only retries of a
    // request.
    virtual Transaction transact(const Frame& request, unsigned moreRetries) = 0;
    Transaction transact(const Frame& request) { return transact(request, 0); }
    virtual std::string describe() const = 0;
};

// Whether `reply` answers `request`: an ACK from the same device (any unique address for a
// broadcast request) for the same command (and the same expanded number for command 31).
bool isAnswerTo(const Frame& reply, const Frame& request);

// Runs `once` and repeats it while the device answers busy or delayed, pausing between tries; a
// busy device is asked `moreRetries` times more than the policy says.
Transaction followUp(const Frame& request, const FollowUpPolicy& policy,
                     const std::function<Transaction(const Frame&)>& once, unsigned moreRetries = 0);

// ---- device side ----

struct PeerInfo {
    Protocol protocol = Protocol::Udp;
    asio::ip::address address;  // unspecified for a serial line
    uint16_t port = 0;
    uint64_t connection = 0;  // TCP: one number per accepted connection
    bool primaryMaster = true;
    uint16_t sequence = 0;  // HART-IP sequence number of the request
    bool secure = false;    // the message came inside TLS or DTLS
};

// A device's answer: a reply frame (or none: e.g. command 11 with another tag), optionally
// sent after a delay (simulated latency; a timer, never a sleep).
struct Answer {
    std::optional<Frame> frame;
    std::chrono::milliseconds delay{0};
    bool wrote = false;  // the request changed what the device holds (the audit log's "writes")

    Answer() = default;
    Answer(std::nullopt_t) {}
    Answer(Frame f, std::chrono::milliseconds d = {}) : frame(f), delay(d) {}
    Answer(std::optional<Frame> f) : frame(std::move(f)) {}
};

using Handler = std::function<Answer(const Frame& request, const PeerInfo& peer)>;
// Whether a frame whose check byte failed was addressed to this device (then it answers with
// the communication-error byte 0x88); without it such frames are ignored.
using AddressFilter = std::function<bool(const Address& address)>;

// The comm-error reply (check byte error) to a frame with this address and command.
Frame commErrorReply(const Address& address, uint8_t command, uint8_t errorByte = kCommErrorCheckByte);

}  // namespace kvx::comm
