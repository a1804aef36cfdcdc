#include "fennic/options.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/files.h"
#include "support/fixtures/thrown.h"
#include "toolbox/stdio2_file.h"

using Support::readFile;
using Support::TempDirectory;
using Support::TempFile;
using Support::thrownText;

namespace {

const char *variables[] = {"FENNIC_APPLICATION_LOG", "FENNIC_USER",        "FENNIC_ENDPOINT",
                           "FENNIC_ADDRESS",         "FENNIC_FROM",        "FENNIC_EXCHANGE",
                           "FENNIC_ROUTINGKEY",      "FENNIC_CONFIG_FILE", "FENNIC_QOS",
                           "FENNIC_FILTER",          "FENNIC_PORT"};

// sets the given variables for one case and clears all of ours afterwards
class Environment
{
public:
    explicit Environment(const std::vector<std::pair<std::string, std::string>> &settings)
    {
        clear();
        for (const auto &setting : settings) setenv(setting.first.c_str(), setting.second.c_str(), 1);
    }
    ~Environment() { clear(); }
    static void clear()
    {
        for (auto *name : variables) unsetenv(name);
    }
};

// the options over a command line that names the configuration file first
std::unique_ptr<Options> make(const std::string &file, std::vector<const char *> arguments)
{
    std::vector<const char *> line{"fennic", "--config-file", file.c_str()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    line.push_back(nullptr);
    return std::make_unique<Options>(static_cast<int>(line.size() - 1), line.data());
}

}

TEST(FennicOptions, SourcesOverrideEachOtherAndDefaultsFillTheRest)
{
    using Map = std::map<std::string, std::string>;
    struct Case
    {
        const char *name;
        const char *file;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<const char *> arguments;
        Map values; // value() of the options named
    };
    const Case cases[] = {
        {"defaults",
         "",
         {},
         {},
         {{"application-log", "/dev/stdout"},
          {"qos", "100"},
          {"port", "8080"},
          {"endpoint", ""},
          {"address", ""},
          {"from", ""},
          {"exchange", ""},
          {"routingkey", ""},
          {"filter", ""},
          {"user", ""}}},
        {"file, then environment, then command line",
         "qos = 3\nport: 9000\nfrom = source\nexchange = ex\n",
         {{"FENNIC_QOS", "5"}, {"FENNIC_PORT", "9001"}},
         {"--qos", "7"},
         {{"qos", "7"}, {"port", "9001"}, {"from", "source"}, {"exchange", "ex"}}},
        {"an empty value is empty, not the default",
         "port =\n",
         {{"FENNIC_APPLICATION_LOG", ""}},
         {"-qos", ""},
         {{"port", ""}, {"application-log", ""}, {"qos", ""}}},
        {"comments and unknown names in the file are skipped",
         "# qos = 1\n; port = 2\nunknown = 3\nno separator here\nfilter = /a /b/*\n",
         {},
         {},
         {{"qos", "100"}, {"port", "8080"}, {"filter", "/a /b/*"}}},
        {"user is accepted",
         "user = nobody\n",
         {{"FENNIC_USER", "root"}},
         {"--user", "daemon", "--routingkey", "target"},
         {{"user", "daemon"}, {"routingkey", "target"}}},
        {"the forms of the command line",
         "",
         {},
         {"--endpoint=http://127.0.0.1/hook", "-address", "amqp://guest:guest@127.0.0.1/"},
         {{"endpoint", "http://127.0.0.1/hook"}, {"address", "amqp://guest:guest@127.0.0.1/"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        Environment environment(c.environment);
        auto options = make(file.path, c.arguments);
        for (const auto &[name, value] : c.values) {
            SCOPED_TRACE(name);
            EXPECT_EQ(options->value(name.c_str()), value);
        }
        EXPECT_EQ(options->value("config-file"), file.path);
        EXPECT_EQ(options->value("no-such-option"), "");
    }
}

TEST(FennicOptions, NumbersAreTheLeadingDigits)
{
    struct Case
    {
        const char *text;
        uint64_t number;
    };
    const Case cases[] = {
        {"7", 7},
        {"0100", 100},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" 5", 0},
        {"-5", 0},
        {"+5", 0},
        {"65536", 65536},
        {"18446744073709551615", UINT64_MAX},
        {"99999999999999999999999", UINT64_MAX},
    };
    TempFile file;
    Environment environment({});
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(make(file.path, {"--qos", c.text})->number("qos"), c.number);
    }
    // the defaults count when nothing is given
    auto defaults = make(file.path, {});
    EXPECT_EQ(defaults->number("qos"), 100u);
    EXPECT_EQ(defaults->number("port"), 8080u);
}

TEST(FennicOptions, ConfigurationFileNamedByEnvironmentOrCommandLine)
{
    TempFile fromEnvironment("qos = 11\n");
    TempFile fromCommandLine("qos = 22\n");
    {
        Environment environment({{"FENNIC_CONFIG_FILE", fromEnvironment.path}});
        const char *line[] = {"fennic", nullptr};
        EXPECT_EQ(Options(1, line).value("qos"), "11");
        // the command line decides even when the environment names another
        const char *both[] = {"fennic", "--config-file", fromCommandLine.path.c_str(), nullptr};
        EXPECT_EQ(Options(3, both).value("qos"), "22");
    }
}

TEST(FennicOptions, FailuresGiveTheirTexts)
{
    TempDirectory directory;
    TempFile file("qos = 1\n");
    const std::string missing = directory.file("missing.txt");
    struct Case
    {
        const char *name;
        std::string configFile;
        std::vector<const char *> arguments;
        std::string error;
    };
    const Case cases[] = {
        {"missing file", missing, {}, "failed to parse config file " + missing},
        {"a directory", directory.path, {}, "failed to parse config file " + directory.path},
        {"unknown option", file.path, {"--queue", "x"}, "failed to parse command line arguments"},
        {"option without value", file.path, {"--qos"}, "failed to parse command line arguments"},
    };
    Environment environment({});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownText([&] { make(c.configFile, c.arguments); }), c.error);
    }
    // the default file is the one read when nothing names another
    const char *line[] = {"fennic", nullptr};
    if (readFile(Options::defaultConfigFile).empty()) {
        EXPECT_EQ(thrownText([&] { Options(1, line); }), "failed to parse config file /etc/zorvane/fennic.txt");
    }
}

