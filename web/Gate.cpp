// The explorer's connections: the accepting thread that waits for whole request heads, the
// per-address limits, the workers that serve whole requests, and the connections as httplib sees them.
#include "web/Gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvx::web {

using Clock = std::chrono::steady_clock;

struct Gate::Connection {
    int fd = -1;
    std::string peer;             // the client's address
    Clock::time_point since;      // accepted, or its last answer written
    Clock::time_point firstByte;  // of the head being gathered
    std::string buffer;           // read, not yet consumed
    size_t consumed = 0;          // of buffer
    size_t requests = 0;
    // The request being served.
    Clock::time_point deadline;  // for its body
    size_t budget = 0;           // the bytes it may take, head and body
    size_t taken = 0;            // the bytes it took
    bool tooLarge = false;
    bool closeAfter = false;
    bool detached = false;

    size_t available() const { return buffer.size() - consumed; }
    // Whether a whole head is in the buffer; its length in `length`.
    bool HasHead(size_t& length) const {
        const size_t end = buffer.find("\r\n\r\n", consumed);
        if (end == std::string::npos) return false;
        length = end + 4 - consumed;
        return true;
    }
    void Compact() {
        if (consumed == 0) return;
        buffer.erase(0, consumed);
        consumed = 0;
    }
};

namespace {

thread_local Gate::Connection* current = nullptr;

int Millis(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60 * 1000));
}

std::string PeerOf(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
    return text;
}

