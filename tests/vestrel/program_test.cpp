#include "program.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures/child_process.h"
#include "support/fixtures/eventually.h"
#include "support/fixtures/files.h"
#include "support/rigs/broker_session.h"
#include "support/services/broker.h"
#include "vestrel/options.h"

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

TEST(Program, LogNameAndLockFromFileEnvironmentAndCommandLine)
{
    Support::TempDirectory directory;
    Support::TempFile other("log-name: other-file.log\nlock: " + directory.file("other-file.lock") + "\n");
    // nothing listens on port 1: each run ends as soon as it has started
    Support::TempFile file("rabbitmq-amqp: amqp://guest:guest@127.0.0.1:1/\nlog-path: " + directory.path +
                           "\nlog-name: file.log\nlock: " + directory.file("file.lock") +
                           "\nconfig-file: " + other.path + "\n");
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"VESTREL_LOG_NAME", "environment.log"}, {"VESTREL_LOCK", directory.file("environment.lock")}};
    struct Case
    {
        const char *name;
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> variables;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"file", {"--config-file", file.path}, {}, {"file.log", "file.lock"}},
        {"environment over file", {"--config-file", file.path}, environment, {"environment.log", "environment.lock"}},
        {"command line over environment",
         {"--config-file", file.path, "--log-name", "command-line.log", "-lock", directory.file("command-line.lock")},
         environment,
         {"command-line.log", "command-line.lock"}},
        {"file named by the environment", {}, {{"VESTREL_CONFIG_FILE", file.path}}, {"file.log", "file.lock"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &name : directory.names()) unlink(directory.file(name).c_str());
        Program program(c.arguments, c.variables);
        EXPECT_EQ(program.status, 1) << program.err;
        EXPECT_EQ(directory.names(), c.expected);
        // the place was given back at the end
        for (const std::string &name : c.expected) {
            if (name.ends_with(".lock")) {
                EXPECT_EQ(Support::readFile(directory.file(name)), "");
            }
        }
    }
}

