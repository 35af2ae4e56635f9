// The tests' child process fixture: where a child's streams go, bounded waits on a child that says
// nothing, and no child left behind by a test that ends early.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/ChildProcess.h"

namespace kvx::test {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, StreamsGoWhereTheyAreSent) {
    ChildProcess child({.args = {"/bin/sh", "-c", "read line; echo \"$line $WHO\"; echo said >&2; exit 5"},
                        .env = {{"WHO", "child"}},
                        .in = Stream::Pipe(),
                        .out = Stream::Pipe(),
                        .err = Stream::Output()});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.write("hello\n"));
    child.closeInput();
    EXPECT_EQ(child.readLine(10s), "hello child");
    EXPECT_EQ(child.readToEnd(10s), "said\n");
    EXPECT_EQ(child.exitOrKill(10s), 5);
}

TEST(ChildProcess, WaitsOnASilentChildEndAtTheirBound) {
    ChildProcess child({.args = {"/bin/sleep", "60"}, .out = Stream::Pipe()});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(50ms), std::nullopt);
    EXPECT_EQ(child.readUntil("never", 50ms), "");
    EXPECT_EQ(child.exitWithin(50ms), std::nullopt);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.stop(SIGTERM, 10s), 128 + SIGTERM);
}

TEST(ChildProcess, AChildStillRunningWhenItsObjectGoesIsKilledAndReaped) {
    pid_t pid = -1;
    {
        ChildProcess child({.args = {"/bin/sleep", "60"}});
        ASSERT_TRUE(child.started());
        pid = child.pid();
    }
    // Reaped: no child of that number is left to wait for.
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AProgramThatCannotRunEndsWith127) {
    ChildProcess child({.args = {"/nonexistent/program"}});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.exitOrKill(10s), 127);
}

}  // namespace
}  // namespace kvx::test
