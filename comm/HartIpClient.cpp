// HART-IP client. A transaction runs on the caller's thread with plain blocking socket calls:
// per attempt one send and one receive bounded by the socket's receive timeout, as lean as a bare
// echo; over UDP a timed-out attempt is followed by the next, up to the retries asked for.
// A keeper thread sends the keep-alives; it takes the call lock only when the session is idle.
#include "comm/HartIpClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "comm/Encoding.h"

namespace kvx::comm::hartip {

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// Two lowercase hex digits per byte, e.g. {0x80, 0x1A} gives "801a"; the 4-byte buffer holds both
// digits and the terminating NUL.
std::string hex(std::span<const uint8_t> bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// Names used in error texts; DirectPdu and Discovery fall to the default.
std::string_view idName(MessageId id) {
    switch (id) {
    case MessageId::SessionInitiate: return "session initiate";
    case MessageId::SessionClose: return "session close";
    case MessageId::KeepAlive: return "keep-alive";
    case MessageId::TokenPassingPdu: return "token-passing PDU";
    case MessageId::ReadAuditLog: return "read audit log";
    default: return "message";
    }
}

// What an exchange returns: the checked header, a copy of the whole message, and for token-passing
// PDUs the decoded reply frame.
struct Received {
    Header header;
    Message message;
    Frame frame;  // token-passing PDU responses
};

// One request on its way: what is sent (again, over UDP) and what its answer must match.
struct Pending {
    // The bytes sent on every attempt, with the sequence number already patched in, so a UDP
    // retransmission is byte-for-byte the same.
    Message message;
    MessageId id = MessageId::KeepAlive;
    // The caller's request frame, used to match the reply; it points at the caller's argument for
    // the length of the exchange.
    const Frame* request = nullptr;  // token-passing PDU
    uint16_t sequence = 0;
    // Counts sends; errors report it, and any count above 1 adds to retransmissions.
    unsigned attempts = 0;
};

}  // namespace

// Owns the sockets, the stream framer and the session state; every exchange runs under callMutex,
// and the keeper thread sends keep-alives through the same path.
struct HartIpClient::Impl {
    // nextSeq reads o.firstSequence after o was moved in, which holds because o is declared before
    // nextSeq.
    explicit Impl(ClientOptions options)
        : o(std::move(options)), udpSocket(io), tcpSocket(io), nextSeq(o.firstSequence) {}

    // Stops the keeper thread and closes the sockets even when close() was never called.
    ~Impl() { shutdown(); }

    Result<Received, TransportError> exchange(MessageId id, std::span<const uint8_t> body, const Frame* request,
                                              unsigned moreRetries = 0) {
        // Held across send and receive, so the keeper and callers never interleave their messages
        // on the socket.
        std::lock_guard call(callMutex);
        return exchangeLocked(id, body, request, moreRetries);
    }

    // One message and its reply; over UDP the same message (same sequence number) is sent again
    // after each time-out, `o.retries + moreRetries` times at most.
    Result<Received, TransportError> exchangeLocked(MessageId id, std::span<const uint8_t> body, const Frame* request,
                                                    unsigned moreRetries = 0) {
        if (!running) return TransportError{TransportErrorCode::NotOpen, describe()};
        if (lost) return TransportError{TransportErrorCode::ConnectionLost, describe()};
        Pending p;
        // Sequence and byte count are 0 here: the encoders set the byte count, and the sequence is
        // patched in below once it is taken.
        const Header h{version, MessageType::Request, id, 0, 0, 0};
        if (request) {
            auto pdu = makePduMessage(h, *request);
            if (!pdu) return TransportError{TransportErrorCode::BadRequest, std::string(comm::describe(pdu.error()))};
            p.message = *pdu;
        } else {
            p.message = makeMessage(h, body);
        }
        p.id = id;
        p.request = request;
        // uint16_t, so the sequence wraps from 65535 to 0.
        p.sequence = nextSeq++;
        p.message.bytes[4] = uint8_t(p.sequence >> 8);
        p.message.bytes[5] = uint8_t(p.sequence);
        // TCP gets one attempt as the stream does not lose messages; over UDP, e.g. retries 2 and
        // moreRetries 1 give 4 sends.
        const unsigned maxAttempts = o.protocol == Protocol::Udp ? 1 + o.retries + moreRetries : 1;
        std::optional<Result<Received, TransportError>> result;
        // The loop stops at the first reply or reply error; a send failure returns at once without
        // further attempts.
        while (!result && p.attempts < maxAttempts) {
            if (++p.attempts > 1) ++retransmissions;
            if (auto error = send(p.message.span())) return std::move(*error);
            // Each attempt gets the full reply timeout counted from its own send.
            result = awaitReply(p, Clock::now() + o.replyTimeout);
        }
        if (!result) return TransportError{TransportErrorCode::Timeout, whatWasTried(p), 0, p.attempts};
        return std::move(*result);
    }