TEST(Program, InstanceLimit)
{
    Support::TempDirectory directory;
    std::string lock = directory.file("vestrel.lock");
    std::string target = directory.file("target");
    std::string live = std::to_string(getpid()) + "\n";
    struct Case
    {
        const char *name;
        const char *limit;
        std::string content; // of the lock file before the run; "->" makes it a link to the target
        int status;
        std::string error; // after the time stamp; empty: the connection error of the frame
        std::string after;
    };
    const Case cases[] = {
        {"live process at limit 1", "1", live, 255, "too many vestrel processes running", live},
        {"limit 0", "0", "", 255, "too many vestrel processes running", ""},
        {"live process below limit 2", "2", live, 1, "", live},
        {"negative limit", "-1", live, 1, "", live},
        {"dead process dropped", "1", "999999999\n", 1, "", ""},
        {"link at the lock path", "1", "->", 255, "failed to open " + lock, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(lock.c_str());
        Support::writeFile(target, "target stays\n");
        if (c.content == "->") ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
        else Support::writeFile(lock, c.content);
        Support::TempFile file("rabbitmq-amqp: amqp://guest:guest@127.0.0.1:1/\nlog-path: " + directory.path +
                               "\nlock: " + lock + "\nmax-instances: " + c.limit + "\n");
        Program program({"--config-file", file.path});
        EXPECT_EQ(program.status, c.status);
        if (!c.error.empty()) {
            ASSERT_GT(program.err.size(), 22u) << program.err;
            EXPECT_EQ(program.err.substr(20), "] " + c.error + "\n");
        }
        EXPECT_EQ(Support::readFile(target), "target stays\n");
        if (c.content != "->") {
            EXPECT_EQ(Support::readFile(lock), c.after);
        }
    }
}

TEST(Program, InvalidDeliveriesAreAcknowledgedAndAnUnpublishableRetryStopsWithStatusOne)
{
    BrokerSession session;
    std::string queue = session.queue("vestrel-calls");
    session.publish(queue, "plain words");
    session.publish(queue, R"({"url": "http://127.0.0.1:9/hook", "sign": {"id": "k", "key": "/etc/passwd"}})");
    // 127.0.0.1 is on the default blacklist: the call fails at once, and its
    // retry copy goes to an internal exchange of the test's own, which exists
    // (vestrel checks that before it consumes) but takes no publication
    session.publish(queue, R"({"url": "http://127.0.0.1:9/hook", "data": {"a": 1}})");
    const std::string refusing = session.exchange("vestrel-internal", AMQP::internal);
    Support::TempDirectory directory;
    Support::TempFile file("rabbitmq-amqp: " + Support::brokerAddress() + "\nqueue: " + queue +
                           "\nexchange: " + refusing + "\nmax-connections: 10\nlog-path: " + directory.path +
                           "\nlock: " + directory.file("vestrel.lock") + "\nkey-directory: " + directory.path + "\n");

    Support::ChildProcess process(VESTREL_PROGRAM, {"--config-file", file.path});
    std::string log = directory.file("vestrel.log");
    // the publisher's channel fails: a Critical line, the orderly stop, status 1
    EXPECT_EQ(process.wait(std::chrono::seconds(60)), std::optional<int>(1)) << process.errors();
    std::string content = Support::readFile(log);
    EXPECT_NE(content.find("Invalid JSON input plain words\n"), std::string::npos) << content;
    EXPECT_NE(content.find("Invalid JSON input {\"url\": \"http://127.0.0.1:9/hook\", \"sign\""), std::string::npos)
        << content;
    EXPECT_NE(content.find("[Critical]"), std::string::npos) << content;
    EXPECT_EQ(process.errors(), "");
    // the two invalid ones were acknowledged; the valid one was not, and is back
    EXPECT_TRUE(Support::eventually([&] { return session.ready(queue) == 1; }, std::chrono::seconds(30)));
}

TEST(Program, StartUpFailuresAfterTheOptions)
{
    Support::TempDirectory directory;
    std::string common = "lock: " + directory.file("vestrel.lock") + "\n";
    std::string logPath = "log-path: " + directory.path + "\n";
    std::string missing = directory.file("missing");
    std::string failedOpen = "failed to open " + missing + "/vestrel.log";
    const std::string broker = logPath + "rabbitmq-amqp: " + Support::brokerAddress() + "\n";
    directory.write("not.key", "not a key\n");
    const std::string notKey = directory.file("not.key");
    struct Case
    {
        const char *name;
        std::string options;
        std::string text; // the text after the time stamp; one ending in ": " is its beginning
    };
    const Case cases[] = {
        {"log directory missing", "log-path: " + missing + "\n", failedOpen},
        {"address of another scheme", logPath + "rabbitmq-amqp: http://guest:secret@localhost/\n",
         "AMQP address should start with \"amqp://\" or \"amqps://\""},
        // the operator learns which option and which file, and why
        {"missing default key", broker + "private-key: /no/such.key\n",
         "private-key /no/such.key: No such file or directory"},
        {"default key a directory", broker + "private-key: " + directory.path + "\n",
         "private-key " + directory.path + ": Is a directory"},
        {"default key file without a key", broker + "private-key: " + notKey + "\n", "private-key " + notKey + ": "},
        {"key id without a key file", broker + "key-id: example\n", "key-id needs private-key, the file of its key"},
        {"default key id that breaks the header", broker + "key-id: a\"b\nprivate-key: /no/such.key\n",
         "Invalid key id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Support::TempFile file(common + c.options);
        Program program({"--config-file", file.path});
        EXPECT_EQ(program.status, 255);
        EXPECT_EQ(program.out, "");
        // "[YYYY-MM-DD HH:MM:SS] text\n"
        ASSERT_GT(program.err.size(), 22u) << program.err;
        EXPECT_EQ(program.err[0], '[');
        EXPECT_EQ(program.err.substr(20, 2), "] ");
        if (c.text.ends_with(": ")) {
            EXPECT_EQ(program.err.substr(22, c.text.size()), c.text);
            EXPECT_GT(program.err.size(), 22 + c.text.size() + 1) << "the reason follows";
        } else {
            EXPECT_EQ(program.err.substr(22), c.text + "\n");
        }
        EXPECT_EQ(program.err.find("secret"), std::string::npos);
    }
}

TEST(Program, BrokerPasswordsStayOutOfErrors)
{
    Support::TempDirectory directory;
    // nothing listens on port 1: the connection fails
    Support::TempFile file("rabbitmq-amqp: amqp://guest:very-secret@127.0.0.1:1/\nlog-path: " + directory.path +
                           "\nlock: " + directory.file("vestrel.lock") + "\n");
    Program program({"--config-file", file.path});
    EXPECT_NE(program.status, 0);
    EXPECT_NE(program.err, "");
    EXPECT_EQ(program.err.find("very-secret"), std::string::npos) << program.err;
    EXPECT_EQ(Support::readFile(directory.file("vestrel.log")).find("very-secret"), std::string::npos);
}
