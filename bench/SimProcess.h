// ddsim as a child process for the benchmarks, on the tests' child process fixture: started with the
// given arguments on an ephemeral loopback port, its listen line read (port, and the pseudo-terminal
// with --serial pty), stopped with SIGTERM at the end (killed if it has not ended in ten seconds).
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace kvx::bench {

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {KVX_DDSIM, "--listen", "127.0.0.1:0"});
        child_ = test::ChildProcess({.args = std::move(args), .out = test::Stream::Pipe()});
        // The listen line, within ten seconds.
        const std::string line = child_.readLine(std::chrono::seconds(10)).value_or("");
        const auto at = line.find("127.0.0.1:");
        if (at != std::string::npos) port = static_cast<uint16_t>(std::stoi(line.substr(at + 10)));
        const auto serial = line.find("serial line ");
        if (serial != std::string::npos) pty = line.substr(serial + 12, line.find(';', serial) - serial - 12);
    }
    ~SimProcess() { child_.stop(SIGTERM, std::chrono::seconds(10)); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    uint16_t port = 0;
    std::string pty;

private:
    test::ChildProcess child_;
};

}  // namespace kvx::bench