    // Builds the time-out text: message kind, command and address for PDUs, transport, endpoint,
    // attempts, timeout and sequence number.
    std::string whatWasTried(const Pending& p) const {
        std::string s(idName(p.id));
        if (p.request) {
            s += " command " + std::to_string(p.request->fullCommand().value_or(p.request->command)) + " to address " +
                 hex(p.request->address.bytes());
        }
        s += " over " + std::string(comm::describe(o.protocol)) + " to " + o.host + ":" + std::to_string(o.port) +
             ": no matching reply after " + std::to_string(p.attempts) + " attempt(s) of " +
             std::to_string(o.replyTimeout.count()) + " ms (sequence number " + std::to_string(p.sequence) + ")";
        return s;
    }

    // lastActivity is stamped before sending, so even a failed attempt counts as activity and
    // postpones the keeper's next keep-alive.
    std::optional<TransportError> send(std::span<const uint8_t> bytes) {
        lastActivity.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        if (channel) {
            std::string error = channel->write(bytes);
            if (!error.empty()) return connectionLost(std::move(error));
            return std::nullopt;
        }
        std::error_code ec;
        if (o.protocol == Protocol::Udp) {
            if (o.capture) o.capture->udp(localCap, Capture::endpoint(server.address(), server.port()), bytes);
            udpSocket.send_to(asio::buffer(bytes.data(), bytes.size()), server, 0, ec);
            // A UDP send error ends only this exchange; unlike TCP it does not mark the session
            // lost.
            if (ec) return TransportError{TransportErrorCode::IoError, ec.message()};
        } else {
            if (o.capture) o.capture->tcp(localCap, remoteCap, bytes);
            asio::write(tcpSocket, asio::buffer(bytes.data(), bytes.size()), ec);
            if (ec) return connectionLost(ec.message());
        }
        return std::nullopt;
    }

    // Setting lost makes every later exchange fail at once with ConnectionLost; only the TCP
    // socket is closed here.
    TransportError connectionLost(std::string why) {
        lost = true;
        std::error_code ignored;
        tcpSocket.close(ignored);
        return TransportError{TransportErrorCode::ConnectionLost, std::move(why)};
    }

    // Waits until `deadline` for the socket to be readable. The first wait after a send is the
    // receive itself, bounded by the socket's receive timeout (the reply timeout); only after a
    // message was dropped does a poll() take the time that is left.
    enum class Wait : uint8_t { Ready, Timeout };
    // The remaining time is rounded up to whole milliseconds, so 0.3 ms left still polls for 1 ms
    // rather than timing out early; EINTR retries, other poll errors count as a time-out.
    Wait waitReadable(Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Wait::Timeout;
            pollfd pfd{fd, POLLIN, 0};
            const int n = ::poll(&pfd, 1, int(std::min<int64_t>(left.count(), 1 << 30)));
            if (n > 0) return Wait::Ready;
            if (n < 0 && errno != EINTR) return Wait::Timeout;
        }
    }

    // Receives until the answer to `p` (or an error ending the exchange) arrives or the deadline
    // passes (nullopt). Other messages are counted and dropped.
    std::optional<Result<Received, TransportError>> awaitReply(const Pending& p, Clock::time_point deadline) {
        // Secure sessions read through the channel; plain ones use the socket directly.
        if (channel) return awaitSecure(p, deadline);
        return o.protocol == Protocol::Udp ? awaitUdp(p, deadline) : awaitTcp(p, deadline);
    }

    // Inside TLS (messages framed from the decrypted stream) or DTLS (a message per record).
    std::optional<Result<Received, TransportError>> awaitSecure(const Pending& p, Clock::time_point deadline) {
        // TLS over TCP is a byte stream and needs the framer; DTLS over UDP delivers one message
        // per record.
        const bool stream = o.protocol == Protocol::Tcp;
        for (;;) {
            // Messages already decrypted and buffered are handled before reading again.
            while (stream) {
                auto next = framer.next();
                if (next.status == StreamFramer::Status::NeedMore) break;
                if (next.status == StreamFramer::Status::Fatal)
                    return connectionLost("unframeable stream: " + std::string(hartip::describe(next.error)));
                if (auto r = onMessage(p, next.message, 0)) return r;
            }
            // Over DTLS each record lands in rx, which is one byte larger than the largest
            // message.
            auto into = stream ? framer.writable() : std::span<uint8_t>(rx);
            auto got = channel->read(into);
            switch (got.status) {
            case tls::ClientChannel::Read::Data:
                if (stream) {
                    framer.commit(got.size);
                } else if (got.size <= kMaxMessageSize) {
                    if (auto r = onMessage(p, into.first(got.size), 0)) return r;
                }
                break;
            case tls::ClientChannel::Read::WouldBlock:
                if (Clock::now() >= deadline) return std::nullopt;
                // If the channel still holds data it can return without the socket being readable,
                // the loop reads again at once instead of polling.
                if (!channel->pending() && waitReadable(deadline) == Wait::Timeout) return std::nullopt;
                break;
            case tls::ClientChannel::Read::Closed:
            // A closed or failed channel marks the session lost with the channel's error text.
            case tls::ClientChannel::Read::Failed: return connectionLost(got.error);
            }
        }
    }

