// Helpers of the socket tests: bounded waiting, raw sockets on 127.0.0.1, and scripted UDP and
// TCP peers that answer whatever a test tells them to.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "comm/HartIp.h"

namespace kvx::comm::test {

using Bytes = std::vector<uint8_t>;

// Polls `condition` until it holds or `limit` passes; returns whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

inline Bytes message(hartip::MessageType type, hartip::MessageId id, uint16_t seq, const Bytes& body = {},
                     uint8_t status = 0) {
    auto m = hartip::makeMessage(hartip::Header{1, type, id, status, seq, 0}, body);
    return Bytes(m.span().begin(), m.span().end());
}

inline Bytes pduMessage(hartip::MessageType type, uint16_t seq, const Frame& frame) {
    auto m = hartip::makePduMessage(hartip::Header{1, type, hartip::MessageId::TokenPassingPdu, 0, seq, 0}, frame);
    return Bytes(m->span().begin(), m->span().end());
}

// A UDP socket with receive deadlines, for playing a client or a server by hand.
class RawUdp {
public:
    RawUdp() : socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    uint16_t port() const { return socket_.local_endpoint().port(); }
    void sendTo(const Bytes& b, uint16_t port) {
        socket_.send_to(asio::buffer(b), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    // The next datagram, or nothing within `limit`.
    std::optional<Bytes> receive(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        std::array<uint8_t, 2048> buf{};
        std::optional<Bytes> out;
        socket_.async_receive_from(asio::buffer(buf), from_, [&](std::error_code ec, size_t n) {
            if (!ec) out = Bytes(buf.begin(), buf.begin() + n);
        });
        io_.restart();
        io_.run_for(limit);
        if (!out) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
        return out;
    }
    uint16_t lastSender() const { return from_.port(); }

private:
    asio::io_context io_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint from_;
};

// Answers each datagram with what the script returns (any number of datagrams).
class ScriptedUdpServer {
public:
    using Script = std::function<std::vector<Bytes>(const Bytes& request)>;
    explicit ScriptedUdpServer(Script script)
        : script_(std::move(script)), socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        receive();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedUdpServer() {
        asio::post(io_, [this] { socket_.close(); });
        thread_.join();
    }
    uint16_t port() const { return socket_.local_endpoint().port(); }

    // The usual answer to a session initiate, keep-alive or close: status 0, body echoed.
    static std::optional<Bytes> sessionAnswer(const Bytes& request) {
        auto h = hartip::decodeHeader(request);
        if (!h || h->id == hartip::MessageId::TokenPassingPdu) return std::nullopt;
        return message(hartip::MessageType::Response, h->id, h->sequence, Bytes(request.begin() + 8, request.end()));
    }

private:
    void receive() {
        socket_.async_receive_from(asio::buffer(buf_), from_, [this](std::error_code ec, size_t n) {
            if (ec) return;
            for (const Bytes& b : script_(Bytes(buf_.begin(), buf_.begin() + n))) {
                std::error_code ignored;
                socket_.send_to(asio::buffer(b), from_, 0, ignored);
            }
            receive();
        });
    }
    Script script_;
    asio::io_context io_;
    asio::ip::udp::socket socket_;
    asio::ip::udp::endpoint from_;
    std::array<uint8_t, 2048> buf_{};
    std::thread thread_;
};

// Accepts connections and answers each message with what the script returns, all of it in one
// write (so several messages reach the client together).
class ScriptedTcpServer {
public:
    using Script = std::function<std::vector<Bytes>(const Bytes& request)>;
    explicit ScriptedTcpServer(Script script)
        : script_(std::move(script)),
          acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
          peer_(io_) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ScriptedTcpServer() {
        asio::post(io_, [this] {
            std::error_code ignored;
            peer_.close(ignored);
            acceptor_.close(ignored);
        });
        thread_.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void accept() {
        acceptor_.async_accept(peer_, [this](std::error_code ec) {
            if (!ec) read();
        });
    }
    void read() {
        auto space = framer_.writable();
        peer_.async_read_some(asio::buffer(space.data(), space.size()), [this](std::error_code ec, size_t n) {
            if (ec) return;
            framer_.commit(n);
            Bytes out;
            for (auto next = framer_.next(); next.status == hartip::StreamFramer::Status::Message;
                 next = framer_.next())
                for (const Bytes& b : script_(Bytes(next.message.begin(), next.message.end())))
                    out.insert(out.end(), b.begin(), b.end());
            asio::write(peer_, asio::buffer(out), ec);
            if (!ec) read();
        });
    }
    Script script_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket peer_;
    hartip::StreamFramer framer_;
    std::thread thread_;
};

}  // namespace kvx::comm::test
