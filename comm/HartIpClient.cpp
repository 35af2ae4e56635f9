// HART-IP client. The event loop (socket, reply timer, matching) runs on the thread that holds
// the call lock: the caller during a transaction, a keeper thread for the keep-alives when idle.
// No hand-over between threads on the way of a request and its reply.
#include "comm/HartIpClient.h"

#include <asio.hpp>
#include <atomic>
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

std::string hex(std::span<const uint8_t> bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

std::string_view idName(MessageId id) {
    switch (id) {
    case MessageId::SessionInitiate: return "session initiate";
    case MessageId::SessionClose: return "session close";
    case MessageId::KeepAlive: return "keep-alive";
    case MessageId::TokenPassingPdu: return "token-passing PDU";
    default: return "message";
    }
}

struct Received {
    Header header;
    Message message;
    Frame frame;  // token-passing PDU responses
};

}  // namespace

struct HartIpClient::Impl {
    explicit Impl(ClientOptions options)
        : o(std::move(options)), udpSocket(io), tcpSocket(io), replyTimer(io), nextSeq(o.firstSequence) {}

    ~Impl() { shutdown(); }

    // ---- caller's thread ----

    Result<Received, TransportError> exchange(MessageId id, std::span<const uint8_t> body,
                                              std::optional<Frame> request) {
        std::lock_guard call(callMutex);
        return exchangeLocked(id, body, request);
    }

    Result<Received, TransportError> exchangeLocked(MessageId id, std::span<const uint8_t> body,
                                                    const std::optional<Frame>& request) {
        if (!running) return TransportError{TransportErrorCode::NotOpen, describe()};
        if (lost) return TransportError{TransportErrorCode::ConnectionLost, describe()};
        Message m;
        if (request) {
            auto pdu = makePduMessage(Header{kVersion, MessageType::Request, id, 0, 0, 0}, *request);
            if (!pdu) return TransportError{TransportErrorCode::BadRequest, std::string(comm::describe(pdu.error()))};
            m = *pdu;
        } else {
            m = makeMessage(Header{kVersion, MessageType::Request, id, 0, 0, 0}, body);
        }
        result.reset();
        start(m, id, request);
        // The reply timer ends every exchange; run_one() returns 0 only when nothing is left to wait for.
        io.restart();
        while (!result && io.run_one() > 0) {
        }
        if (!result) return TransportError{TransportErrorCode::ConnectionLost, "nothing left to wait for"};
        lastExchange = Clock::now();
        return std::move(*result);
    }

    // ---- the client's event loop ----

    void start(const Message& m, MessageId id, const std::optional<Frame>& request) {
        pending = Pending{};
        pending.message = m;
        pending.id = id;
        pending.request = request;
        pending.sequence = nextSeq++;
        pending.message.bytes[4] = uint8_t(pending.sequence >> 8);
        pending.message.bytes[5] = uint8_t(pending.sequence);
        pending.maxAttempts = o.protocol == Protocol::Udp ? 1 + o.retries : 1;
        pending.active = true;
        sendPending();
    }

    void sendPending() {
        if (++pending.attempts > 1) ++retransmissions;
        if (!sendRaw(pending.message.span())) return;
        replyTimer.expires_after(o.replyTimeout);
        replyTimer.async_wait([this](std::error_code ec) {
            if (ec || !pending.active) return;
            if (pending.attempts < pending.maxAttempts) return sendPending();
            finish(TransportError{TransportErrorCode::Timeout, whatWasTried(), 0, pending.attempts});
        });
    }

    std::string whatWasTried() const {
        std::string s(idName(pending.id));
        if (pending.request) {
            s += " command " + std::to_string(pending.request->fullCommand().value_or(pending.request->command)) +
                 " to address " + hex(pending.request->address.bytes());
        }
        s += " over " + std::string(comm::describe(o.protocol)) + " to " + o.host + ":" + std::to_string(o.port) +
             ": no matching reply after " + std::to_string(pending.attempts) + " attempt(s) of " +
             std::to_string(o.replyTimeout.count()) + " ms (sequence number " + std::to_string(pending.sequence) + ")";
        return s;
    }