    // The first recvfrom blocks, bounded by the socket receive timeout; after a dropped datagram
    // later receives are non-blocking and poll() waits for what is left of the deadline.
    std::optional<Result<Received, TransportError>> awaitUdp(const Pending& p, Clock::time_point deadline) {
        bool blocking = true;
        for (;;) {
            if (!blocking && waitReadable(deadline) == Wait::Timeout) return std::nullopt;
            // Reset to full capacity each time because from.resize() below shrank it to the last
            // sender's length.
            socklen_t length = socklen_t(from.capacity());
            const ssize_t n = ::recvfrom(fd, rx.data(), rx.size(), blocking ? 0 : MSG_DONTWAIT, from.data(), &length);
            blocking = false;
            if (n < 0) {
                // While the session is opened, a port nobody listens on is reported at once (the
                // ICMP port unreachable, passed on while error reports are asked for).
                if (errno == ECONNREFUSED && reportErrors) {
                    drainErrorReports();
                    return TransportError{TransportErrorCode::ConnectFailed,
                                          "nothing listens on UDP port " + std::to_string(o.port) + " of " + o.host};
                }
                // Other errors drain the error queue, so a queued report does not fail every later
                // receive.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drainErrorReports();
                // A receive timeout, an interruption or an error report: the deadline decides.
                if (Clock::now() >= deadline) return std::nullopt;
                continue;
            }
            from.resize(length);
            // rx holds kMaxMessageSize + 1 bytes, so an oversized datagram shows as n above the
            // maximum and is dropped; datagrams from another host are dropped too, neither
            // counted.
            if (size_t(n) > kMaxMessageSize || from.address() != server.address()) continue;
            if (o.capture)
                o.capture->udp(Capture::endpoint(from.address(), from.port()), localCap, {rx.data(), size_t(n)});
            // Servers may answer the initiate from another port and go on there.
            const bool initiating = p.id == MessageId::SessionInitiate;
            // A datagram from another port of the server is accepted only for the initiate;
            // onMessage then adopts that port.
            if (from.port() != server.port() && !initiating) continue;
            if (auto r = onMessage(p, {rx.data(), size_t(n)}, from.port())) return r;
        }
    }

