/*
 * Tests Options, which merges a fixed table of 35 named settings from a config file, VESTREL_
 * environment variables and command-line arguments. parse() puts a program name in front of the
 * given arguments and builds Options from them as an argv array. Environment sets variables only
 * for its scope, which keeps one case's values out of the next. The checks cover the table's order
 * and defaults, the precedence of the three sources, how the config file is chosen, the inputs
 * that throw, and the exact usage text.
 */
#include "vestrel/options.h"

#include <cstdlib>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/files.h"
#include "support/fixtures/thrown.h"

namespace {

// sets environment variables for its lifetime
struct Environment
{
    // Kept so the destructor unsets exactly the variables the constructor set.
    std::vector<std::string> names;

    Environment(std::initializer_list<std::pair<const char *, std::string>> variables)
    {
        for (const auto &variable : variables) {
            // The overwrite flag 1 replaces any value the variable already had.
            setenv(variable.first, variable.second.c_str(), 1);
            names.push_back(variable.first);
        }
    }
    ~Environment()
    {
        // Removes rather than restores, so a variable that was set before the test is gone
        // afterward.
        for (const auto &name : names) unsetenv(name.c_str());
    }
};

Options parse(std::vector<const char *> arguments)
{
    // Takes the argv[0] position, so the test's own arguments start at index 1 as they would from
    // main.
    arguments.insert(arguments.begin(), "vestrel");
    // data() points into the local vector, which outlives the Options constructor call.
    return Options(static_cast<int>(arguments.size()), arguments.data());
}

}

