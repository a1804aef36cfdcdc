#include "vestrel/options.h"
#include "program.h"
#include "support/files.h"
#include <gtest/gtest.h>
#include <sstream>

namespace {

std::string usage()
{
    testing::internal::CaptureStdout();
    Options::usage();
    return testing::internal::GetCapturedStdout();
}

}

TEST(Program, RefusedOptionsPrintTheUsageAndExit255)
{
    Support::TempFile file("queue: calls\n");
    struct Case
    {
        const char *name;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> variables;
    };
    const Case cases[] = {
        {"no config file", {"--config-file", "/no/such/vestrel.txt"}, {}},
        {"no config file named by the environment", {}, {{"VESTREL_CONFIG_FILE", "/no/such/vestrel.txt"}}},
        {"unknown option", {"--config-file", file.path, "--no-such-option", "x"}, {}},
        {"missing value", {"--config-file", file.path, "--queue"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program program(c.arguments, c.variables);
        EXPECT_EQ(program.status, 255);
        EXPECT_EQ(program.out, usage());
        EXPECT_EQ(program.err, "");
    }
}

TEST(Program, LogNameFromFileEnvironmentAndCommandLine)
{
    Support::TempDirectory directory;
    Support::TempFile other("log-name: from-other-file.log\n");
    Support::TempFile file("log-path: " + directory.path + "\nlog-name: from-file.log\nconfig-file: " + other.path +
                           "\n");
    struct Case
    {
        const char *name;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> variables;
        const char *expected;
    };
    const Case cases[] = {
        {"file", {"--config-file", file.path}, {}, "from-file.log"},
        {"environment over file",
         {"--config-file", file.path},
         {{"VESTREL_LOG_NAME", "from-environment.log"}},
         "from-environment.log"},
        {"command line over environment",
         {"--config-file", file.path, "--log-name", "from-command-line.log"},
         {{"VESTREL_LOG_NAME", "from-environment.log"}},
         "from-command-line.log"},
        {"file named by the environment", {}, {{"VESTREL_CONFIG_FILE", file.path}}, "from-file.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &name : directory.names()) unlink(directory.file(name).c_str());
        Program program(c.arguments, c.variables);
        EXPECT_EQ(directory.names(), std::set<std::string>{c.expected});
    }
}

TEST(Program, StartUpFailureIsOneTimeStampedLine)
{
    Support::TempDirectory directory;
    Support::TempFile file("log-path: " + directory.file("missing") + "\n");
    Program program({"--config-file", file.path});
    EXPECT_EQ(program.status, 255);
    EXPECT_EQ(program.out, "");
    // "[YYYY-MM-DD HH:MM:SS] text\n"
    ASSERT_GT(program.err.size(), 22u) << program.err;
    EXPECT_EQ(program.err[0], '[');
    EXPECT_EQ(program.err.substr(20, 2), "] ");
    EXPECT_EQ(program.err.substr(22), "failed to open " + directory.file("missing") + "/vestrel.log\n");
}
