// ddsim as a real process for the tests, on the common child process fixture: started with its
// arguments, its listen line read (bounded), stopped by a signal; raw UDP datagrams for golden frames.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace kvx::sim::test {

using Bytes = std::vector<uint8_t>;

class Ddsim {
public:
    // Starts ddsim with `args` (plus --listen 127.0.0.1:0 unless given) and waits for its listen line.
    explicit Ddsim(std::vector<std::string> args, bool addListen = true) {
        if (addListen) {
            args.push_back("--listen");
            args.push_back("127.0.0.1:0");
        }
        args.insert(args.begin(), KVX_DDSIM);
        child_ = kvx::test::ChildProcess(
            {.args = std::move(args), .out = kvx::test::Stream::Pipe(), .err = kvx::test::Stream::Pipe()});
        if (auto line = child_.readLine(std::chrono::seconds(20))) {
            listenLine = *line;
            const auto at = line->find("127.0.0.1:");
            if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(line->substr(at + 10)));
            const auto serial = line->find("serial line ");
            if (serial != std::string::npos) pty = line->substr(serial + 12, line->find(';', serial) - serial - 12);
        }
    }

    bool started() const { return port != 0; }
    // Sends `signal` and waits (bounded) for the exit status; -1 if it did not end in time.
    int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return child_.stop(signal, timeout);
    }
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return child_.exitWithin(timeout).value_or(-1);
    }
    // What ddsim has written to standard error since the last call (all of it once it ended).
    std::string errors() { return child_.readErrors(); }

    uint16_t port = 0;
    std::string listenLine;
    std::string pty;

private:
    kvx::test::ChildProcess child_;
};

// Runs a program to its end (bounded), its output discarded; its exit status, or -1.
inline int RunProgram(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    kvx::test::ChildProcess child(
        {.args = std::move(args), .out = kvx::test::Stream::Null(), .err = kvx::test::Stream::Null()});
    return child.exitOrKill(timeout);
}

// A plain UDP socket talking to ddsim: datagrams in, datagrams out.
class Udp {
public:
    explicit Udp(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Udp() { ::close(fd_); }
    void send(const Bytes& b) { (void)::send(fd_, b.data(), b.size(), 0); }
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        Bytes b(2048);
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n < 0) return std::nullopt;
        b.resize(static_cast<size_t>(n));
        return b;
    }
    std::optional<Bytes> exchange(const Bytes& b) {
        send(b);
        return receive();
    }

private:
    int fd_ = -1;
};

}  // namespace kvx::sim::test