// A short refusal written without waiting (what does not fit the socket's buffer is dropped).
void Refuse(int fd, int status, const char* reason, const std::string& why) {
    const std::string body = "{\"error\": \"" + why + "\"}";
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: "
                             "close\r\n\r\n" +
                             body;
    [[maybe_unused]] const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A connection as httplib reads and writes it: what the gate read first, then the socket, within
// the request's deadline and budget; each write within the write timeout.
class GateStream final : public httplib::Stream {
public:
    GateStream(Gate::Connection& c, std::chrono::milliseconds write) : c_(c), write_(write) {}

    bool is_readable() const override {
        if (c_.available() > 0) return true;
        pollfd p{c_.fd, POLLIN, 0};
        return ::poll(&p, 1, Millis(c_.deadline - Clock::now())) > 0;
    }
    bool is_writable() const override {
        pollfd p{c_.fd, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(write_.count())) > 0 && (p.revents & POLLOUT) != 0;
    }
    ssize_t read(char* ptr, size_t size) override {
        if (c_.available() == 0 && !Fill()) {
            c_.closeAfter = true;
            return -1;
        }
        const size_t n = std::min(size, c_.available());
        if (c_.taken + n > c_.budget) {
            c_.tooLarge = c_.closeAfter = true;
            return -1;
        }
        std::memcpy(ptr, c_.buffer.data() + c_.consumed, n);
        c_.consumed += n;
        c_.taken += n;
        if (c_.consumed == c_.buffer.size()) c_.buffer.clear(), c_.consumed = 0;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { Name(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Name(::getsockname, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    // Reads more from the socket: never past the request's budget, never after its deadline.
    bool Fill() {
        if (c_.taken >= c_.budget) {
            c_.tooLarge = true;
            return false;
        }
        const size_t want = std::min<size_t>(16 * 1024, c_.budget - c_.taken);
        pollfd p{c_.fd, POLLIN, 0};
        if (::poll(&p, 1, Millis(c_.deadline - Clock::now())) <= 0) return false;
        char block[16 * 1024];
        const ssize_t n = ::recv(c_.fd, block, want, 0);
        if (n <= 0) return false;
        c_.Compact();
        c_.buffer.append(block, static_cast<size_t>(n));
        return true;
    }
    template <class Get>
    void Name(Get get, std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        port = 0;
        if (get(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
        ip = PeerOf(addr);
        port = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                                : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    }

    Gate::Connection& c_;
    std::chrono::milliseconds write_;
};

}  // namespace

Gate::Gate(HttpServer& http, GateLimits limits, std::function<void(int)> streamed)
    : http_(http), limits_(limits), streamed_(std::move(streamed)) {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Gate::~Gate() {
    Stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    if (wake_ >= 0) ::close(wake_);
}

bool Gate::BodyTooLarge() { return current != nullptr && current->tooLarge; }

void Gate::CloseAfter() {
    if (current != nullptr) current->closeAfter = true;
}

bool Gate::Detach() {
    if (current == nullptr) return false;
    current->detached = true;
    return true;
}

void Gate::Stop() {
    stopping_ = true;
    Wake();
    readyChanged_.notify_all();
}

void Gate::Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) [[maybe_unused]]
        const ssize_t n = ::write(wake_, &one, sizeof one);
}

bool Gate::Run(int listener) {
    if (listener < 0 || wake_ < 0) return false;
    // Accepted at once (not when the first data comes), without blocking, from a longer queue.
    const int off = 0;
    ::setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &off, sizeof off);
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    ::listen(listener, 128);
    for (size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { Work(); });
    bool ok = true;
    std::vector<pollfd> fds;
    std::vector<int> order;  // the connection of each pollfd after the first two
    while (!stopping_) {
        // Connections the workers answered wait for their next request here again.
        {
            std::lock_guard lock(mutex_);
            for (auto& c : back_) {
                const int fd = c->fd;
                waiting_[fd] = std::move(c);
            }
            back_.clear();
        }
        // Heads complete (also what a client sent ahead) go to the workers; past their time, out.
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            Connection& c = *it->second;
            size_t head = 0;
            if (c.HasHead(head)) {
                c.budget = head + limits_.bodyLimit + limits_.bodyLimit / 16;  // chunk framing
                Ready(std::move(it->second));
                it = waiting_.erase(it);
                continue;
            }
            const auto due = c.available() == 0 ? c.since + limits_.idle : c.firstByte + limits_.head;
            if (now >= due) {
                if (c.available() > 0) Refuse(c.fd, 408, "Request Timeout", "the request did not come in time");
                Close(std::move(it->second));
                it = waiting_.erase(it);
                continue;
            }
            next = std::min(next, due);
            ++it;
        }
        fds.clear();
        order.clear();
        fds.push_back({listener, POLLIN, 0});
        fds.push_back({wake_, POLLIN, 0});
        for (const auto& [fd, c] : waiting_) {
            fds.push_back({fd, POLLIN, 0});
            order.push_back(fd);
        }
        const int n = ::poll(fds.data(), fds.size(), Millis(next - Clock::now()) + 1);
        if (n < 0 && errno != EINTR) {
            ok = false;
            break;
        }
        if (n <= 0) continue;
        if (fds[1].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto it = waiting_.find(order[i - 2]);
            Connection& c = *it->second;
            char block[4096];
            const size_t room = limits_.headLimit > c.available() ? limits_.headLimit - c.available() : 0;
            const ssize_t got = room == 0 ? 0 : ::recv(c.fd, block, std::min(room, sizeof block), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                if (room == 0) Refuse(c.fd, 431, "Request Header Fields Too Large", "the request head is too long");
                Close(std::move(it->second));
                waiting_.erase(it);
                continue;
            }
            if (c.available() == 0) c.firstByte = Clock::now();
            c.Compact();
            c.buffer.append(block, static_cast<size_t>(got));
            if (c.available() >= limits_.headLimit && c.buffer.find("\r\n\r\n") == std::string::npos) {
                Refuse(c.fd, 431, "Request Header Fields Too Large", "the request head is too long");
                Close(std::move(it->second));
                waiting_.erase(it);
            }
        }
        if (fds[0].revents & POLLIN) Accept(listener);
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            ok = stopping_;
            break;
        }
    }
    ::close(listener);
    stopping_ = true;
    readyChanged_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    for (auto& [fd, c] : waiting_) Close(std::move(c));
    waiting_.clear();
    std::lock_guard lock(mutex_);
    for (auto& c : back_) ::close(c->fd);
    back_.clear();
    return ok;
}

void Gate::Accept(int listener) {
    // A few at a time: the connections already open are served between.
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the connection that waited longest for a request makes room.
            if (errno == EMFILE || errno == ENFILE) GiveUpOldest("");
            return;  // else none waiting (the listener does not block)
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = PeerOf(addr);
        c->since = Clock::now();
        bool room = true;
        {
            std::unique_lock lock(mutex_);
            const bool clientFull = perClient_[c->peer] >= limits_.perClient;
            const bool allFull = open_ >= limits_.connections;
            lock.unlock();
            if (clientFull) room = GiveUpOldest(c->peer);
            if (room && allFull) room = GiveUpOldest("");
        }
        if (!room) {
            Refuse(fd, 503, "Service Unavailable", "too many connections from this address are busy");
            ::close(fd);
            continue;
        }
        std::lock_guard lock(mutex_);
        ++perClient_[c->peer];
        ++open_;
        waiting_[fd] = std::move(c);
    }
}

bool Gate::GiveUpOldest(const std::string& peer) {
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if ((peer.empty() || it->second->peer == peer) &&
            (oldest == waiting_.end() || it->second->since < oldest->second->since))
            oldest = it;
    if (oldest == waiting_.end()) return false;
    Close(std::move(oldest->second));
    waiting_.erase(oldest);
    return true;
}

void Gate::Close(std::unique_ptr<Connection> c, bool closeSocket) {
    if (closeSocket) ::close(c->fd);
    std::lock_guard lock(mutex_);
    if (auto it = perClient_.find(c->peer); it != perClient_.end() && --it->second == 0) perClient_.erase(it);
    --open_;
}

void Gate::Ready(std::unique_ptr<Connection> c) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(c));
    }
    readyChanged_.notify_one();
}

