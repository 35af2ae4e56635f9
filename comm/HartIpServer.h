// The device side of HART-IP: sessions and their rules in a socket-free core (callable from
// tests and the fuzzer), and a server around it: TCP connections, session timers and delayed
// replies on one asio event loop, and UDP datagrams received and answered on two threads of its
// own beside the loop (the second helps only while datagrams queue up).
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "comm/Capture.h"
#include "comm/HartIp.h"
#include "comm/Result.h"
#include "comm/Tls.h"
#include "comm/Transport.h"

namespace kvx::comm::hartip {

using Clock = std::chrono::steady_clock;

struct ServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = kDefaultPort;  // 0: an ephemeral port (the same number for UDP and TCP)
    bool udp = true;
    bool tcp = true;
    size_t maxSessions = 5;
    uint32_t defaultInactivityMs = 90000;  // given to a UDP client that asks for too little
    uint32_t minUdpInactivityMs = 1000;
    // The longest inactivity time granted: a client that asks for more (or over TCP for none)
    // gets this, with the status of a changed timer.
    uint32_t maxInactivityMs = 300000;
    // When every session is taken, a new client's initiate takes the place of the session idle
    // longest, once that one has been idle this long.
    std::chrono::milliseconds idleBeforeGivingWay{2000};
    // A TCP connection that opens no session within this time is closed.
    std::chrono::milliseconds initiateTimeout{2000};
    DecodeOptions decode;
    AddressFilter ownsAddress;  // set: answer frames with a bad check byte with comm error 0x88
    std::shared_ptr<Capture> capture;
    // Set: the device is secured. A version-2 session initiate is answered in plain, then TLS
    // (TCP) or DTLS (UDP) starts with this key; plain version-1 sessions are refused (status 14)
    // unless `allowPlain`. Unset: a version-2 initiate is answered "security not initialised" (9).
    std::optional<tls::Psk> psk;
    bool allowPlain = false;
    // Test entry: TCP connections start TLS at once, without the plain initiate before it.
    bool secureAtOnce = false;
    // The audit log: the records it starts with (oldest first), the device's configuration
    // change counter, and who is told of each record a session leaves (for keeping them).
    std::vector<SessionRecord> auditLog;
    std::function<uint16_t()> configChangeCounter;
    std::function<void(const std::vector<SessionRecord>&)> onAuditLog;
};

// Identifies a session: the client's address and port (UDP) or its connection (TCP).
struct SessionKey {
    Protocol protocol = Protocol::Udp;
    std::array<uint8_t, 16> address{};
    uint16_t port = 0;
    uint64_t connection = 0;
    static SessionKey of(const PeerInfo& peer);
    bool operator==(const SessionKey&) const = default;
};
struct SessionKeyHash {
    size_t operator()(const SessionKey& key) const;
};

// The session rules, answering one whole message at a time. For every malformed or unexpected
// input it drops the message (or closes a TCP connection) rather than guess; it never blocks.
class ServerCore {
public:
    struct Outcome {
        enum class Action : uint8_t { Drop, Reply, ReplyAndClose, Close };
        Action action = Action::Drop;
        Message reply;
        std::chrono::milliseconds delay{0};
        bool sessionOpened = false;
        std::string_view reason;             // why nothing was answered, or what was answered
        std::optional<SessionKey> replaced;  // the idle session that gave way to this one
        bool startSecure = false;            // TCP: TLS starts after this reply
    };

    ServerCore(ServerOptions options, Handler handler);

