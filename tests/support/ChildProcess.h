// A program run as a child process by a test or benchmark: its standard streams where the caller
// puts them (inherited, /dev/null, a pipe, a file or a descriptor), its output read by line or until
// a text shows with a bound on every wait, and killed and reaped when the object goes, so that a test
// that fails half-way leaves no process behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kvx::test {

// Where one standard stream of a child goes.
struct Stream {
    enum class Kind { Inherit, Null, Pipe, File, Fd, Output };
    Kind kind = Kind::Inherit;
    std::filesystem::path path;  // File: created or emptied for output, read for input
    int fd = -1;                 // Fd: the caller's descriptor, left open for the caller

    static Stream Inherit() { return {}; }
    static Stream Null() { return {Kind::Null, {}, -1}; }
    static Stream Pipe() { return {Kind::Pipe, {}, -1}; }
    static Stream File(std::filesystem::path p) { return {Kind::File, std::move(p), -1}; }
    static Stream Fd(int fd) { return {Kind::Fd, {}, fd}; }
    // Standard error only: wherever standard output goes, interleaved with it.
    static Stream Output() { return {Kind::Output, {}, -1}; }
};

struct ChildOptions {
    std::vector<std::string> args;                           // the program's path first
    std::vector<std::pair<std::string, std::string>> env{};  // set (or replaced) in the child's environment
    Stream in{}, out{}, err{};
};

// The status a shell would show for a wait status: the exit status, or 128 + the ending signal.
inline int ShellStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// The wait status of child `pid` once it ended within `timeout`, else nullopt (it is left running).
inline std::optional<int> WaitWithin(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts the program; started() says whether the fork worked (a program that cannot be run
    // ends with 127, a file that cannot be opened with 126).
    explicit ChildProcess(ChildOptions options) {
        if (options.args.empty()) return;
        int child[3] = {-1, -1, -1};
        bool own[3] = {false, false, false};
        const Stream* streams[3] = {&options.in, &options.out, &options.err};
        bool ready = true;
        for (int i = 0; i < 3; ++i) ready = ready && Open(*streams[i], i, child[i], own[i]);
        std::vector<char*> argv;
        for (auto& a : options.args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = Environment(options.env);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (ready) pid_ = ::fork();
        if (pid_ == 0) {
            for (int i = 0; i < 3; ++i) {
                if (streams[i]->kind == Stream::Kind::Inherit) continue;
                if (streams[i]->kind == Stream::Kind::Output) child[i] = 1;
                if (child[i] < 0 || ::dup2(child[i], i) < 0) ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        for (int i = 0; i < 3; ++i)
            if (own[i] && child[i] >= 0) ::close(child[i]);
        if (pid_ < 0) Close();
    }
    ~ChildProcess() {
        Kill();
        Close();
    }
    ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        if (this != &other) {
            Kill();
            Close();
            pid_ = std::exchange(other.pid_, -1);
            status_ = std::exchange(other.status_, std::nullopt);
            for (int i = 0; i < 3; ++i) pipe_[i] = std::exchange(other.pipe_[i], -1);
            buffer_ = std::move(other.buffer_);
        }
        return *this;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }
    // Whether the child ended by a signal rather than by exiting.
    bool signalled() const { return status_ && WIFSIGNALED(*status_); }

    // Sends `signal` to a child not yet reaped.
    void signal(int signal) const {
        if (running()) ::kill(pid_, signal);
    }
    // The child's status once it ended within `timeout` (128 + the signal that ended it), else
    // nullopt and the child left running.
    std::optional<int> exitWithin(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return std::nullopt;
        if (!status_) status_ = WaitWithin(pid_, timeout);
        return status_ ? std::optional<int>(ShellStatus(*status_)) : std::nullopt;
    }
    // The same, but a child still running after `timeout` is killed and -1 returned.
    int exitOrKill(std::chrono::milliseconds timeout) {
        if (auto status = exitWithin(timeout)) return *status;
        Kill();
        return -1;
    }
    // Sends `signal` and waits (bounded) for the status; -1 if the child did not end in time (it is
    // left running).
    int stop(int signal, std::chrono::milliseconds timeout) {
        this->signal(signal);
        return exitWithin(timeout).value_or(-1);
    }

    // Writes to the child's standard input (a pipe); false when it cannot.
    bool write(std::string_view text) const {
        return pipe_[0] >= 0 && ::write(pipe_[0], text.data(), text.size()) == ssize_t(text.size());
    }
    // Closes the child's standard input: it reads the end of its input.
    void closeInput() {
        if (pipe_[0] >= 0) ::close(std::exchange(pipe_[0], -1));
    }
    // The next line of standard output (a pipe) within `timeout`, without its newline; nullopt on
    // timeout or end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            if (!ReadMore(deadline)) return std::nullopt;
        }
    }
    // Standard output (a pipe) read until it holds `text`, it ends or `timeout` passes: all read so
    // far and not taken by readLine (it keeps accumulating across calls).
    const std::string& readUntil(std::string_view text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buffer_.find(text) == std::string::npos && ReadMore(deadline)) {
        }
        return buffer_;
    }
    // Standard output (a pipe) read to its end or until `timeout` passes: all read and not taken by
    // readLine.
    const std::string& readToEnd(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ReadMore(deadline)) {
        }
        return buffer_;
    }
    // What standard error (a pipe) holds now: read until it stays quiet for `quiet`.
    std::string readErrors(std::chrono::milliseconds quiet = std::chrono::milliseconds(100)) {
        std::string text;
        char buf[4096];
        pollfd p{pipe_[2], POLLIN, 0};
        while (pipe_[2] >= 0 && ::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
            const ssize_t n = ::read(pipe_[2], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        return text;
    }

private:
    // The descriptor the child gets for stream `which` of `s`; the parent keeps its end of a pipe.
    bool Open(const Stream& s, int which, int& child, bool& own) {
        own = true;
        switch (s.kind) {
        case Stream::Kind::Inherit:
        case Stream::Kind::Output: own = false; return true;
        case Stream::Kind::Null: child = ::open("/dev/null", O_RDWR | O_CLOEXEC); return true;
        case Stream::Kind::File:
            child = which == 0 ? ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC)
                               : ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            return true;
        case Stream::Kind::Fd:
            own = false;
            child = s.fd;
            return true;
        case Stream::Kind::Pipe: {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return false;
            child = ends[which == 0 ? 0 : 1];
            pipe_[which] = ends[which == 0 ? 1 : 0];
            return true;
        }
        }
        return false;
    }
    // The parent's environment with `set` in place of the same names.
    static std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            bool replaced = false;
            for (const auto& [name, value] : set)
                replaced =
                    replaced || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
            if (!replaced) env.emplace_back(entry);
        }
        for (const auto& [name, value] : set) env.push_back(name + "=" + value);
        return env;
    }
    // Adds to the buffer what standard output gives before `deadline`; false on timeout or its end.
    bool ReadMore(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (pipe_[1] < 0 || left.count() <= 0) return false;
        pollfd p{pipe_[1], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(pipe_[1], buf, sizeof buf);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
    }
    // Kills and reaps a child still running (SIGKILL cannot be caught: the wait ends).
    void Kill() {
        if (!running()) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
    }
    void Close() {
        for (int& fd : pipe_)
            if (fd >= 0) ::close(std::exchange(fd, -1));
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    int pipe_[3] = {-1, -1, -1};  // the parent's ends: the child's input, output, errors
    std::string buffer_;          // standard output read and not yet taken as a line
};

}  // namespace kvx::test