    bool sendRaw(std::span<const uint8_t> bytes) {
        std::error_code ec;
        if (o.protocol == Protocol::Udp) {
            if (o.capture) o.capture->udp(localCap, Capture::endpoint(server.address(), server.port()), bytes);
            udpSocket.send_to(asio::buffer(bytes.data(), bytes.size()), server, 0, ec);
        } else {
            if (o.capture) o.capture->tcp(localCap, remoteCap, bytes);
            asio::write(tcpSocket, asio::buffer(bytes.data(), bytes.size()), ec);
        }
        if (ec && pending.active) {
            lost = o.protocol == Protocol::Tcp;
            finish(
                TransportError{lost ? TransportErrorCode::ConnectionLost : TransportErrorCode::IoError, ec.message()});
            return false;
        }
        return true;
    }

    void finish(Result<Received, TransportError> r) {
        pending.active = false;
        replyTimer.cancel();
        result.emplace(std::move(r));
    }

    void receiveUdp() {
        udpSocket.async_receive_from(asio::buffer(rx), from, [this](std::error_code ec, size_t n) {
            if (ec == asio::error::operation_aborted || !running) return;
            if (!ec && n <= kMaxMessageSize && from.address() == server.address()) {
                if (o.capture) o.capture->udp(Capture::endpoint(from.address(), from.port()), localCap, {rx.data(), n});
                // Servers may answer the initiate from another port and go on there.
                const bool initiating = pending.active && pending.id == MessageId::SessionInitiate;
                if (from.port() == server.port() || initiating) onMessage({rx.data(), n}, from.port());
            }
            receiveUdp();
        });
    }

    void receiveTcp() {
        auto space = framer.writable();
        tcpSocket.async_read_some(
            asio::buffer(space.data(), space.size()), [this, space](std::error_code ec, size_t n) {
                if (ec == asio::error::operation_aborted || !running) return;
                if (ec) {
                    lost = true;
                    if (pending.active) finish(TransportError{TransportErrorCode::ConnectionLost, ec.message()});
                    return;
                }
                if (o.capture) o.capture->tcp(remoteCap, localCap, space.first(n));
                framer.commit(n);
                for (;;) {
                    auto next = framer.next();
                    if (next.status == StreamFramer::Status::NeedMore) break;
                    if (next.status == StreamFramer::Status::Fatal) {
                        lost = true;
                        std::error_code ignored;
                        tcpSocket.close(ignored);
                        if (pending.active)
                            finish(TransportError{TransportErrorCode::ConnectionLost,
                                                  "unframeable stream: " + std::string(hartip::describe(next.error))});
                        return;
                    }
                    onMessage(next.message, 0);
                }
                receiveTcp();
            });
    }

    void onMessage(std::span<const uint8_t> message, uint16_t fromPort) {
        auto header = decodeHeader(message);
        if (!header || header->byteCount != message.size()) {
            ++staleDropped;
            return;
        }
        if (header->type == MessageType::Publish || header->type == MessageType::Request) return;
        if (!pending.active || header->sequence != pending.sequence || header->id != pending.id) {
            ++staleDropped;
            return;
        }
        if (header->type == MessageType::Error || header->type == MessageType::Nak) {
            const uint8_t code = header->bodySize() > 0 ? message[kHeaderSize] : header->status;
            return finish(TransportError{TransportErrorCode::ServerError,
                                         "error message in answer to the " + std::string(idName(pending.id)), code,
                                         pending.attempts});
        }
        Received r;
        r.header = *header;
        std::copy(message.begin(), message.end(), r.message.bytes.begin());
        r.message.size = message.size();
        if (pending.id == MessageId::TokenPassingPdu) {
            auto body = message.subspan(kHeaderSize);
            while (!body.empty() && body[0] == 0xFF) body = body.subspan(1);
            auto frame = decodeFrame(body, DecodeOptions{false});
            if (!frame || !isAnswerTo(frame->frame, *pending.request)) {
                ++mismatchedDropped;
                return;
            }
            r.frame = frame->frame;
        }
        if (pending.id == MessageId::SessionInitiate && o.protocol == Protocol::Udp && fromPort != 0)
            server.port(fromPort);
        finish(std::move(r));
    }

