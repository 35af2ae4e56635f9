// The host side of HART-IP over UDP or TCP: a session (initiate, keep-alive when idle, close),
// requests matched to replies by sequence number, timeouts, and over UDP the re-sends of a request
// whose answer went missing (same sequence number). Synchronous: a
// transaction is a send and a bounded receive on the caller's thread; a keeper thread sends the
// keep-alives while the session is idle. With a pre-shared key the session is secure (HART-IP
// version 2): the initiate goes in plain, then TLS (TCP) or DTLS (UDP) carries everything else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/Capture.h"
#include "comm/HartIp.h"
#include "comm/Result.h"
#include "comm/Tls.h"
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
    std::shared_ptr<Capture> capture;  // a secure session's TLS/DTLS records as they are on the wire
    std::optional<tls::Psk> psk;       // set: a secure session with this key
    std::string keylogFile;            // secure sessions: their secrets appended here (NSS key log)
};

// The options a device URL names: hartip://HOST[:PORT] (UDP), hartip+tcp:// (TCP),
// hartip+tls:// (TCP and TLS) and hartip+dtls:// (UDP and DTLS); the secure ones need `psk`,
// which the plain ones do not take. The reason if the URL is none of these.
Result<ClientOptions, std::string> optionsForUrl(std::string_view url, std::optional<tls::Psk> psk = std::nullopt);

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
    // The device's audit log (message id 5), newest first, asked for a few records at a time.
    Result<std::vector<SessionRecord>, TransportError> readAuditLog();
    void close();  // session close, then the socket; idempotent

    uint32_t inactivityMs() const;  // as the server granted it
    // What the user should know of the session the server granted (a timer so short that the
    // keep-alives cannot keep it); empty when nothing.
    std::string warning() const;
    uint8_t initiateStatus() const;
    bool secure() const;
    std::string cipher() const;  // the secure session's cipher suite, empty when plain
    uint16_t localPort() const;
    Stats stats() const;
    std::string describe() const override;

    struct Impl;

private:
    explicit HartIpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kvx::comm::hartip