    // Asks the kernel to pass on the errors reported for the UDP socket's messages (ICMP port
    // unreachable among them), or stops it; the reports already queued are dropped.
    void askForErrorReports(bool on) {
        // The option level follows the server's address family; the result of setsockopt is not
        // checked.
        const int value = on ? 1 : 0;
        if (server.address().is_v4())
            ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &value, sizeof value);
        else
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &value, sizeof value);
        reportErrors = on;
        drainErrorReports();
    }
    // Reads up to 64 queued error reports without blocking and stops at the first failed read,
    // which happens once the queue is empty.
    void drainErrorReports() {
        std::array<uint8_t, 512> data{}, control{};
        for (int i = 0; i < 64; ++i) {
            iovec v{data.data(), data.size()};
            msghdr m{};
            m.msg_iov = &v;
            m.msg_iovlen = 1;
            m.msg_control = control.data();
            m.msg_controllen = control.size();
            if (::recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        }
    }

    // Like awaitUdp, the first recv blocks under the receive timeout and later ones poll first;
    // bytes go into the framer, which may yield several messages per read.
    std::optional<Result<Received, TransportError>> awaitTcp(const Pending& p, Clock::time_point deadline) {
        bool blocking = true;
        for (;;) {
            // Messages already buffered (several may arrive in one read) come first.
            for (;;) {
                auto next = framer.next();
                if (next.status == StreamFramer::Status::NeedMore) break;
                if (next.status == StreamFramer::Status::Fatal)
                    return connectionLost("unframeable stream: " + std::string(hartip::describe(next.error)));
                if (auto r = onMessage(p, next.message, 0)) return r;
            }
            if (!blocking && waitReadable(deadline) == Wait::Timeout) return std::nullopt;
            auto space = framer.writable();
            const ssize_t n = ::recv(fd, space.data(), space.size(), blocking ? 0 : MSG_DONTWAIT);
            blocking = false;
            // recv() returning 0 is the peer's orderly close, so the session is marked lost.
            if (n == 0) return connectionLost("the server closed the connection");
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return connectionLost(std::error_code(errno, std::system_category()).message());
                if (Clock::now() >= deadline) return std::nullopt;
                continue;
            }
            // The capture sees the bytes as read, before framing.
            if (o.capture) o.capture->tcp(remoteCap, localCap, space.first(size_t(n)));
            framer.commit(size_t(n));
        }
    }

    // The answer to `p`, an error message ending it, or nullopt for a message to drop.
    std::optional<Result<Received, TransportError>> onMessage(const Pending& p, std::span<const uint8_t> message,
                                                              uint16_t fromPort) {
        auto header = decodeHeader(message, version);
        // A server answers an initiate of a version it does not take in its own version.
        if (!header && p.id == MessageId::SessionInitiate && header.error() == HeaderError::UnsupportedVersion)
            header = decodeHeader(message, version == kVersion ? kSecureVersion : kVersion);
        // The header's byte count must equal the message size; for a UDP datagram this refuses
        // trailing or missing bytes, and framed messages match by construction.
        if (!header || header->byteCount != message.size()) {
            ++staleDropped;
            return std::nullopt;
        }
        // Publish and request messages are ignored without being counted as stale.
        if (header->type == MessageType::Publish || header->type == MessageType::Request) return std::nullopt;
        // Retransmissions reuse the sequence number, so an answer to any attempt of this request
        // matches; answers to earlier requests are counted stale.
        if (header->sequence != p.sequence || header->id != p.id) {
            ++staleDropped;
            return std::nullopt;
        }
        if (header->type == MessageType::Error || header->type == MessageType::Nak) {
            // The error code is the first body byte when there is a body, otherwise the header
            // status.
            const uint8_t code = header->bodySize() > 0 ? message[kHeaderSize] : header->status;
            return TransportError{TransportErrorCode::ServerError,
                                  "error message in answer to the " + std::string(idName(p.id)), code, p.attempts};
        }
        Received r;
        r.header = *header;
        std::copy(message.begin(), message.end(), r.message.bytes.begin());
        r.message.size = message.size();
        if (p.id == MessageId::TokenPassingPdu) {
            // Leading 0xFF preambles are skipped so decodeFrame starts at the delimiter.
            auto body = message.subspan(kHeaderSize);
            while (!body.empty() && body[0] == 0xFF) body = body.subspan(1);
            // shortFramesOnlyCommand0 is off, so replies that use a polling address with commands
            // other than 0 are not refused.
            auto frame = decodeFrame(body, DecodeOptions{false});
            // A frame the decoder refuses or that isAnswerTo rejects for this request counts as
            // mismatched and is dropped, leaving the wait running.
            if (!frame || !isAnswerTo(frame->frame, *p.request)) {
                ++mismatchedDropped;
                return std::nullopt;
            }
            r.frame = frame->frame;
        }
        // After a UDP initiate answered from another port, later messages go to that port;
        // fromPort is 0 on TCP and secure paths.
        if (p.id == MessageId::SessionInitiate && o.protocol == Protocol::Udp && fromPort != 0) server.port(fromPort);
        return Result<Received, TransportError>(std::move(r));
    }

    // The receive timeout bounds the first wait after each send.
    std::error_code setReceiveTimeout() {
        // E.g. a 1500 ms reply timeout gives 1500000 us, so tv is 1 s and 500000 us.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(o.replyTimeout).count();
        timeval tv{time_t(us / 1000000), suseconds_t(us % 1000000)};
        if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;  // 0 would mean no timeout
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return std::error_code(errno, std::system_category());
        return {};
    }

    // Rebuilds the time point from the tick count stored atomically in lastActivity.
    Clock::time_point idleSince() const {
        return Clock::time_point(Clock::duration(lastActivity.load(std::memory_order_relaxed)));
    }

    // Sends a keep-alive whenever nothing has been sent for the fraction of the session's timer.
    // A transaction in progress is activity: the keeper does not wait for its lock.
    void keepAlives() {
        // No keep-alives without a granted timer or with a fraction of 0 or less; the thread then
        // ends at once.
        if (grantedMs == 0 || o.keepAliveFraction <= 0) return;
        // The period is the granted timer times the fraction, but never shorter than
        // minKeepAliveInterval.
        const auto period = std::max<Clock::duration>(
            std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(grantedMs) * o.keepAliveFraction),
            o.minKeepAliveInterval);
        // keeperMutex guards stopping and is released while wait_until sleeps.
        std::unique_lock lock(keeperMutex);
        while (!stopping) {
            Clock::time_point due = idleSince() + period;
            if (Clock::now() >= due) {
                // try_to_lock: a transaction holding callMutex already stamped lastActivity, so
                // the keeper skips rather than queueing behind it.
                std::unique_lock call(callMutex, std::try_to_lock);
                // Idleness is checked again under the lock because an exchange may have finished
                // between the first check and taking the lock.
                if (call.owns_lock() && Clock::now() >= idleSince() + period && running && !lost) {
                    ++keepAlivesSent;
                    (void)exchangeLocked(MessageId::KeepAlive, {}, nullptr);
                }
                // The next due time counts from the later of the last send and now, so a skipped
                // or failed keep-alive does not make the loop spin.
                due = std::max(idleSince(), Clock::now()) + period;
            }
            // Wakes at the due time, or early when shutdown() sets stopping and notifies.
            keeperWake.wait_until(lock, due, [this] { return stopping; });
        }
    }

    std::string describe() const {
        return "HART-IP " + std::string(comm::describe(o.protocol)) + " " + o.host + ":" + std::to_string(o.port);
    }

    // stopping is set under keeperMutex so the keeper cannot check it and then miss the notify;
    // the keeper is joined before callMutex is taken, which lets a keep-alive in progress finish
    // first.
    void shutdown() {
        {
            std::lock_guard lock(keeperMutex);
            stopping = true;
        }
        keeperWake.notify_all();
        if (keeper.joinable()) keeper.join();
        std::lock_guard call(callMutex);
        running = false;
        // The secure channel gets an orderly shutdown only while the connection is still up.
        if (channel && !lost) channel->shutdown();
        channel.reset();
        std::error_code ec;
        udpSocket.close(ec);
        tcpSocket.close(ec);
    }

    ClientOptions o;
    // Used only by open() for resolving and connecting; exchanges use plain socket calls on fd.
    asio::io_context io;  // resolving and connecting only
    std::thread keeper;
    udp::socket udpSocket;
    tcp::socket tcpSocket;
    int fd = -1;                // the open socket's native handle
    bool reportErrors = false;  // UDP: error reports are passed on (while the session is opened)
    // Holds the server's address and port for both protocols; over UDP its port may change after
    // the initiate.
    udp::endpoint server;
    udp::endpoint from;
    Capture::Endpoint localCap, remoteCap;
    // One byte beyond the largest message, so an oversized datagram can be told apart from one
    // that just fits.
    std::array<uint8_t, kMaxMessageSize + 1> rx{};
    StreamFramer framer;
    uint16_t nextSeq;
    uint8_t version = kVersion;                   // kSecureVersion with a key
    std::unique_ptr<tls::ClientChannel> channel;  // set once the secure session started

    // Set before open() returns.
    uint32_t grantedMs = 0;
    uint8_t initiateStatus = 0;
    uint16_t localPort = 0;
    std::string warning;
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};
    // Set by close() so that a second call, including the one from the destructor, does nothing.
    bool closed = false;

    std::atomic<unsigned> retransmissions{0}, staleDropped{0}, mismatchedDropped{0}, keepAlivesSent{0};

    // Steady-clock ticks of the last send, atomic so the keeper reads it without callMutex.
    std::atomic<Clock::rep> lastActivity{Clock::now().time_since_epoch().count()};  // the last send
    std::mutex callMutex;                                                           // held for a whole exchange
    std::mutex keeperMutex;
    std::condition_variable keeperWake;
    // Guarded by keeperMutex.
    bool stopping = false;
};

