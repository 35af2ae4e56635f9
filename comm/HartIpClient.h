// The host side of HART-IP over UDP or TCP: a session (initiate, keep-alive when idle, close),
// requests matched to replies by sequence number, timeouts, and over UDP the re-sends of a request
// whose answer went missing (same sequence number). Synchronous: a
// transaction is a send and a bounded receive on the caller's thread; a keeper thread sends the
// keep-alives while the session is idle.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/Capture.h"
#include "comm/HartIp.h"
#include "comm/Result.h"
#include "comm/Transport.h"

namespace kvx::comm::hartip {

struct ClientOptions {
    std::string host = "127.0.0.1";
    uint16_t port = kDefaultPort;
    Protocol protocol = Protocol::Udp;  // Udp or Tcp
    uint32_t inactivityMs = 30000;      // proposed in the session initiate
    double keepAliveFraction = 0.5;     // a keep-alive after this fraction of the timer idle
    // Keep-alives never follow each other closer than this, whatever timer the server grants.
    std::chrono::milliseconds minKeepAliveInterval{100};
    std::chrono::milliseconds replyTimeout{1000};
    unsigned retries = 3;  // UDP: the same message (same sequence number) re-sent on timeout
    std::chrono::milliseconds connectTimeout{3000};
    uint16_t firstSequence = 1;
    FollowUpPolicy followUps;
    std::shared_ptr<Capture> capture;
};

class HartIpClient final : public Transport {
public:
    struct Stats {
        unsigned retransmissions = 0;    // UDP re-sends after a timeout
        unsigned staleDropped = 0;       // responses with another sequence number (late or duplicated)
        unsigned mismatchedDropped = 0;  // responses whose frame answers another device or command
        unsigned keepAlivesSent = 0;
    };

    // Connects (TCP) and opens a session; SessionRefused carries the status of any answer other
    // than 0 or 8.
    static Result<std::unique_ptr<HartIpClient>, TransportError> open(ClientOptions options);
    ~HartIpClient() override;  // closes the session

    using Transport::transact;
    Transaction transact(const Frame& request, unsigned moreRetries) override;
    // One request and its reply, without busy / delayed-response follow-ups.
    Transaction transactOnce(const Frame& request, unsigned moreRetries = 0);
    Result<Header, TransportError> keepAlive();
    void close();  // session close, then the socket; idempotent

    uint32_t inactivityMs() const;  // as the server granted it
    // What the user should know of the session the server granted (a timer so short that the
    // keep-alives cannot keep it); empty when nothing.
    std::string warning() const;
    uint8_t initiateStatus() const;
    uint16_t localPort() const;
    Stats stats() const;
    std::string describe() const override;

    struct Impl;

private:
    explicit HartIpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kvx::comm::hartip
