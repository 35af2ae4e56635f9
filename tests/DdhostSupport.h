// Running the built ddhost as a real process on the common child process fixture: its standard
// streams in files, the registry it uses named by $KVX_REGISTRY, a bounded wait for it to end, and a
// test fixture with a folder of its own for ddhost against live devices.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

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

// How the built ddhost is started with `args` and the registry named by $KVX_REGISTRY, its standard
// streams where the caller says.
inline ChildOptions DdhostChild(std::vector<std::string> args, const std::filesystem::path& registry, Stream in,
                                Stream out, Stream err) {
    args.insert(args.begin(), KVX_DDHOST);
    return {.args = std::move(args),
            .env = {{"KVX_REGISTRY", registry.string()}},
            .in = std::move(in),
            .out = std::move(out),
            .err = std::move(err)};
}

// Runs ddhost with `args` and standard input from /dev/null. Standard output goes to `out` (a
// file, or a device such as /dev/full) and standard error to `err`; what they hold afterwards is
// returned when they are regular files. A ddhost that has not ended after two minutes is stopped.
inline DdhostOutcome RunDdhost(const std::vector<std::string>& args, const std::filesystem::path& registry,
                               const std::filesystem::path& out, const std::filesystem::path& err) {
    ChildProcess ddhost(DdhostChild(args, registry, Stream::Null(), Stream::File(out), Stream::File(err)));
    const auto status = ddhost.exitWithin(std::chrono::minutes(2));
    if (!status) ddhost.exitOrKill(std::chrono::milliseconds(0));
    DdhostOutcome r;
    r.status = status && !ddhost.signalled() ? *status : -1;
    if (std::filesystem::is_regular_file(out)) r.out = FileContents(out);
    r.err = FileContents(err);
    if (!status) r.err += "(stopped: ddhost did not end within two minutes)\n";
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