void Gate::Work() {
    for (;;) {
        std::unique_ptr<Connection> c;
        {
            std::unique_lock lock(mutex_);
            readyChanged_.wait(lock, [&] { return !ready_.empty() || stopping_; });
            if (ready_.empty()) return;
            c = std::move(ready_.front());
            ready_.pop_front();
        }
        if (stopping_) {
            Close(std::move(c));
            continue;
        }
        Serve(std::move(c));
    }
}

// After an answer that left the body unread: the answer is sent whole (the connection closed for
// writing), then what the client still sends is taken and dropped, up to the request's budget and
// for a second at most, so that a client that sends its whole body before it reads can read the
// answer (a connection closed with data unread would be reset, and the answer lost with it).
void Gate::Linger(Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(1);
    char block[16 * 1024];
    c.taken += c.available();
    while (c.taken < c.budget) {
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, Millis(until - Clock::now())) <= 0) return;
        const ssize_t n = ::recv(c.fd, block, std::min(sizeof block, c.budget - c.taken), 0);
        if (n <= 0) return;
        c.taken += static_cast<size_t>(n);
    }
}

void Gate::Serve(std::unique_ptr<Connection> c) {
    c->deadline = Clock::now() + limits_.body;
    c->taken = 0;
    c->tooLarge = c->closeAfter = c->detached = false;
    const bool last = ++c->requests >= limits_.requestsPerConnection;
    GateStream stream(*c, limits_.write);
    bool closed = false;
    current = c.get();
    const bool ok = http_.Serve(stream, last, closed);
    current = nullptr;
    if (c->detached && streamed_) {
        const int fd = c->fd;
        Close(std::move(c), false);  // the stream's now: counted by the streams' own bound
        streamed_(fd);
        return;
    }
    if (c->closeAfter && !stopping_) Linger(*c);
    if (!ok || closed || last || c->closeAfter || stopping_) {
        Close(std::move(c));
        return;
    }
    c->since = c->firstByte = Clock::now();
    {
        std::lock_guard lock(mutex_);
        back_.push_back(std::move(c));
    }
    Wake();
}

}  // namespace kvx::web