    // Sends a keep-alive whenever the session has been idle for the fraction of its timer.
    void keepAlives() {
        if (grantedMs == 0 || o.keepAliveFraction <= 0) return;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(grantedMs) * o.keepAliveFraction);
        std::unique_lock lock(keeperMutex);
        while (!stopping) {
            Clock::time_point due;
            {
                std::lock_guard call(callMutex);
                due = lastExchange + period;
                if (Clock::now() >= due && running && !lost) {
                    ++keepAlivesSent;
                    (void)exchangeLocked(MessageId::KeepAlive, {}, std::nullopt);
                    due = lastExchange + period;
                }
            }
            keeperWake.wait_until(lock, due, [this] { return stopping; });
        }
    }

    std::string describe() const {
        return "HART-IP " + std::string(comm::describe(o.protocol)) + " " + o.host + ":" + std::to_string(o.port);
    }

    void shutdown() {
        {
            std::lock_guard lock(keeperMutex);
            stopping = true;
        }
        keeperWake.notify_all();
        if (keeper.joinable()) keeper.join();
        std::lock_guard call(callMutex);
        running = false;
        std::error_code ec;
        replyTimer.cancel();
        udpSocket.close(ec);
        tcpSocket.close(ec);
        io.restart();
        io.poll();  // the aborted operations complete here
    }

    struct Pending {
        Message message;
        MessageId id = MessageId::KeepAlive;
        std::optional<Frame> request;
        uint16_t sequence = 0;
        unsigned attempts = 0;
        unsigned maxAttempts = 1;
        bool active = false;
    };

    ClientOptions o;
    asio::io_context io;
    std::thread keeper;
    udp::socket udpSocket;
    tcp::socket tcpSocket;
    udp::endpoint server;
    udp::endpoint from;
    Capture::Endpoint localCap, remoteCap;
    std::array<uint8_t, kMaxMessageSize + 1> rx{};
    StreamFramer framer;
    asio::steady_timer replyTimer;

    // Event-loop state.
    Pending pending;
    uint16_t nextSeq;

    // Set before open() returns.
    uint32_t grantedMs = 0;
    uint8_t initiateStatus = 0;
    uint16_t localPort = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};
    bool closed = false;

    std::atomic<unsigned> retransmissions{0}, staleDropped{0}, mismatchedDropped{0}, keepAlivesSent{0};

    Clock::time_point lastExchange = Clock::now();
    std::mutex callMutex;  // held by whoever runs the event loop
    std::optional<Result<Received, TransportError>> result;
    std::mutex keeperMutex;
    std::condition_variable keeperWake;
    bool stopping = false;
};

HartIpClient::HartIpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HartIpClient::~HartIpClient() { close(); }

