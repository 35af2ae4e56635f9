// ddsim as a real process for the tests: started with its arguments, its listen line read (every
// wait bounded), stopped by a signal; raw UDP datagrams for golden frames.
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

#include "tests/ProcessSupport.h"

namespace kvx::sim::test {

using Bytes = std::vector<uint8_t>;

// Reads one line from `fd` within `timeout`; nullopt on timeout or end of file.
inline std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char c;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

class Ddsim {
public:
    // Starts ddsim with `args` (plus --listen 127.0.0.1:0 unless given) and waits for its listen line.
    explicit Ddsim(std::vector<std::string> args, bool addListen = true) {
        if (addListen) {
            args.push_back("--listen");
            args.push_back("127.0.0.1:0");
        }
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::vector<char*> argv{const_cast<char*>(KVX_DDSIM)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KVX_DDSIM, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (auto line = ReadLine(out_, std::chrono::seconds(20))) {
            listenLine = *line;
            const auto at = line->find("127.0.0.1:");
            if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(line->substr(at + 10)));
            const auto serial = line->find("serial line ");
            if (serial != std::string::npos) pty = line->substr(serial + 12, line->find(';', serial) - serial - 12);
        }
    }
    ~Ddsim() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    Ddsim(const Ddsim&) = delete;
    Ddsim& operator=(const Ddsim&) = delete;

    bool started() const { return port != 0; }
    // Sends `signal` and waits (bounded) for the exit status; -1 if it did not end in time.
    int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        ::kill(pid_, signal);
        return wait(timeout);
    }
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto status = kvx::test::ExitWithin(pid_, timeout);
        exited_ = status.has_value();
        return status.value_or(-1);
    }
    // What ddsim wrote to standard error (after it ended).
    std::string errors() {
        std::string text;
        char buf[4096];
        pollfd p{err_, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }

    uint16_t port = 0;
    std::string listenLine;
    std::string pty;

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
};

// Runs a program to its end (bounded); its exit status, or -1.
inline int RunProgram(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return kvx::test::ExitOrKill(pid, timeout);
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