TEST(FennicOptions, UsageTextIsExact)
{
    TempDirectory directory;
    {
        Zorvane::Toolbox::Stdio2File redirect(stderr, directory.file("usage").c_str());
        Options::usage("/usr/bin/fennic");
    }
    const std::string expected =
        "\n"
        "Usage: /usr/bin/fennic [options]\n"
        "\n"
        "  Supported options\n"
        "      --config-file <file>            (default: /etc/zorvane/fennic.txt)  alternative config file\n"
        "      --application-log <stream/file> (required)                              where to log application "
        "errors/info: std{err,out},/path/to/filestdout\n"
        "      --endpoint <url>                (required)                              address of the http endpoint "
        "to POST data to\n"
        "      --address <url>                 (required)                              rabbitmq address from which "
        "message are consumed\n"
        "      --from <name>                   (required)                              the queue or "
        "exchange:routingkey from which messages are read\n"
        "      --exchange <exchange>           (default: )                             rabbitmq exchange to publish "
        "message to\n"
        "      --routingkey                    <(default: )                            routing key for published "
        "messages\n"
        "      --qos <uint>                    (default: 100)                          prefetch amount\n"
        "      --filter <JSON pointers>        (default: )                             blacklist to filter data sent "
        "to endpoint\n"
        "      --port <uint>                   (default: 8080)                         http port that exposes metrics "
        "via /metrics\n"
        "\n"
        "AMQP address should start with \"amqp://\" or \"amqps://\"\n";
    EXPECT_EQ(readFile(directory.file("usage")), expected);
}