    // One whole message: a UDP datagram, or a TCP message cut out by the stream framer.
    Outcome onMessage(const PeerInfo& peer, std::span<const uint8_t> message, Clock::time_point now);
    // When the session ends unless the client sends something; nullopt: no session or no timer.
    std::optional<Clock::time_point> deadline(const PeerInfo& peer) const;
    // Removes the session if its deadline has passed; true if it did.
    bool expire(const PeerInfo& peer, Clock::time_point now);
    void forget(const PeerInfo& peer);  // the TCP connection closed
    bool hasSession(const PeerInfo& peer) const;
    // Every session's record, newest first: the open sessions', then the ended ones (at most 128).
    std::vector<SessionRecord> auditLog() const;
    // A DTLS handshake completed: the client's secure session opens with the default timer
    // (granted in the plain answer to its initiate). False if every session is taken; `created`
    // tells whether it is new.
    bool openSecureSession(const PeerInfo& peer, Clock::time_point now, bool& created);
    size_t sessionCount() const;
    const ServerOptions& options() const { return options_; }
    void setServerPort(uint16_t port) { serverPort_ = port; }  // for the audit log's records

private:
    struct Session {
        bool primaryMaster = true;
        bool secure = false;  // its messages come inside TLS or DTLS only
        uint32_t inactivityMs = 0;
        Clock::time_point lastActivity;
        uint16_t initiateSequence = 0;
        Message initiateReply;
        SessionRecord record;
    };
    using Sessions = std::unordered_map<SessionKey, Session, SessionKeyHash>;
    Session& newSession(const PeerInfo& peer, bool secure);
    void endSession(Sessions::iterator it, bool aborted);
    std::vector<SessionRecord> auditLogLocked() const;
    Outcome readAuditLog(const Header& header, std::span<const uint8_t> body);

    Outcome initiate(const PeerInfo& peer, const Header& header, std::span<const uint8_t> body, Clock::time_point now);
    Outcome secureInitiate(const PeerInfo& peer, std::span<const uint8_t> message, Clock::time_point now);
    Outcome pdu(const PeerInfo& peer, Session& session, const Header& header, std::span<const uint8_t> body);
    static Outcome drop(std::string_view reason) { return Outcome{Outcome::Action::Drop, {}, {}, false, reason, {}}; }
    static Outcome reply(const Header& request, uint8_t status, std::span<const uint8_t> body, std::string_view reason);

    std::optional<Clock::time_point> deadlineLocked(const PeerInfo& peer) const;

    ServerOptions options_;
    Handler handler_;
    // The sessions are shared by the UDP receiver's thread and the event loop's; the handler is
    // called under the same lock, so it serves one request at a time.
    mutable std::mutex mutex_;
    Sessions sessions_;
    uint16_t serverPort_ = 0;
    std::deque<SessionRecord> ended_;  // oldest first
};

// TCP, session timers and delayed replies on one io_context; UDP on two receiver threads that
// stop() joins. Create and stop it on the io_context's thread (or while the io_context is not
// running).
class HartIpServer {
public:
    static Result<std::unique_ptr<HartIpServer>, std::string> start(asio::io_context& io, ServerOptions options,
                                                                    Handler handler);
    ~HartIpServer();
    uint16_t port() const { return port_; }
    void stop();
    size_t sessionCount() const { return core_.sessionCount(); }
    size_t secureChannelCount() const;  // DTLS clients past the cookie exchange

    struct Impl;

private:
    HartIpServer(asio::io_context& io, ServerOptions options, Handler handler);
    ServerCore core_;
    uint16_t port_ = 0;
    std::unique_ptr<Impl> impl_;
};

// A server on a thread of its own, stopped cleanly by stop() or the destructor.
class ServerThread {
public:
    static Result<std::unique_ptr<ServerThread>, std::string> start(ServerOptions options, Handler handler);
    ~ServerThread();
    uint16_t port() const { return port_; }
    void stop();  // from any thread (e.g. after SIGTERM); idempotent
    size_t sessionCount();
    size_t secureChannelCount() { return stopped_ ? 0 : server_->secureChannelCount(); }

private:
    ServerThread() = default;
    asio::io_context io_;
    std::unique_ptr<HartIpServer> server_;
    std::thread thread_;
    uint16_t port_ = 0;
    bool stopped_ = false;
};

}  // namespace kvx::comm::hartip