TEST(Options, TableOfNamesAndDefaults)
{
    // ASSERT rather than EXPECT: the checks below read entries 30 to 34, which would be out of
    // range in a shorter table.
    ASSERT_EQ(Options::size(), 35u);
    std::set<std::string> names;
    for (size_t i = 0; i < Options::size(); ++i) names.insert(Options::table()[i].name);
    // 35 distinct names from 35 entries means no name occurs twice in the table.
    EXPECT_EQ(names.size(), 35u);
    EXPECT_EQ(std::string(Options::table()[0].name), "rabbitmq-amqp");
    EXPECT_EQ(std::string(Options::table()[30].name), "key-id");
    EXPECT_EQ(std::string(Options::table()[31].name), "key-directory");
    EXPECT_EQ(std::string(Options::table()[32].name), "adoption-interval");
    EXPECT_EQ(std::string(Options::table()[33].name), "instruction-memory");
    EXPECT_EQ(std::string(Options::table()[34].name), "max-form-body");

    // An explicitly chosen empty file adds no values, so get() below sees only the built-in
    // defaults.
    Support::TempFile file("");
    Options options = parse({"--config-file", file.path.c_str()});
    struct Case
    {
        const char *name;
        const char *expected;
    };
    // An empty expected string covers options without a default and also "no-such-option", a name
    // outside the table, for which get() returns "" rather than throwing.
    const Case cases[] = {
        {"queue", "calls"},
        {"exchange", "delayed"},
        {"use-overflow-queues", "true"},
        {"max-connections", "1000"},
        {"instruction-memory", ""},
        {"max-form-body", "64"},
        {"dns-timeout", "60.0"},
        {"lock", "/tmp/vestrel.lock"},
        {"max-instances", "1"},
        {"blacklist",
         "0.0.0.0/8,10.0.0.0/8,100.64.0.0/10,127.0.0.0/8,169.254.0.0/16,172.16.0.0/12,192.0.0.0/24,"
         "192.168.0.0/16,198.18.0.0/15,224.0.0.0/4,240.0.0.0/4,::/128,::1/128,fc00::/7,fe80::/10,ff00::/8"},
        {"whitelist", ""},
        {"webserver", "8083"},
        {"log-path", "/tmp"},
        {"log-name", "vestrel.log"},
        {"private-key", ""},
        {"key-id", ""},
        {"key-directory", "/etc/zorvane/keys"},
        {"adoption-interval", "30"},
        {"no-such-option", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(options.get(c.name), c.expected);
    }
    // The fallback argument wins over the table default: "queue" reads "calls" alone but "other"
    // here.
    EXPECT_EQ(options.get("queue", "other"), "other");
}

TEST(Options, CommandLineOverEnvironmentOverFile)
{
    // Both ':' and '=' separate name from value. A '#' line, an unknown name and a line without a
    // separator are all skipped without failing the parse.
    Support::TempFile file("queue: from-file\n"
                           "exchange = from-file\n"
                           "lock: /from/file\n"
                           "# queue: commented\n"
                           "unknown-name: skipped\n"
                           "a line without a separator\n");
    // Environment names are the option names upper-cased with '-' turned into '_' and VESTREL_ in
    // front, e.g. lock becomes VESTREL_LOCK.
    Environment environment{{"VESTREL_EXCHANGE", "from-environment"}, {"VESTREL_LOCK", "/from/environment"}};
    Options options = parse({"--config-file", file.path.c_str(), "--lock", "/from/command/line"});
    // queue is set only by the file, so the file value stands; exchange is also in the
    // environment, which wins; lock is in all three and the command line wins.
    EXPECT_EQ(options.get("queue"), "from-file");
    EXPECT_EQ(options.get("exchange"), "from-environment");
    EXPECT_EQ(options.get("lock"), "/from/command/line");
    EXPECT_EQ(options.get("unknown-name"), "");
}

TEST(Options, OnlyEnvironmentAndCommandLineChooseTheFile)
{
    Support::TempFile second("lock: /from/second\n");
    // first names second through its own config-file line; the test at 216 shows that line is not
    // followed.
    Support::TempFile first("lock: /from/first\nconfig-file: " + second.path + "\n");
    {
        SCOPED_TRACE("environment");
        Environment environment{{"VESTREL_CONFIG_FILE", first.path}};
        EXPECT_EQ(parse({}).get("lock"), "/from/first");
    }
    {
        SCOPED_TRACE("command line over environment");
        Environment environment{{"VESTREL_CONFIG_FILE", "/no/such/file"}};
        // A single-dash option is accepted too. The command line overrides an environment variable
        // naming a nonexistent file, and that file is never read, so nothing throws.
        EXPECT_EQ(parse({"-config-file", second.path.c_str()}).get("lock"), "/from/second");
    }
}

TEST(Options, RefusedSources)
{
    Support::TempFile file("");
    Support::TempDirectory directory;
    struct Case
    {
        std::vector<const char *> arguments;
        std::string expected;
    };
    // A missing file and a directory both fail with the path in the message. An unknown option and
    // an option lacking its value both fail command-line parsing.
    const Case cases[] = {
        {{"--config-file", "/no/such/file"}, "Failed to parse config file /no/such/file"},
        {{"--config-file", directory.path.c_str()}, "Failed to parse config file " + directory.path},
        {{"--config-file", file.path.c_str(), "--no-such-option", "x"}, "Failed to parse command line arguments"},
        {{"--config-file", file.path.c_str(), "--queue"}, "Failed to parse command line arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // The text of the exception that parse() throws is compared whole.
        EXPECT_EQ(Support::thrownText([&] { parse(c.arguments); }), c.expected);
    }
}

TEST(Options, UsageText)
{
    testing::internal::CaptureStdout();
    // usage() prints to standard output, which gtest captures so the text can be compared exactly.
    Options::usage();
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "\n"
                    "Usage: vestrel [options]\n"
                    "\n"
                    "   RabbitMQ options\n"
                    "       --rabbitmq-amqp <amqp://address>\n"
                    "       --rabbitmq-rest <http://address>\n"
                    "       --queue <queue>\n"
                    "       --exchange <exchange>\n"
                    "       --use-overflow-queues <true|false>\n"
                    "       --adoption-interval <seconds>\n"
                    "       --delayed-routingkey <routingkey>\n"
                    "       --success-routingkey <routingkey>\n"
                    "       --failure-routingkey <routingkey>\n"
                    "\n"
                    "   Capacity options\n"
                    "       --max-connections <number>\n"
                    "       --instruction-memory <MiB>\n"
                    "       --max-form-body <MiB>\n"
                    "       --max-attempts <number>\n"
                    "       --idle-time <seconds>\n"
                    "       --offline-ttl <ttl>\n"
                    "       --timeout <timeout>\n"
                    "       --max-simultaneous <max>\n"
                    "\n"
                    "   Signing options\n"
                    "       --private-key <filename>\n"
                    "       --key-id <name>\n"
                    "       --key-directory <path>\n"
                    "\n"
                    "   DNS options\n"
                    "       --dns-buffersize <buffersize>\n"
                    "       --dns-timeout <timeout>\n"
                    "       --dns-interval <interval>\n"
                    "       --dns-attempts <attempts>\n"
                    "       --dns-capacity <capacity>\n"
                    "       --dns-rotate <true|false>\n"
                    "\n"
                    "   Blacklist/Whitelist options\n"
                    "       --blacklist <list>\n"
                    "       --whitelist <list>\n"
                    "\n"
                    "   Logger options\n"
                    "       --log-path <path>\n"
                    "       --log-name <name>\n"
                    "\n"
                    "   Other options\n"
                    "       --webserver <webserver>\n"
                    "       --max-incoming <max>\n"
                    "       --offline-ttl <ttl>\n"
                    "       --lock <lock>\n"
                    "       --max-instances <max>\n"
                    "\n"
                    "   Custom config file\n"
                    "       --config-file <config file>\n"
                    "\n"
                    "   Defaults are loaded from /etc/zorvane/vestrel.txt\n"
                    "\n");
    // A one-way check: every table name must appear as "--name <" in the usage text, so a table
    // entry cannot be left out of it.
    for (size_t i = 0; i < Options::size(); ++i) {
        std::string line = std::string("       --") + Options::table()[i].name + " <";
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}
