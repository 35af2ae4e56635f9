// ddhost serve as a real process for tests and benchmarks, on the common child process fixture:
// started on a free port of 127.0.0.1, its address and token read from its first line (bounded),
// stopped by a signal.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace kvx::web::test {

class ServeProcess {
public:
    // Starts `ddhost serve --listen 127.0.0.1:0 ARGS...` and waits for the line with its address.
    ServeProcess(const std::string& ddhost, std::vector<std::string> args) {
        args.insert(args.begin(), {ddhost, "serve", "--listen", "127.0.0.1:0"});
        child_ = kvx::test::ChildProcess(
            {.args = std::move(args), .out = kvx::test::Stream::Pipe(), .err = kvx::test::Stream::Null()});
        // Loading the component and computing every item takes a while under the sanitizers.
        if (auto line = child_.readLine(std::chrono::seconds(60))) {
            const auto at = line->find("http://127.0.0.1:");
            const auto token = line->find("token=");
            if (at != std::string::npos && token != std::string::npos) {
                port = std::stoi(line->substr(at + 17));
                this->token = line->substr(token + 6);
            }
        }
    }

    bool started() const { return port != 0; }
    // Sends `signal` and waits (bounded) for the exit status; -1 if it did not end in time.
    int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return child_.stop(signal, timeout);
    }

    int port = 0;
    std::string token;

private:
    kvx::test::ChildProcess child_;
};

}  // namespace kvx::web::test
