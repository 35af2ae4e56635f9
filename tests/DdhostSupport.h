// Running the built ddhost as a real process: its standard streams in files, the registry it uses
// named by $KVX_REGISTRY, and a bounded wait for it to end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

struct DdhostOutcome {
    int status = -1;  // the exit status, -1 when ddhost did not exit normally (or had to be stopped)
    std::string out;
    std::string err;
};

inline std::string FileContents(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs ddhost with `args` and standard input from /dev/null. Standard output goes to `out` (a
// file, or a device such as /dev/full) and standard error to `err`; what they hold afterwards is
// returned when they are regular files. A ddhost that has not ended after two minutes is stopped.
inline DdhostOutcome RunDdhost(const std::vector<std::string>& args, const std::filesystem::path& registry,
                               const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<char*> argv{const_cast<char*>(KVX_DDHOST)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("KVX_REGISTRY", registry.c_str(), 1);
        const int i = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) ::_exit(126);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(KVX_DDHOST, argv.data());
        ::_exit(127);
    }
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (pid > 0 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (pid > 0 && !ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);  // it ends now: SIGKILL cannot be caught
    }
    DdhostOutcome r;
    r.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::filesystem::is_regular_file(out)) r.out = FileContents(out);
    r.err = FileContents(err);
    if (!ended) r.err += "(stopped: ddhost did not end within two minutes)\n";
    return r;
}

// A test with a folder of its own (named after the test, removed afterwards) and ddhost run with the
// built component against live devices on the loopback.
class DdhostLiveFixture : public ::testing::Test {
protected:
    explicit DdhostLiveFixture(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("kvx-" + prefix_ + "-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::vector<std::string> WithComponent(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--component", KVX_COMPONENT_FILE});
        return args;
    }
    // ddhost with `args`; `tag` names the files of its output (for runs side by side).
    DdhostOutcome Run(const std::vector<std::string>& args, const std::string& tag = "") const {
        return RunDdhost(WithComponent(args), dir_ / "registry", dir_ / ("stdout" + tag + ".txt"),
                         dir_ / ("stderr" + tag + ".txt"));
    }
    static std::string Udp(uint16_t port) { return "hartip://127.0.0.1:" + std::to_string(port); }
    std::string File(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

}  // namespace kvx::test
