// Waiting for a child process of a test, always bounded.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

namespace kvx::test {

// The exit status of child `pid` once it ended within `timeout` (128 + the signal that ended it),
// else nullopt; a child still running is left running.
inline std::optional<int> ExitWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The same, but a child still running after `timeout` is killed and -1 returned.
inline int ExitOrKill(pid_t pid, std::chrono::milliseconds timeout) {
    if (auto status = ExitWithin(pid, timeout)) return *status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace kvx::test
