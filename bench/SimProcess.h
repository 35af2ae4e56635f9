// ddsim as a child process for the benchmarks: started with the given arguments on an ephemeral
// loopback port, its listen line read (port, and the pseudo-terminal with --serial pty), stopped
// with SIGTERM at the end.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kvx::bench {

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {KVX_DDSIM, "--listen", "127.0.0.1:0"});
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KVX_DDSIM, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        // The listen line, within ten seconds.
        for (pollfd p{out[0], POLLIN, 0}; line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0;) {
            char c;
            if (::read(out[0], &c, 1) != 1) break;
            line += c;
        }
        ::close(out[0]);
        const auto at = line.find("127.0.0.1:");
        if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(line.substr(at + 10)));
        const auto serial = line.find("serial line ");
        if (serial != std::string::npos) pty = line.substr(serial + 12, line.find(';', serial) - serial - 12);
    }
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    uint16_t port = 0;
    std::string pty;

private:
    pid_t pid_ = -1;
};

}  // namespace kvx::bench