HartIpClient::HartIpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// close() sends the session close and shuts down; the Impl destructor's own shutdown() then finds
// little left to do.
HartIpClient::~HartIpClient() { close(); }

Result<std::unique_ptr<HartIpClient>, TransportError> HartIpClient::open(ClientOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    Impl& c = *impl;
    const std::string where = c.o.host + ":" + std::to_string(c.o.port);
    std::error_code ec;
    // A literal address is used as it is; otherwise the name is resolved and the first result
    // taken.
    asio::ip::address address = asio::ip::make_address(c.o.host, ec);
    if (ec) {
        udp::resolver resolver(c.io);
        auto found = resolver.resolve(c.o.host, std::to_string(c.o.port), ec);
        if (ec || found.empty()) return TransportError{TransportErrorCode::ConnectFailed, "cannot resolve " + c.o.host};
        address = found.begin()->endpoint().address();
    }
    c.server = udp::endpoint(address, c.o.port);
    c.remoteCap = Capture::endpoint(address, c.o.port);
    // Binds to the loopback address when the server is loopback, otherwise to the unspecified
    // address of the server's family.
    const asio::ip::address local = address.is_loopback()
                                        ? address
                                        : (address.is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                           : asio::ip::address(asio::ip::address_v6::any()));
    if (c.o.protocol == Protocol::Udp) {
        c.udpSocket.open(address.is_v4() ? udp::v4() : udp::v6(), ec);
        // Port 0 lets the system pick an ephemeral local port, read back just below.
        if (!ec) c.udpSocket.bind(udp::endpoint(local, 0), ec);
        if (ec) return TransportError{TransportErrorCode::IoError, "UDP socket: " + ec.message()};
        c.localPort = c.udpSocket.local_endpoint().port();
        c.localCap = Capture::endpoint(local, c.localPort);
    } else {
        // Connect with a deadline.
        bool timedOut = false, connectDone = false, timerDone = false;
        std::error_code connectError;
        asio::steady_timer deadline(c.io, c.o.connectTimeout);
        // The connect handler cancels the timer; the timer handler closes the socket when it
        // fires, which makes the connect complete with an error.
        c.tcpSocket.async_connect(tcp::endpoint(address, c.o.port), [&](std::error_code e) {
            connectError = e;
            connectDone = true;
            deadline.cancel();
        });
        deadline.async_wait([&](std::error_code e) {
            timerDone = true;
            if (e) return;
            timedOut = true;
            std::error_code ignored;
            c.tcpSocket.close(ignored);
        });
        while (!(connectDone && timerDone)) c.io.run_one();
        // timedOut is checked first, so the error caused by closing the socket is reported as no
        // connection in time.
        if (timedOut || connectError)
            return TransportError{
                TransportErrorCode::ConnectFailed,
                "TCP " + where + ": " + (timedOut ? "no connection in time" : connectError.message())};
        // no_delay sends each small request at once instead of holding it to join later data.
        c.tcpSocket.set_option(tcp::no_delay(true), ec);
        auto localEp = c.tcpSocket.local_endpoint(ec);
        c.localPort = localEp.port();
        c.localCap = Capture::endpoint(localEp.address(), c.localPort);
        // The connect left the socket non-blocking; the exchanges block, bounded by the timeout.
        c.tcpSocket.native_non_blocking(false, ec);
        if (ec) return TransportError{TransportErrorCode::IoError, "TCP socket: " + ec.message()};
    }
    c.fd = c.o.protocol == Protocol::Udp ? c.udpSocket.native_handle() : c.tcpSocket.native_handle();
    // Set before the first exchange, whose first receive relies on it as its bound.
    if (auto e = c.setReceiveTimeout())
        return TransportError{TransportErrorCode::IoError, "receive timeout: " + e.message()};
    // running must be true before the initiate, or exchangeLocked refuses with NotOpen.
    c.running = true;
    // The initiate then carries version 2 but is sent in plain, before the TLS or DTLS handshake.
    if (c.o.psk) c.version = kSecureVersion;

    const uint32_t t = c.o.inactivityMs;
    // A first body byte of 1, then the requested inactivity timer big-endian: 30000 ms gives 00 00
    // 75 30.
    const std::array<uint8_t, kInitiateBodySize> body{1, uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8),
                                                      uint8_t(t)};
    // Error reports are on only around the initiate, so a UDP port nobody listens on fails at once
    // as ConnectFailed instead of waiting out every retry.
    if (c.o.protocol == Protocol::Udp) c.askForErrorReports(true);
    auto r = c.exchange(MessageId::SessionInitiate, body, nullptr);
    if (c.o.protocol == Protocol::Udp) c.askForErrorReports(false);
    if (!r) return r.error();
    const Header& h = r->header;
    c.initiateStatus = h.status;
    // TimerSetToDefault is a warning: the session is open, so it passes like Opened.
    if (h.status != uint8_t(SessionStatus::Opened) && h.status != uint8_t(SessionStatus::TimerSetToDefault)) {
        std::string why = where + ": status " + std::to_string(h.status) + " (" + describeStatus(h.status).data() + ")";
        if (!c.o.psk && h.status == uint8_t(SessionStatus::VersionNotSupported))
            why += "; the device accepts secure sessions only";
        if (c.o.psk && h.status == uint8_t(SessionStatus::SecurityNotInitialised))
            why += "; the device has no keys and serves plain sessions only";
        return TransportError{TransportErrorCode::SessionRefused, std::move(why), h.status, 1};
    }
    if (c.o.psk) {
        if (c.o.protocol == Protocol::Udp) {
            // DTLS runs between this socket and the port that answered the initiate.
            c.udpSocket.connect(c.server, ec);
            if (ec) return TransportError{TransportErrorCode::IoError, "UDP socket: " + ec.message()};
        }
        tls::ClientChannel::Options secureOptions;
        secureOptions.handshakeTimeout = c.o.connectTimeout;
        secureOptions.keylogFile = c.o.keylogFile;
        if (c.o.capture) {
            const auto capture = c.o.capture;
            const auto local = c.localCap;
            const auto remote = Capture::endpoint(c.server.address(), c.server.port());
            const bool udp = c.o.protocol == Protocol::Udp;
            // The tap copies capture, endpoints and protocol by value, because it runs after
            // open() has returned and its locals are gone.
            secureOptions.tap = [capture, local, remote, udp](bool outgoing, std::span<const uint8_t> bytes) {
                const auto& from = outgoing ? local : remote;
                const auto& to = outgoing ? remote : local;
                if (udp)
                    capture->udp(from, to, bytes);
                else
                    capture->tcp(from, to, bytes);
            };
        }
        // The handshake runs on the same socket the initiate used.
        auto channel = tls::ClientChannel::handshake(c.fd, c.o.protocol, *c.o.psk, secureOptions);
        if (!channel)
            return TransportError{TransportErrorCode::HandshakeFailed,
                                  std::string(c.o.protocol == Protocol::Udp ? "DTLS" : "TLS") + " with " + where +
                                      ": " + channel.error()};
        c.channel = std::move(channel).value();
        // The handshake may have changed the receive timeout; the exchanges rely on it.
        if (auto e = c.setReceiveTimeout())
            return TransportError{TransportErrorCode::IoError, "receive timeout: " + e.message()};
    }
    // The requested timer stands unless the answer's body has exactly 5 bytes, in which case the
    // value after its first byte replaces it.
    c.grantedMs = t;
    if (h.bodySize() == kInitiateBodySize) {
        auto granted = comm::readUnsigned(r->message.span(), kHeaderSize + 1, 4);
        if (granted) c.grantedMs = *granted;
    }
    // Warns when minKeepAliveInterval exceeds the fraction of the granted timer, since keep-alives
    // then come less often than the timer needs.
    if (c.grantedMs != 0 && c.o.keepAliveFraction > 0 &&
        std::chrono::milliseconds(c.grantedMs) * c.o.keepAliveFraction < c.o.minKeepAliveInterval)
        c.warning = where + " granted a session timer of " + std::to_string(c.grantedMs) +
                    " ms; keep-alives are sent at most every " + std::to_string(c.o.minKeepAliveInterval.count()) +
                    " ms, so the session may end while idle";
    // The keeper holds a reference to Impl; it stays valid because shutdown() joins the thread
    // before Impl is destroyed.
    c.keeper = std::thread([&c] { c.keepAlives(); });
    return std::unique_ptr<HartIpClient>(new HartIpClient(std::move(impl)));
}