Result<std::unique_ptr<HartIpClient>, TransportError> HartIpClient::open(ClientOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    Impl& c = *impl;
    const std::string where = c.o.host + ":" + std::to_string(c.o.port);
    std::error_code ec;
    asio::ip::address address = asio::ip::make_address(c.o.host, ec);
    if (ec) {
        udp::resolver resolver(c.io);
        auto found = resolver.resolve(c.o.host, std::to_string(c.o.port), ec);
        if (ec || found.empty()) return TransportError{TransportErrorCode::ConnectFailed, "cannot resolve " + c.o.host};
        address = found.begin()->endpoint().address();
    }
    c.server = udp::endpoint(address, c.o.port);
    c.remoteCap = Capture::endpoint(address, c.o.port);
    const asio::ip::address local = address.is_loopback()
                                        ? address
                                        : (address.is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                                           : asio::ip::address(asio::ip::address_v6::any()));
    if (c.o.protocol == Protocol::Udp) {
        c.udpSocket.open(address.is_v4() ? udp::v4() : udp::v6(), ec);
        if (!ec) c.udpSocket.bind(udp::endpoint(local, 0), ec);
        if (ec) return TransportError{TransportErrorCode::IoError, "UDP socket: " + ec.message()};
        c.localPort = c.udpSocket.local_endpoint().port();
        c.localCap = Capture::endpoint(local, c.localPort);
    } else {
        // Connect with a deadline.
        bool timedOut = false, connectDone = false, timerDone = false;
        std::error_code connectError;
        asio::steady_timer deadline(c.io, c.o.connectTimeout);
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
        if (timedOut || connectError)
            return TransportError{
                TransportErrorCode::ConnectFailed,
                "TCP " + where + ": " + (timedOut ? "no connection in time" : connectError.message())};
        c.tcpSocket.set_option(tcp::no_delay(true), ec);
        auto localEp = c.tcpSocket.local_endpoint(ec);
        c.localPort = localEp.port();
        c.localCap = Capture::endpoint(localEp.address(), c.localPort);
    }
    c.running = true;
    if (c.o.protocol == Protocol::Udp)
        c.receiveUdp();
    else
        c.receiveTcp();

    const uint32_t t = c.o.inactivityMs;
    const std::array<uint8_t, kInitiateBodySize> body{1, uint8_t(t >> 24), uint8_t(t >> 16), uint8_t(t >> 8),
                                                      uint8_t(t)};
    auto r = c.exchange(MessageId::SessionInitiate, body, std::nullopt);
    if (!r) return r.error();
    const Header& h = r->header;
    c.initiateStatus = h.status;
    if (h.status != uint8_t(SessionStatus::Opened) && h.status != uint8_t(SessionStatus::TimerSetToDefault))
        return TransportError{
            TransportErrorCode::SessionRefused,
            where + ": status " + std::to_string(h.status) + " (" + std::string(describeStatus(h.status)) + ")",
            h.status, 1};
    c.grantedMs = t;
    if (h.bodySize() == kInitiateBodySize) {
        auto granted = comm::readUnsigned(r->message.span(), kHeaderSize + 1, 4);
        if (granted) c.grantedMs = *granted;
    }
    c.keeper = std::thread([&c] { c.keepAlives(); });
    return std::unique_ptr<HartIpClient>(new HartIpClient(std::move(impl)));
}

Transaction HartIpClient::transact(const Frame& request) {
    return followUp(request, impl_->o.followUps, [this](const Frame& f) { return transactOnce(f); });
}

Transaction HartIpClient::transactOnce(const Frame& request) {
    auto r = impl_->exchange(MessageId::TokenPassingPdu, {}, request);
    if (!r) return r.error();
    return r->frame;
}

Result<Header, TransportError> HartIpClient::keepAlive() {
    auto r = impl_->exchange(MessageId::KeepAlive, {}, std::nullopt);
    if (!r) return r.error();
    return r->header;
}

void HartIpClient::close() {
    if (!impl_ || impl_->closed) return;
    impl_->closed = true;
    if (impl_->running && !impl_->lost) (void)impl_->exchange(MessageId::SessionClose, {}, std::nullopt);
    impl_->shutdown();
    impl_->running = false;
}

uint32_t HartIpClient::inactivityMs() const { return impl_->grantedMs; }
uint8_t HartIpClient::initiateStatus() const { return impl_->initiateStatus; }
uint16_t HartIpClient::localPort() const { return impl_->localPort; }
std::string HartIpClient::describe() const { return impl_->describe(); }

HartIpClient::Stats HartIpClient::stats() const {
    return Stats{impl_->retransmissions.load(), impl_->staleDropped.load(), impl_->mismatchedDropped.load(),
                 impl_->keepAlivesSent.load()};
}

}  // namespace kvx::comm::hartip
