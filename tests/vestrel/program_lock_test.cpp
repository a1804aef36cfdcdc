#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "forked_child.h"
#include "program.h"
#include "support/fixtures/files.h"

// The instance limit as the program meets it: these runs end at start-up,
// before any broker is needed (the address below is refused at once).

namespace {

/** "[YYYY-MM-DD HH:MM:SS] " before the text, the start-up failure line */
void expectFailureLine(const Program &program, const std::string &text)
{
    EXPECT_EQ(program.status, 255);
    EXPECT_EQ(program.out, "");
    ASSERT_GT(program.err.size(), 22u) << program.err;
    EXPECT_EQ(program.err[0], '[');
    EXPECT_EQ(program.err.substr(20, 2), "] ");
    EXPECT_EQ(program.err.substr(22), text + "\n");
}

std::string options(const Support::TempDirectory &directory, const std::string &lock, const std::string &more = "")
{
    return "log-path: " + directory.path + "\nlock: " + lock + "\n" + more;
}

}

TEST(ProgramLock, LiveProcessAtLimitOneRefusesTheStartAndLeavesTheFile)
{
    ForkedChild live([] {});
    ASSERT_TRUE(live.ready());
    Support::TempDirectory directory;
    std::string lock = directory.file("vestrel.lock");
    std::string content = std::to_string(live.pid) + "\n";
    Support::writeFile(lock, content);
    Support::TempFile file(options(directory, lock));
    Program program({"--config-file", file.path});
    expectFailureLine(program, "too many vestrel processes running");
    EXPECT_EQ(Support::readFile(lock), content);
}

TEST(ProgramLock, ZeroInstancesRefusesEveryStart)
{
    Support::TempDirectory directory;
    std::string lock = directory.file("vestrel.lock");
    Support::TempFile file(options(directory, lock, "max-instances: 0\n"));
    Program program({"--config-file", file.path});
    expectFailureLine(program, "too many vestrel processes running");
    EXPECT_EQ(Support::readFile(lock), "");
}

TEST(ProgramLock, LinkAtTheLockPathIsRefusedAndItsTargetUntouched)
{
    Support::TempDirectory directory;
    std::string lock = directory.file("vestrel.lock");
    std::string target = directory.file("precious");
    Support::writeFile(target, "precious\n");
    ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
    Support::TempFile file(options(directory, lock));
    Program program({"--config-file", file.path});
    expectFailureLine(program, "failed to open " + lock);
    EXPECT_EQ(Support::readFile(target), "precious\n");
}

// the place is given back however the run ends: here the application cannot
// be built, after the place was taken; dead ids go, live ones stay
TEST(ProgramLock, PlaceIsGivenBackAfterAFailedStart)
{
    ForkedChild live([] {});
    ASSERT_TRUE(live.ready());
    Support::TempDirectory directory;
    std::string lock = directory.file("vestrel.lock");
    Support::writeFile(lock, std::to_string(deadPid()) + "\n" + std::to_string(live.pid) + "\n");
    Support::TempFile file(options(directory, lock, "max-instances: 2\nrabbitmq-amqp: http://localhost/\n"));
    Program program({"--config-file", file.path});
    expectFailureLine(program, "AMQP address should start with \"amqp://\" or \"amqps://\"");
    EXPECT_EQ(Support::readFile(lock), std::to_string(live.pid) + "\n");
}