// followUp is given transactOnce as the function that performs one request, along with the
// configured follow-ups and moreRetries.
Transaction HartIpClient::transact(const Frame& request, unsigned moreRetries) {
    return followUp(
        request, impl_->o.followUps, [this, moreRetries](const Frame& f) { return transactOnce(f, moreRetries); },
        moreRetries);
}

Transaction HartIpClient::transactOnce(const Frame& request, unsigned moreRetries) {
    // A PDU exchange returns only after onMessage matched the reply to `request`, so r->frame
    // answers it.
    auto r = impl_->exchange(MessageId::TokenPassingPdu, {}, &request, moreRetries);
    if (!r) return r.error();
    return r->frame;
}

Result<Header, TransportError> HartIpClient::keepAlive() {
    auto r = impl_->exchange(MessageId::KeepAlive, {}, nullptr);
    if (!r) return r.error();
    return r->header;
}

// Reads the log in pages: each request carries the first record index, and each answer gives the
// total, that index echoed, a count and the records. With a total of 14 and pages of 6, first goes
// 0, 6, 12, 14 and the loop stops.
Result<std::vector<SessionRecord>, TransportError> HartIpClient::readAuditLog() {
    std::vector<SessionRecord> records;
    for (size_t first = 0; first < kAuditLogRecords;) {
        const std::array<uint8_t, 1> body{uint8_t(first)};
        auto r = impl_->exchange(MessageId::ReadAuditLog, body, nullptr);
        if (!r) return r.error();
        const auto bytes = r->message.span().subspan(kHeaderSize);
        const auto bad = [&](const std::string& why) {
            return TransportError{TransportErrorCode::ServerError, "audit log: " + why, r->header.status, 1};
        };
        if (r->header.status != 0) return bad("status " + std::to_string(r->header.status));
        // The answer must echo the asked index and be exactly 3 bytes plus count times 46.
        if (bytes.size() < kAuditLogHeaderSize || bytes[1] != first ||
            bytes.size() != kAuditLogHeaderSize + size_t(bytes[2]) * kSessionRecordSize)
            return bad("an answer of an unexpected length");
        const size_t total = bytes[0], count = bytes[2];
        for (size_t i = 0; i < count; ++i)
            records.push_back(decodeSessionRecord(std::span<const uint8_t, kSessionRecordSize>(
                bytes.data() + kAuditLogHeaderSize + i * kSessionRecordSize, kSessionRecordSize)));
        first += count;
        // A count of 0 stops the loop so a server that returns nothing cannot keep it asking;
        // kAuditLogRecords bounds it as well.
        if (count == 0 || first >= total) break;
    }
    return records;
}

