// ddhost serve as a real process for tests and benchmarks: started on a free port of 127.0.0.1,
// its address and token read from its first line (bounded), stopped by a signal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/ProcessSupport.h"

namespace kvx::web::test {

// The first line `fd` gives within `timeout`; nullopt on timeout or end of file.
inline std::optional<std::string> FirstLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        char c;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(fd, &c, 1) != 1)
            return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

class ServeProcess {
public:
    // Starts `ddhost serve --listen 127.0.0.1:0 ARGS...` and waits for the line with its address.
    ServeProcess(const std::string& ddhost, std::vector<std::string> args) {
        args.insert(args.begin(), {ddhost, "serve", "--listen", "127.0.0.1:0"});
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        // Loading the component and computing every item takes a while under the sanitizers.
        if (auto line = FirstLine(out_, std::chrono::seconds(60))) {
            const auto at = line->find("http://127.0.0.1:");
            const auto token = line->find("token=");
            if (at != std::string::npos && token != std::string::npos) {
                port = std::stoi(line->substr(at + 17));
                this->token = line->substr(token + 6);
            }
        }
    }
    ~ServeProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    bool started() const { return port != 0; }
    // Sends `signal` and waits (bounded) for the exit status; -1 if it did not end in time.
    int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        ::kill(pid_, signal);
        const auto status = kvx::test::ExitWithin(pid_, timeout);
        exited_ = status.has_value();
        return status.value_or(-1);
    }

    int port = 0;
    std::string token;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

}  // namespace kvx::web::test
