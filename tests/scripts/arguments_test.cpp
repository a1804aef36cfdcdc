#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures/child_process.h"
#include "support/fixtures/files.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::TempDirectory;

namespace {

const std::string scripts = ZORVANE_SOURCE_DIR "/scripts/";

// a script that asks for its usage or is refused ends long before this,
// whatever the machine's load: it only reads its own text
constexpr auto ended = 30s;

// what a script runs when it goes to work: installing, building, testing,
// fuzzing, asking or starting a broker, listing or formatting sources
const char *const tools[] = {"apt-get", "dpkg-query",   "cmake", "ctest", "ninja",   "setsid",  "clang",
                             "clang++", "clang-format", "git",   "curl",  "openssl", "python3", "rabbitmqctl"};

/**
 *  Runs a script with stand-ins for the tools it would go to work with,
 *  first on the path: each writes its name and arguments to a log and
 *  fails. The broker's place is a directory of its own, so that whatever
 *  a script started there would show.
 */
class StubbedRun
{
public:
    StubbedRun(const std::string &script, const std::vector<std::string> &arguments)
    {
        for (const char *tool : tools) {
            _stubs.write(tool, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + _stubs.file("log") + "'\nexit 1\n");
            chmod(_stubs.file(tool).c_str(), 0755);
        }
        ChildProcess::Options options;
        const char *path = std::getenv("PATH");
        options.environment = {"PATH=" + _stubs.path + ":" + (path ? path : "/usr/bin:/bin"),
                               "ZORVANE_BROKER_DIR=" + _broker.path, "ZORVANE_BROKER_PORT=1",
                               "ZORVANE_MANAGEMENT=http://127.0.0.1:1"};
        _process.emplace(scripts + script, arguments, options);
        status = _process->wait(ended);
        output = _process->output();
        errors = _process->errors();
    }

    /** what the stand-ins were asked to do, and what came into the broker's directory */
    std::string started() const
    {
        std::string what = Support::readFile(_stubs.file("log"));
        for (const auto &name : _broker.names()) what += "broker directory: " + name + "\n";
        return what;
    }

    std::optional<int> status;
    std::string output, errors;

private:
    TempDirectory _stubs, _broker;
    std::optional<ChildProcess> _process;
};

struct Script
{
    const char *name;
    /** argument lists it refuses */
    std::vector<std::vector<std::string>> refused;
};

const Script table[] = {
    {"run", {{"--no-such-option"}, {"extra"}}},
    {"test", {{"--no-such-option"}, {"extra"}}},
    {"setup", {{"--no-such-option"}, {"extra"}}},
    {"hook",
     {{"--no-such-option"}, {"127.0.0.2", "--port"}, {"127.0.0.2", "port"}, {"127.0.0.2", "0", "key", "extra"}}},
    {"broker", {{"--no-such-option"}, {}, {"launch"}, {"start", "extra"}}},
    {"format", {{"--no-such-option"}, {"--list", "no-such-module"}}},
    {"fuzz", {{"--no-such-option"}, {"soon"}, {"10", "20"}}},
    {"topology", {{"--no-such-option"}, {"setup", "extra"}, {"publish", "calls"}, {"peek"}}},
    {"tsan", {{"--no-such-option"}, {"vestrel", "not-a-program"}}},
};

std::string joined(const std::vector<std::string> &arguments)
{
    std::string line;
    for (const auto &argument : arguments) line += " " + argument;
    return line;
}

}

TEST(Scripts, HelpPrintsTheUsageAndStartsNothing)
{
    for (const auto &script : table) {
        for (const char *help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(script.name) + " " + help);
            StubbedRun run(script.name, {help});
            ASSERT_TRUE(run.status) << "the script did not end within " << ended.count() << " s";
            EXPECT_EQ(*run.status, 0) << run.errors;
            // the usage's first line is the synopsis, named as a user types it
            EXPECT_EQ(run.output.rfind("scripts/" + std::string(script.name), 0), 0u) << run.output;
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.started(), "");
        }
    }
}

TEST(Scripts, AnArgumentTheyDoNotKnowIsRefusedWithTheUsageAndStartsNothing)
{
    for (const auto &script : table) {
        StubbedRun help(script.name, {"--help"});
        const std::string synopsis = help.output.substr(0, help.output.find('\n') + 1);
        ASSERT_NE(synopsis, "") << script.name;
        for (const auto &arguments : script.refused) {
            SCOPED_TRACE(script.name + joined(arguments));
            StubbedRun run(script.name, arguments);
            ASSERT_TRUE(run.status) << "the script did not end within " << ended.count() << " s";
            EXPECT_EQ(*run.status, 2) << run.errors;
            EXPECT_EQ(run.output, "");
            // why, then the usage
            EXPECT_EQ(run.errors.rfind(std::string(script.name) + ": ", 0), 0u) << run.errors;
            EXPECT_NE(run.errors.find("\n" + synopsis), std::string::npos) << run.errors;
            EXPECT_EQ(run.started(), "");
        }
    }
}

TEST(Scripts, TheArgumentsTheyTakeStillWork)
{
    // those that only print, run as a user would
    ChildProcess::Options broker;
    broker.environment = {"ZORVANE_BROKER_PORT=5999", "ZORVANE_BROKER_MANAGEMENT_PORT=15999"};
    ChildProcess env(scripts + "broker", {"env"}, broker);
    ASSERT_EQ(env.wait(ended), 0) << env.errors();
    EXPECT_EQ(env.output(), "amqp://guest:guest@127.0.0.1:5999/\n");
    ChildProcess management(scripts + "broker", {"management-env"}, broker);
    ASSERT_EQ(management.wait(ended), 0) << management.errors();
    EXPECT_EQ(management.output(), "http://guest:guest@127.0.0.1:15999\n");

    // a file in the house format, named by its path from the top of the tree
    ChildProcess format(scripts + "format", {"--list", "tests/scripts/arguments_test.cpp"});
    ASSERT_EQ(format.wait(ended), 0) << format.output() << format.errors();
    EXPECT_EQ(format.output(), "");
}