void HartIpClient::close() {
    if (!impl_ || impl_->closed) return;
    impl_->closed = true;
    // The session close is sent only while the session is live; its result is ignored because
    // shutdown follows either way.
    if (impl_->running && !impl_->lost) (void)impl_->exchange(MessageId::SessionClose, {}, nullptr);
    impl_->shutdown();
    impl_->running = false;
}

uint32_t HartIpClient::inactivityMs() const { return impl_->grantedMs; }
uint8_t HartIpClient::initiateStatus() const { return impl_->initiateStatus; }
bool HartIpClient::secure() const { return impl_->channel != nullptr; }
std::string HartIpClient::cipher() const { return impl_->channel ? impl_->channel->cipher() : std::string(); }

// The scheme picks UDP or TCP and whether a key is required; a key given to a plain scheme, or
// missing for a secure one, is an error.
Result<ClientOptions, std::string> optionsForUrl(std::string_view url, std::optional<tls::Psk> psk) {
    struct Scheme {
        std::string_view prefix;
        Protocol protocol;
        bool secure;
    };
    constexpr Scheme kSchemes[] = {{"hartip://", Protocol::Udp, false},
                                   {"hartip+tcp://", Protocol::Tcp, false},
                                   {"hartip+tls://", Protocol::Tcp, true},
                                   {"hartip+dtls://", Protocol::Udp, true}};
    const Scheme* scheme = nullptr;
    // No prefix is a prefix of another, so at most one scheme matches.
    for (const auto& s : kSchemes)
        if (url.starts_with(s.prefix)) scheme = &s;
    if (!scheme) return std::string("unknown scheme");
    if (scheme->secure && !psk) return std::string("a secure session needs a key file");
    if (!scheme->secure && psk) return std::string("a key is for hartip+tls:// and hartip+dtls:// only");
    std::string_view rest = url.substr(scheme->prefix.size());
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    ClientOptions o;
    o.protocol = scheme->protocol;
    o.psk = std::move(psk);
    size_t portAt = std::string_view::npos;
    // A bracketed host allows an IPv6 address with colons: "[::1]:5094" gives host "::1" and port
    // 5094.
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::string("unclosed [ in the address");
        o.host = std::string(rest.substr(1, close - 1));
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return std::string("unexpected text after the address");
            portAt = close + 1;
        }
    } else {
        // Otherwise the last colon splits host and port; with no colon the whole text is the host
        // and the port stays as ClientOptions holds it.
        portAt = rest.rfind(':');
        o.host = std::string(rest.substr(0, portAt));
    }
    if (o.host.empty()) return std::string("no host");
    if (portAt != std::string_view::npos) {
        const std::string_view digits = rest.substr(portAt + 1);
        unsigned long port = 0;
        // At most 5 digits, so the value cannot overflow before the 1 to 65535 check.
        if (digits.empty() || digits.size() > 5) return std::string("bad port");
        for (char ch : digits) {
            if (ch < '0' || ch > '9') return std::string("bad port");
            port = port * 10 + unsigned(ch - '0');
        }
        if (port == 0 || port > 65535) return std::string("bad port");
        o.port = uint16_t(port);
    }
    return o;
}
std::string HartIpClient::warning() const { return impl_->warning; }
uint16_t HartIpClient::localPort() const { return impl_->localPort; }
std::string HartIpClient::describe() const { return impl_->describe(); }

// Each counter is loaded separately, so the four values may come from slightly different moments.
HartIpClient::Stats HartIpClient::stats() const {
    return Stats{impl_->retransmissions.load(), impl_->staleDropped.load(), impl_->mismatchedDropped.load(),
                 impl_->keepAlivesSent.load()};
}

}  // namespace kvx::comm::hartip
