// The event streams' thread: each event of the monitor written to every open stream, a comment line
// to a stream that heard nothing for a while, and a stream that does not read or has closed given up.
#include "web/EventStreams.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <tuple>

namespace kvx::web {

namespace {

using Clock = std::chrono::steady_clock;

// How long the thread waits for the monitor's next event before it looks at new and closed
// streams again; a stream that heard nothing for kIdle gets a comment line (so a closed page is
// noticed).
constexpr auto kTick = std::chrono::milliseconds(200);
constexpr auto kIdle = std::chrono::seconds(2);

}  // namespace

EventStreams::EventStreams(const CurrentDevice& device, size_t limit) : device_(device), limit_(limit) {
    thread_ = std::thread([this] { Loop(); });
}

EventStreams::~EventStreams() {
    Stop();
    thread_.join();
    for (int fd : added_) ::close(fd);
}

bool EventStreams::Reserve() {
    std::lock_guard lock(mutex_);
    if (stopping_ || open_ >= limit_) return false;
    ++open_;
    return true;
}

void EventStreams::Release() {
    std::lock_guard lock(mutex_);
    --open_;
}

void EventStreams::Add(int fd) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        ::close(fd);
        --open_;
        return;
    }
    added_.push_back(fd);
}

void EventStreams::Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
}

bool EventStreams::Send(Stream& s, const std::string& text) {
    char size[32];
    const int n = std::snprintf(size, sizeof size, "%zx\r\n", text.size());
    const std::string chunk = std::string(size, static_cast<size_t>(n)) + text + "\r\n";
    s.written = Clock::now();
    return ::send(s.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(chunk.size());
}

void EventStreams::Loop() {
    std::vector<Stream> streams;
    std::vector<pollfd> fds;
    uint64_t latest = 0;
    std::string text;
    std::shared_ptr<Monitor> following;
    for (;;) {
        std::shared_ptr<Monitor> monitor = device_.Get();
        if (monitor != following) {
            // Another device: its events from its first, to every stream.
            following = monitor;
            latest = 0;
            for (Stream& s : streams) s.seen = 0;
        }
        uint64_t sequence = latest;
        std::string event;
        if (monitor)
            std::tie(sequence, event) = monitor->Next(latest, kTick);
        else
            std::this_thread::sleep_for(kTick);  // no device open yet
        const bool replaced = monitor && sequence == 0 && device_.Get() != monitor;
        {
            std::lock_guard lock(mutex_);
            if (monitor && sequence == 0 && !replaced) stopping_ = true;
            if (stopping_) break;
            for (int fd : added_) streams.push_back({fd, 0, Clock::now()});
            added_.clear();
        }
        if (replaced) continue;
        if (sequence != latest) {
            latest = sequence;
            text = "data: " + event + "\n\n";
        }
        // A client that closed (or sends anything: a stream takes nothing) is given up.
        fds.clear();
        for (const Stream& s : streams) fds.push_back({s.fd, POLLIN | POLLRDHUP, 0});
        if (!fds.empty()) ::poll(fds.data(), fds.size(), 0);
        size_t kept = 0;
        const auto now = Clock::now();
        for (size_t i = 0; i < streams.size(); ++i) {
            Stream& s = streams[i];
            bool ok = fds[i].revents == 0;
            if (ok && s.seen != latest) {
                ok = Send(s, text);
                s.seen = latest;
            } else if (ok && now - s.written >= kIdle) {
                ok = Send(s, ": idle\n\n");
            }
            if (ok)
                streams[kept++] = s;
            else
                ::close(s.fd);
        }
        const size_t gone = streams.size() - kept;
        streams.resize(kept);
        if (gone > 0) {
            std::lock_guard lock(mutex_);
            open_ -= gone;
        }
    }
    // The end of each stream, then the connection.
    for (Stream& s : streams) {
        [[maybe_unused]] const ssize_t n = ::send(s.fd, "0\r\n\r\n", 5, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(s.fd);
    }
}

}  // namespace kvx::web
