/*
 * Runs real programs (/bin/sh, /bin/sleep, /bin/true) through ChildProcess to check the separate
 * streams, the exit and signal statuses, the environment and working directory, the start errors
 * and the destructor's cleanup.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <cerrno>
#include <chrono>
#include <string>
#include "support/child_process.h"
#include "support/thrown.h"

using namespace std::chrono_literals;
using Support::ChildProcess;

TEST(ChildProcess, KeepsOutputErrorsAndExitStatusApart)
{
    // Standard input is /dev/null, so read gets end of file and $line is empty, which gives "[]".
    ChildProcess child("/bin/sh", {"-c", "echo out; echo err >&2; read line; echo \"[$line]\"; exit 3"});
    EXPECT_EQ(child.wait(), 3);
    EXPECT_EQ(child.output(), "out\n[]\n");
    EXPECT_EQ(child.errors(), "err\n");
    EXPECT_FALSE(child.running());
    // the status stays once reaped
    EXPECT_EQ(child.wait(0ms), 3);
}

TEST(ChildProcess, EnvironmentAndDirectoryAreTheOnesAsked)
{
    ChildProcess::Options options;
    options.environment = {"ZORVANE_CHILD_A=1", "PATH=/bin:/usr/bin"};
    options.unset = {"HOME"};
    options.directory = "/";
    // HOME is unset, so ${HOME:-none} prints "none". PATH is replaced, not extended.
    ChildProcess child("/bin/sh", {"-c", "echo \"$ZORVANE_CHILD_A-${HOME:-none}-$PATH-$(pwd)\""}, options);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.output(), "1-none-/bin:/usr/bin-/\n");
}

TEST(ChildProcess, SignalsEndItWithTheirNumber)
{
    ChildProcess sleeper("/bin/sleep", {"30"});
    EXPECT_TRUE(sleeper.running());
    // wait() gives up after 50 ms and returns nothing while sleep still runs.
    EXPECT_EQ(sleeper.wait(50ms), std::nullopt);
    sleeper.signal(SIGKILL);
    EXPECT_EQ(sleeper.wait(), 128 + SIGKILL);

    ChildProcess polite("/bin/sleep", {"30"});
    // sleep keeps the default TERM action, so SIGTERM ends it and the result is 128 + 15 without a
    // KILL.
    EXPECT_EQ(polite.stop(), 128 + SIGTERM);

    // one that ignores TERM is killed once the limit passed
    ChildProcess stubborn("/bin/sh", {"-c", "trap '' TERM; echo armed; while :; do sleep 0.05; done"});
    // Waiting for "armed" makes sure the trap is set before TERM is sent. Otherwise TERM could end
    // the shell early and give 128 + SIGTERM.
    ASSERT_TRUE(stubborn.waitForText("armed"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stubborn.stop(300ms), 128 + SIGKILL);
    // KILL comes only after wait(300ms) ran out, so at least 300 ms pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(ChildProcess, WaitsForTextInEitherStream)
{
    ChildProcess child("/bin/sh", {"-c", "sleep 0.2; echo ready >&2; sleep 30"});
    // "ready" appears on standard error after about 0.2 s, so 50 ms is too short.
    EXPECT_FALSE(child.waitForText("ready", 50ms));
    EXPECT_TRUE(child.waitForText("ready"));
    EXPECT_FALSE(child.waitForText("never", 100ms));
}

TEST(ChildProcess, AProgramThatCannotRunIsAClearError)
{
    EXPECT_EQ(Support::thrownText([] { ChildProcess child("/nonexistent/program"); }),
              "cannot run /nonexistent/program: No such file or directory");
    ChildProcess::Options options;
    options.directory = "/nonexistent";
    EXPECT_EQ(Support::thrownText([&] { ChildProcess child("/bin/true", {}, options); }),
              "cannot run /bin/true: No such file or directory");
}

TEST(ChildProcess, TheDestructorLeavesNoProcessBehind)
{
    pid_t pid;
    {
        ChildProcess child("/bin/sleep", {"30"});
        pid = child.pid();
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // A zombie would still answer kill(pid, 0), so ESRCH shows that the destructor both killed and
    // reaped the process.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}
