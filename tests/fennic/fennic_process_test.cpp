// The fennic program as a process, against the real broker.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amqp/fields/numeric_field.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/transport/address.h"
#include "json/value.h"
#include "rabbit/requeue_backoff.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/colliding_names.h"
#include "support/fixtures/command.h"
#include "support/fixtures/eventually.h"
#include "support/fixtures/files.h"
#include "support/fixtures/free_port.h"
#include "support/fixtures/promtool.h"
#include "support/rigs/broker_session.h"
#include "support/services/broker.h"
#include "support/services/management.h"
#include "support/services/private_broker.h"
#include "support/services/throttled_relay.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::eventually;
using Support::readFile;
using Support::TempDirectory;
using Support::TempFile;
using Zorvane::JSON::Value;

namespace {

constexpr const char *endpoint = "http://127.0.0.1:9/hook";

// what a loaded machine may take for a start, a stop or a broker's round
constexpr auto patience = 30s;

// a TCP socket listening on every local IPv4 address at a port the system chose
class Listener
{
public:
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Listener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t size = sizeof(address);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~Listener() { close(fd); }
};

// an HTTP answer as curl gives it: the status, the body and curl's exit status
struct Answer
{
    int status = 0;
    std::string body;
    int exit = -1;
};

Answer fetch(uint16_t port, const std::string &path)
{
    const std::string output = Support::command(
        "curl -s --max-time 3 -w '\\n%{http_code} %{exitcode}' 'http://127.0.0.1:" + std::to_string(port) + path + "'");
    Answer answer;
    size_t last = output.rfind('\n');
    if (last == std::string::npos) return answer;
    answer.body = output.substr(0, last);
    std::istringstream(output.substr(last + 1)) >> answer.status >> answer.exit;
    return answer;
}

// the value lines of a Prometheus text, by name
std::map<std::string, uint64_t> metrics(const std::string &text)
{
    std::map<std::string, uint64_t> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        uint64_t value = 0;
        fields >> name >> value;
        values[name] = value;
    }
    return values;
}

// a queue of the session that refuses publications once it holds length messages
std::string boundedQueue(BrokerSession &session, int32_t length)
{
    AMQP::Table arguments;
    arguments.set("x-overflow", AMQP::LongStringField("reject-publish"));
    arguments.set("x-max-length", AMQP::Int32Field(length));
    return session.queue("fennic-bounded", arguments);
}

// a queue of the session whose messages rejected without requeue the broker dead-letters to another queue
std::string deadLettering(BrokerSession &session, const std::string &name, const std::string &deadLetters)
{
    AMQP::Table arguments;
    arguments.set("x-dead-letter-exchange", AMQP::LongStringField(""));
    arguments.set("x-dead-letter-routing-key", AMQP::LongStringField(deadLetters));
    return session.queue(name, arguments);
}

// how many times the broker delivered messages of the queue of the default virtual host again, as its
// statistics count them (they lag by some seconds)
uint64_t redeliveries(const std::string &queue)
{
    const std::string details = Support::Management().request("GET", "/api/queues/%2F/" + queue).body;
    const std::string name = "\"redeliver\":";
    const size_t at = details.find(name);
    return at == std::string::npos ? 0 : std::strtoull(details.c_str() + at + name.size(), nullptr, 10);
}

// a JSON array of eight-digit numbers, each value costing some 280 bytes once read
std::string numberArray(size_t values)
{
    std::string text = "[12345678";
    text.reserve(9 * values + 1);
    for (size_t i = 1; i < values; ++i) text += ",12345678";
    return text + "]";
}

// the lines of a log that must hold back-off Warnings (with the text) and nothing else
size_t backOffWarnings(const std::string &log, const std::string &text)
{
    std::istringstream lines(log);
    size_t warnings = 0;
    for (std::string line; std::getline(lines, line); ++warnings)
        EXPECT_NE(line.find("] Warning: Publications were not confirmed by RabbitMQ " + text), std::string::npos)
            << log;
    return warnings;
}

// fennic started with a configuration file of its own and the arguments
struct Fennic
{
    TempFile config;
    ChildProcess process;
    explicit Fennic(const std::vector<std::string> &arguments, const std::string &configuration = "",
                    const std::vector<std::string> &environment = {}, size_t addressSpace = 0)
        : config(configuration), process(FENNIC_PROGRAM, line(config.path, arguments),
                                         ChildProcess::Options{environment, {}, "", addressSpace})
    {}
    static std::vector<std::string> line(const std::string &config, const std::vector<std::string> &arguments)
    {
        std::vector<std::string> result{"--config-file", config};
        result.insert(result.end(), arguments.begin(), arguments.end());
        return result;
    }
};

// fennic between two queues of the broker, its log in a file, its metrics on a free port
struct Service
{
    TempDirectory directory;
    uint16_t port = Support::freePort();
    std::string log = directory.file("fennic.log");
    Fennic fennic;
    Service(const std::string &from, const std::string &exchange, const std::string &routingKey,
            const std::string &filter = "", size_t addressSpace = 0,
            const std::string &address = Support::brokerAddress())
        : fennic({"--address", address, "--endpoint", endpoint, "--from", from, "--exchange", exchange, "--routingkey",
                  routingKey, "--filter", filter, "--port", std::to_string(port), "--application-log", log, "--qos",
                  "10"},
                 "", {}, addressSpace)
    {}
    std::map<std::string, uint64_t> values() { return metrics(fetch(port, "/metrics").body); }
    bool serving() { return fetch(port, "/metrics").status == 200; }
};

}

TEST(FennicProcess, OptionFailuresPrintUsageAndExit255)
{
    TempDirectory directory;
    TempFile config;
    struct Case
    {
        const char *name;
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string missing = directory.file("missing.txt");
    const Case cases[] = {
        {"unknown option", {"--config-file", config.path, "--queue", "x"}, "failed to parse command line arguments"},
        {"option without value", {"--config-file", config.path, "--qos"}, "failed to parse command line arguments"},
        {"missing configuration file", {"--config-file", missing}, "failed to parse config file " + missing},
        {"application log in a missing directory",
         {"--config-file", config.path, "--application-log", directory.file("no/such/log")},
         "failed to open file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess process(FENNIC_PROGRAM, c.arguments);
        EXPECT_EQ(process.wait(patience), std::optional<int>(255));
        const std::string expected = c.error + "\n\nUsage: " + FENNIC_PROGRAM + " [options]\n\n  Supported options\n";
        EXPECT_EQ(process.errors().substr(0, expected.size()), expected);
        EXPECT_NE(process.errors().find("AMQP address should start with \"amqp://\" or \"amqps://\"\n"),
                  std::string::npos);
        EXPECT_EQ(process.line(1s), std::nullopt);
    }
}

TEST(FennicProcess, ConstructionFailuresGoToTheApplicationLogAndExit1)
{
    TempDirectory directory;
    Listener taken;
    ASSERT_NE(taken.port, 0);
    const std::string address = Support::brokerAddress();
    struct Case
    {
        const char *name;
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {"no source", {"--address", address, "--endpoint", endpoint}, "no source to consume: the option from is empty"},
        {"empty source",
         {"--address", address, "--endpoint", endpoint, "--from", ""},
         "no source to consume: the option from is empty"},
        {"no address",
         {"--endpoint", endpoint, "--from", "q"},
         "AMQP address should start with \"amqp://\" or \"amqps://\""},
        {"invalid address",
         {"--address", "http://127.0.0.1/", "--endpoint", endpoint, "--from", "q"},
         "AMQP address should start with \"amqp://\" or \"amqps://\""},
        {"invalid endpoint", {"--address", address, "--endpoint", "not a url", "--from", "q"}, "Invalid URL not a url"},
        {"invalid filter",
         {"--address", address, "--endpoint", endpoint, "--from", "q", "--filter", "/a b"},
         "Could not parse filter list: Invalid JSON pointer"},
        {"port taken",
         {"--address", address, "--endpoint", endpoint, "--from", "q", "--port", std::to_string(taken.port)},
         "failed to start webserver"},
        {"port beyond 16 bits",
         {"--address", address, "--endpoint", endpoint, "--from", "q", "--port", "70000"},
         "failed to start webserver"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = directory.file(std::string(c.name) + ".log");
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--application-log", log});
        Fennic fennic(arguments);
        EXPECT_EQ(fennic.process.wait(patience), std::optional<int>(1));
        EXPECT_EQ(readFile(log), c.error + "\n");
        EXPECT_EQ(fennic.process.errors(), "");
    }
}

TEST(FennicProcess, ConstructionErrorsShowNoPassword)
{
    TempDirectory directory;
    const std::string log = directory.file("fennic.log");
    Fennic fennic({"--address", Support::brokerAddress(), "--endpoint", "http://user:s3cret@", "--from", "q",
                   "--application-log", log});
    EXPECT_EQ(fennic.process.wait(patience), std::optional<int>(1));
    EXPECT_EQ(readFile(log), "Invalid URL http://***@\n");
}

TEST(FennicProcess, PercentEncodedVirtualHostOfTheAddressIsDecoded)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-vhost-source");
    const std::string target = session.queue("fennic-vhost-target");
    // the broker's own virtual host "/", written as AMQP URIs write it
    AMQP::Address broker(Support::brokerAddress());
    ASSERT_EQ(broker.vhost(), "/");
    const std::string address = "amqp://" + broker.login().user() + ":" + broker.login().password() + "@" +
                                broker.hostname() + ":" + std::to_string(broker.port()) + "/%2F";
    TempDirectory directory;
    const std::string log = directory.file("fennic.log");
    Fennic fennic({"--address", address, "--endpoint", endpoint, "--from", source, "--exchange", "", "--routingkey",
                   target, "--port", std::to_string(Support::freePort()), "--application-log", log});
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(log);
    session.publish(source, R"({"a": 1})");
    std::optional<std::string> forwarded;
    EXPECT_TRUE(eventually([&] { return (forwarded = session.get(target)).has_value(); }, patience)) << readFile(log);
    EXPECT_EQ(fennic.process.stop(), 0) << readFile(log);
}

TEST(FennicProcess, WithoutApplicationLogErrorsGoToStandardOutputAndUserOnlyWarns)
{
    Fennic fennic({"--address", Support::brokerAddress(), "--endpoint", endpoint, "--from", "q", "--filter", "x",
                   "--user", "nobody"});
    auto warning = fennic.process.line(10s);
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("] Warning: the option user has no effect"), std::string::npos) << *warning;
    EXPECT_EQ(fennic.process.line(10s),
              std::optional<std::string>("Could not parse filter list: Invalid JSON pointer"));
    EXPECT_EQ(fennic.process.wait(patience), std::optional<int>(1));
    EXPECT_EQ(fennic.process.errors(), "");
}

TEST(FennicProcess, ForwardsFilteredJsonDropsNonJsonAndServesMetrics)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = session.queue("fennic-target");
    Service service(source, "", target, "/a/* /secret");
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);

    // right after the start every metric is 0: 7 metrics in 21 lines
    const Answer first = fetch(service.port, "/metrics");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.exit, 0);
    EXPECT_EQ(first.body, "# HELP fennic_unacked number of messages currently loaded in memory\n"
                          "# TYPE fennic_unacked gauge\n"
                          "fennic_unacked 0\n"
                          "# HELP fennic_consumed number of message consumed from rabbitmq\n"
                          "# TYPE fennic_consumed counter\n"
                          "fennic_consumed 0\n"
                          "# HELP fennic_acked number of message acked to rabbitmq\n"
                          "# TYPE fennic_acked counter\n"
                          "fennic_acked 0\n"
                          "# HELP fennic_rejected number of message rejected to rabbitmq\n"
                          "# TYPE fennic_rejected counter\n"
                          "fennic_rejected 0\n"
                          "# HELP fennic_processed number of messages processsed / forwarded to vestrel\n"
                          "# TYPE fennic_processed counter\n"
                          "fennic_processed 0\n"
                          "# HELP fennic_lost number of messages lost\n"
                          "# TYPE fennic_lost counter\n"
                          "fennic_lost 0\n"
                          "# HELP fennic_errors number of parse errors\n"
                          "# TYPE fennic_errors counter\n"
                          "fennic_errors 0\n");

    session.publish(source, R"({"a":[1,2,3],"secret":"s","keep":{"k":1}})");
    std::optional<std::string> forwarded;
    ASSERT_TRUE(eventually([&] { return (forwarded = session.get(target)).has_value(); }, patience))
        << readFile(service.log);
    Value instruction = Value::parse(*forwarded);
    EXPECT_EQ(std::string(instruction["url"].c_str()), endpoint);
    EXPECT_EQ(std::string(instruction["content-type"].c_str()), "application/json");
    EXPECT_EQ(std::string(instruction["data"].c_str()), R"({ "a": [ ], "keep": { "k": 1 } })");

    // integers at the 64-bit limits and past them, which libfastjson alone clamps, keep their digits,
    // and a negative zero, which libfastjson makes 0, its sign
    session.publish(source, R"({"n":12345678901234567890,"m":[-9223372036854775809,9223372036854775807],"z":-0})");
    ASSERT_TRUE(eventually([&] { return (forwarded = session.get(target)).has_value(); }, patience))
        << readFile(service.log);
    EXPECT_NE(
        forwarded->find(
            R"({ \"n\": 12345678901234567890, \"m\": [ -9223372036854775809, 9223372036854775807 ], \"z\": -0 })"),
        std::string::npos)
        << *forwarded;

    // no JSON, no body, JSON null, an unfinished object, a member name that
    // holds a NUL (libfastjson would cut it and merge the two): acknowledged and dropped
    for (const char *body : {"not json", "", "null", "{", R"({"a\u0000b":1,"a\u0000c":2})"})
        session.publish(source, body);
    ASSERT_TRUE(eventually([&] { return service.values()["fennic_errors"] == 5; }, patience)) << readFile(service.log);
    auto values = service.values();
    EXPECT_EQ(values["fennic_consumed"], 7u);
    EXPECT_EQ(values["fennic_acked"], 7u);
    EXPECT_EQ(values["fennic_processed"], 2u);
    EXPECT_EQ(values["fennic_unacked"], 0u);
    EXPECT_EQ(values["fennic_rejected"], 0u);
    EXPECT_EQ(session.ready(target), 0);
    EXPECT_EQ(session.ready(source), 0);
    // time-stamped lines ("[YYYY-MM-DD HH:MM:SS] "): the reader's reason
    // and offset where it refused the text, then one line for each
    const std::string log = readFile(service.log);
    constexpr size_t stamp = 22;
    const std::vector<std::string> expected = {
        "JSON refused: unknown literal at byte 0", "Unable to parse JSON",
        "JSON refused: text ends inside a value at byte 0", "Unable to parse JSON",
        // JSON null is JSON, only not a message
        "JSON refused: JSON null is no message at byte 0", "Unable to parse JSON",
        "JSON refused: text ends inside a value at byte 1", "Unable to parse JSON",
        "JSON refused: member name holds a NUL at byte 1", "Unable to parse JSON"};
    std::vector<std::string> lines;
    std::istringstream logged(log);
    for (std::string line; std::getline(logged, line);) {
        ASSERT_GT(line.size(), stamp) << log;
        EXPECT_EQ(line[0], '[') << log;
        lines.push_back(line.substr(stamp));
    }
    EXPECT_EQ(lines, expected) << log;

    // Prometheus parses it; promtool's only remarks are its naming lint
    // (status 3), which wants counters named "_total" where fennic's names
    // are fixed
    const std::string checked = Support::promtoolCheck(fetch(service.port, "/metrics").body);
    EXPECT_TRUE(checked.ends_with("status 0\n") || checked.ends_with("status 3\n")) << checked;
    std::istringstream remarks(checked.substr(0, checked.rfind("status ")));
    for (std::string remark; std::getline(remarks, remark);) {
        EXPECT_TRUE(remark.ends_with(" counter metrics should have \"_total\" suffix")) << remark;
    }

    struct Case
    {
        const char *path;
        int status;
    };
    const Case paths[] = {{"/metrics?format=text", 200}, {"/", 404}, {"/metrics/", 404}, {"/other", 404}};
    for (const auto &c : paths) {
        SCOPED_TRACE(c.path);
        Answer answer = fetch(service.port, c.path);
        EXPECT_EQ(answer.status, c.status);
        // complete answers: curl does not wait for its time limit
        EXPECT_EQ(answer.exit, 0);
        if (c.status == 404) {
            EXPECT_EQ(answer.body, "");
        }
    }

    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
    EXPECT_EQ(readFile(service.log), log);
}

namespace {

// the start of padded(size, id), up to its pad
std::string paddedHead(size_t id) { return "{\"id\":" + std::to_string(id) + ",\"secret\":\"s\",\"pad\":\""; }

// a JSON object of exactly size bytes: {"id":N,"secret":"s","pad":"xx...x"}
std::string padded(size_t size, size_t id)
{
    const std::string head = paddedHead(id);
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// the forward's data of padded(size, id) once /secret is removed
std::string paddedData(size_t size, size_t id)
{
    return "{ \"id\": " + std::to_string(id) + ", \"pad\": \"" + std::string(size - paddedHead(id).size() - 2, 'x') +
           "\" }";
}

// the lines of a log without their time stamps ("[YYYY-MM-DD HH:MM:SS] ")
std::vector<std::string> unstamped(const std::string &log)
{
    constexpr size_t stamp = 22;
    std::vector<std::string> lines;
    std::istringstream logged(log);
    for (std::string line; std::getline(logged, line);)
        lines.push_back(line.size() > stamp ? line.substr(stamp) : line);
    return lines;
}

}

// Messages up to the loop read limit are read on the loop, larger ones beside
// it: valid or not, each comes out the same, forwarded with the same text or
// acknowledged with the same two lines, and nothing is left unsettled
TEST(FennicProcess, MessagesOnEitherSideOfTheLoopReadLimitComeOutAlike)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = session.queue("fennic-target");
    Service service(source, "", target, "/secret");
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);

    constexpr size_t limit = 64 * 1024;
    const size_t sizes[] = {100, limit, limit + 1, 4 * limit};
    std::vector<std::string> expected;
    uint64_t processed = 0;
    uint64_t errors = 0;
    for (size_t size : sizes) {
        for (bool valid : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (valid ? " valid" : " invalid"));
            std::string body = padded(size, size);
            ASSERT_EQ(body.size(), size);
            // one that is refused at its last byte, read whole to find it
            if (!valid) body.back() = ']';
            // one at a time, so that no read waits before it: the small ones are read on the loop
            session.publish(source, body);
            if (valid) {
                std::optional<std::string> forwarded;
                ASSERT_TRUE(eventually([&] { return (forwarded = session.get(target)).has_value(); }, patience))
                    << readFile(service.log);
                const Value instruction = Value::parse(*forwarded);
                EXPECT_EQ(std::string(instruction["url"].c_str()), endpoint);
                EXPECT_EQ(std::string(instruction["content-type"].c_str()), "application/json");
                EXPECT_EQ(std::string(instruction["data"].c_str()), paddedData(size, size));
                ++processed;
            } else {
                expected.insert(expected.end(),
                                {"JSON refused: comma or closing bracket expected at byte " + std::to_string(size - 1),
                                 "Unable to parse JSON"});
                ++errors;
            }
            ASSERT_TRUE(eventually(
                [&] {
                    auto values = service.values();
                    return values["fennic_acked"] == processed + errors && values["fennic_unacked"] == 0;
                },
                patience))
                << readFile(service.log);
            auto values = service.values();
            EXPECT_EQ(values["fennic_processed"], processed);
            EXPECT_EQ(values["fennic_errors"], errors);
            EXPECT_EQ(values["fennic_rejected"], 0u);
            EXPECT_EQ(session.ready(source), 0);
            EXPECT_EQ(session.ready(target), 0);
            EXPECT_EQ(unstamped(readFile(service.log)), expected);
        }
    }
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

// A small message that comes while a large one is read beside the loop, or
// waits to be, is forwarded after it, never before: the forwards keep the
// order the messages came in
TEST(FennicProcess, SmallMessageBehindALargeOneIsForwardedAfterIt)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = session.queue("fennic-target");
    Service service(source, "", target, "/secret");
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);

    // a large one that takes a while to read, small ones behind it, another large one between them
    const size_t sizes[] = {4 << 20, 100, 64 * 1024, 64 * 1024 + 1, 100, 1 << 20, 100};
    for (size_t id = 0; id < std::size(sizes); ++id) session.publish(source, padded(sizes[id], id));
    for (size_t id = 0; id < std::size(sizes); ++id) {
        SCOPED_TRACE(id);
        std::optional<std::string> forwarded;
        ASSERT_TRUE(eventually([&] { return (forwarded = session.get(target)).has_value(); }, patience))
            << readFile(service.log);
        EXPECT_EQ(std::string(Value::parse(*forwarded)["data"].c_str()), paddedData(sizes[id], id));
    }
    ASSERT_TRUE(eventually([&] { return service.values()["fennic_acked"] == std::size(sizes); }, patience))
        << readFile(service.log);
    EXPECT_EQ(session.ready(source), 0);
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

namespace {

// One large message holds fennic up no longer than its size takes to read:
// the messages behind it are all forwarded, the large one too, one that is
// not strict JSON is counted in the errors and forwards nothing, and TERM
// ends fennic within its bound. Returns the large message's forward.
std::string largeMessageHoldsUpNoOther(const std::string &large, const std::string &filter = "")
{
    constexpr uint64_t behind = 20;
    // the large text costs seconds of CPU under the sanitizers: a machine loaded some
    // seventy deep stretches that to tens of seconds
    constexpr auto reading = 300s;
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = session.queue("fennic-target");
    Service service(source, "", target, filter);
    if (!eventually([&] { return session.consumers(source) == 1; }, patience)) {
        ADD_FAILURE() << readFile(service.log);
        return "";
    }

    session.publish(source, large);
    session.publish(source, "{'single': 'quotes'}");
    for (uint64_t i = 0; i < behind; ++i) session.publish(source, "{\"id\":" + std::to_string(i) + "}");

    if (!eventually([&] { return service.values()["fennic_processed"] == behind + 1; }, reading)) {
        ADD_FAILURE() << readFile(service.log);
        return "";
    }
    auto values = service.values();
    EXPECT_EQ(values["fennic_errors"], 1u);
    EXPECT_EQ(values["fennic_consumed"], behind + 2);
    EXPECT_EQ(session.ready(source), 0);
    EXPECT_EQ(session.ready(target), long(behind + 1));
    EXPECT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
    return session.get(target).value_or("");
}

}

// 200,000 members (2.3 MB)
TEST(FennicProcess, MessageOfTwoHundredThousandMembersHoldsUpNoOther)
{
    constexpr size_t members = 200000;
    std::string large = "{";
    for (size_t i = 0; i < members; ++i) large += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    large.back() = '}';
    largeMessageHoldsUpNoOther(large);
}

// A wildcard filter over 250,000 root members beside 60,000 cards (3.7 MB):
// each match was once looked up from the document again, comparing every
// root member each time, and fennic was held for hours
TEST(FennicProcess, WildcardFilterOverManyMembersAndMatchesHoldsUpNoOther)
{
    constexpr size_t members = 250000, cards = 60000;
    std::string large = "{";
    for (size_t i = 0; i < members; ++i) large += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    large += "\"cards\":[";
    for (size_t i = 0; i < cards; ++i)
        large += std::string(i ? "," : "") + "{\"number\":" + std::to_string(i) + ",\"v\":1}";
    large += "]}";
    const std::string forward = largeMessageHoldsUpNoOther(large, "/cards/*/number");
    const Value data = Value::parse(Value::parse(forward)["data"].text());
    ASSERT_EQ(data.get("cards").size(), cards) << forward.substr(0, 200);
    EXPECT_EQ(data.size(), members + 1);
    for (size_t i : {size_t(0), cards - 1}) EXPECT_EQ(data.get("cards").element(i).json(), "{ \"v\": 1 }");
}

// 150,000 member names made to share the standard library's string hash
// (some 5 MB): before, each name was compared with all before it and
// fennic was held for many minutes
TEST(FennicProcess, MessageOfNamesMadeToCollideHoldsUpNoOther)
{
    largeMessageHoldsUpNoOther(Support::CollidingNames::object(150000));
}

// the resident memory of a process in KiB (VmRSS), 0 when it cannot be read
size_t residentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// The values of a large message (half a million numbers: some 140 MB once read) are freed into the
// allocator's free lists, out of reach of the heap's own trimming at its top: fennic gives their pages
// back to the system once the message is forwarded. The sanitizers' allocator keeps freed memory
// in quarantine, so it is measured in a plain build only.
TEST(FennicProcess, MemoryOfALargeMessageGoesBackToTheSystemOnceForwarded)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr size_t values = 500000;
    // what an idle fennic may grow by and still count as having given the values back
    constexpr size_t kept = 48 * 1024;
    BrokerSession session;
    const std::string source = session.queue("fennic-heap-back");
    const std::string target = session.queue("fennic-heap-back-target");
    Service service(source, "", target);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    const size_t before = residentKilobytes(service.fennic.process.pid());
    ASSERT_NE(before, 0u);
    session.publish(source, numberArray(values));
    ASSERT_TRUE(eventually([&] { return service.values()["fennic_processed"] == 1; }, patience))
        << readFile(service.log);
    size_t now = 0;
    EXPECT_TRUE(eventually(
        [&] {
            now = residentKilobytes(service.fennic.process.pid());
            return now < before + kept;
        },
        patience))
        << "resident " << before << " KiB before the message, " << now << " KiB after it";
    EXPECT_EQ(session.ready(target), 1);
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

// Under an address-space limit (what a container sets) a flood of
// number-dense messages, far more than fits at once, loses nothing: each is
// read alone and forwarded, none is counted as an error, and what a large
// document left in the heap goes back to the system
TEST(FennicProcess, FloodUnderAnAddressSpaceLimitLosesNothing)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr uint64_t flood = 20;
    constexpr size_t zeros = 200000;
    BrokerSession session;
    const std::string source = session.queue("fennic-limited");
    const std::string target = session.queue("fennic-limited-target");
    Service service(source, "", target, "", size_t(512) << 20);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    std::string body = "[0";
    for (size_t i = 1; i < zeros; ++i) body += ",0";
    body += "]";
    for (uint64_t i = 0; i < flood; ++i) session.publish(source, body);

    ASSERT_TRUE(eventually([&] { return service.values()["fennic_processed"] == flood; }, 300s))
        << readFile(service.log);
    EXPECT_EQ(service.values()["fennic_errors"], 0u);
    EXPECT_EQ(session.ready(target), static_cast<long>(flood));
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

// Under an address-space limit, a message whose values can never fit
// (nearly a million numbers, some 9 MB of text: their values want more
// than the whole limit) is read at most RequeueBackoff::ownTries times,
// each return held for a back-off of its own that the confirms of the
// others do not shorten, and is then rejected without requeue: the broker
// dead-letters it, unchanged, where its queue says, with an error line in
// fennic's log; the messages published before and while it is tried are
// all forwarded. Before, every confirm of another message set the back-off
// back to 1 s, and it was read again every second or two for ever
TEST(FennicProcess, MessageThatCanNeverFitIsDeadLetteredAfterABoundedNumberOfReads)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    using Zorvane::Rabbit::RequeueBackoff;
    // just under the reader's bound on values, which take some 280 MB
    constexpr size_t values = 990000;
    // an idle fennic maps some 80 MB
    constexpr size_t limit = size_t(256) << 20;
    // the back-offs (1 + 2 + 4 + 8 + 16 s) and six reads on a loaded machine
    constexpr auto trying = 300s;
    BrokerSession session;
    const std::string deadLetters = session.queue("fennic-unfit-dead");
    const std::string source = deadLettering(session, "fennic-unfit", deadLetters);
    const std::string target = session.queue("fennic-unfit-target");
    Service service(source, "", target, "", limit);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    const std::string never = numberArray(values);

    uint64_t published = 0;
    auto ordinary = [&] { session.publish(source, "{\"id\":" + std::to_string(published++) + "}"); };
    for (int i = 0; i < 3; ++i) ordinary();
    session.publish(source, never);
    // others keep coming while it is tried, each forwarded and confirmed
    const std::string settled = "out of memory " + std::to_string(RequeueBackoff::ownTries) + " times";
    ASSERT_TRUE(eventually(
        [&] {
            if (service.values()["fennic_processed"] + 2 > published) ordinary();
            return readFile(service.log).find(settled) != std::string::npos;
        },
        trying))
        << readFile(service.log).substr(0, 2000);
    for (int i = 0; i < 3; ++i) ordinary();

    ASSERT_TRUE(eventually([&] { return session.ready(deadLetters) == 1; }, patience)) << readFile(service.log);
    const std::optional<std::string> deadLettered = session.get(deadLetters);
    ASSERT_TRUE(deadLettered);
    EXPECT_EQ(std::hash<std::string>()(*deadLettered), std::hash<std::string>()(never))
        << deadLettered->size() << " bytes";
    ASSERT_TRUE(eventually([&] { return service.values()["fennic_processed"] == published; }, patience))
        << readFile(service.log);
    EXPECT_EQ(session.ready(target), long(published));
    EXPECT_EQ(session.ready(source), 0);

    // read as many times as the bound: requeued all but the last, which has its error line
    const std::string log = readFile(service.log);
    EXPECT_EQ(Support::linesWith(log, "] Warning: Unable to forward a message of " + std::to_string(never.size()) +
                                          " bytes: out of memory; its delivery is requeued"),
              RequeueBackoff::ownTries - 1)
        << log;
    EXPECT_EQ(Support::linesWith(log, "] Unable to forward a message of " + std::to_string(never.size()) +
                                          " bytes: out of memory 6 times; it is rejected without requeue "
                                          "(dead-lettered where its queue has a dead-letter exchange, "
                                          "else dropped by RabbitMQ)"),
              1u)
        << log;
    auto metrics = service.values();
    EXPECT_EQ(metrics["fennic_rejected"], RequeueBackoff::ownTries);
    EXPECT_EQ(metrics["fennic_consumed"], published + RequeueBackoff::ownTries);
    EXPECT_EQ(metrics["fennic_errors"], 0u);
    EXPECT_EQ(metrics["fennic_lost"], 0u);
    EXPECT_TRUE(service.fennic.process.running());
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

// A message whose body the AMQP client cannot even hold (its one block of
// 128,000,000 bytes is more than an address space of 140,000,000 leaves)
// takes the same road as one that ran out of memory while read: fennic
// hears of each delivery, counts it by the body's digest, backs it off and
// dead-letters it after the bound, with the same lines; the broker
// delivers it that many times, not hundreds. Before, the AMQP client
// requeued it at once unseen: 488 deliveries in 42 s, never dead-lettered.
TEST(FennicProcess, MessageWhoseBodyCannotBeHeldIsDeadLetteredAfterABoundedNumberOfDeliveries)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    using Zorvane::Rabbit::RequeueBackoff;
    constexpr size_t size = 128000000;
    constexpr size_t limit = 140000000;
    BrokerSession session;
    const std::string deadLetters = session.queue("fennic-unheld-dead");
    const std::string source = deadLettering(session, "fennic-unheld", deadLetters);
    const std::string target = session.queue("fennic-unheld-target");
    Service service(source, "", target, "", limit);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    std::string never = "{\"text\":\"";
    never.resize(size - 2, 'x');
    never += "\"}";
    session.publish(source, never);
    never.clear();
    never.shrink_to_fit();
    for (int i = 0; i < 3; ++i) session.publish(source, "{\"id\":" + std::to_string(i) + "}");
    const std::string settled = "out of memory " + std::to_string(RequeueBackoff::ownTries) + " times";
    // the back-offs (1 + 2 + 4 + 8 + 16 s) and six transfers on a loaded machine
    ASSERT_TRUE(eventually([&] { return readFile(service.log).find(settled) != std::string::npos; }, 300s))
        << readFile(service.log).substr(0, 2000);
    ASSERT_TRUE(eventually([&] { return session.ready(deadLetters) == 1; }, patience)) << readFile(service.log);
    const std::optional<std::string> deadLettered = session.get(deadLetters);
    ASSERT_TRUE(deadLettered);
    EXPECT_EQ(deadLettered->size(), size);
    EXPECT_EQ(deadLettered->find_first_not_of('x', 9), size - 2);
    ASSERT_TRUE(eventually([&] { return service.values()["fennic_processed"] == 3; }, patience))
        << readFile(service.log);
    EXPECT_EQ(session.ready(source), 0);

    const std::string log = readFile(service.log);
    EXPECT_EQ(Support::linesWith(log, "] Warning: Unable to forward a message of " + std::to_string(size) +
                                          " bytes: out of memory; its delivery is requeued"),
              RequeueBackoff::ownTries - 1)
        << log;
    EXPECT_EQ(Support::linesWith(log, "] Unable to forward a message of " + std::to_string(size) +
                                          " bytes: out of memory 6 times; it is rejected without requeue "
                                          "(dead-lettered where its queue has a dead-letter exchange, "
                                          "else dropped by RabbitMQ)"),
              1u)
        << log;
    auto metrics = service.values();
    EXPECT_EQ(metrics["fennic_consumed"], 3 + RequeueBackoff::ownTries);
    EXPECT_EQ(metrics["fennic_rejected"], RequeueBackoff::ownTries);
    EXPECT_EQ(metrics["fennic_errors"], 0u);
    // the broker's own count: delivered again as often as the bound allows, no more
    EXPECT_TRUE(eventually([&] { return redeliveries(source) >= RequeueBackoff::ownTries - 1; }, patience));
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(redeliveries(source), RequeueBackoff::ownTries - 1);
    EXPECT_TRUE(service.fennic.process.running());
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

// Under an address-space limit, a burst of copies of one message that fits
// alone (400,000 numbers, whose values take some half the limit) is all
// forwarded: a copy that runs out of memory while the others held memory
// waits its turn, uncounted, and none is dead-lettered as if it never fit;
// nor does a want of memory on the reading thread end fennic
TEST(FennicProcess, BurstOfCopiesThatFitAloneIsAllForwardedUnderAnAddressSpaceLimit)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr size_t values = 400000;
    constexpr uint64_t copies = 12;
    constexpr size_t limit = size_t(256) << 20;
    BrokerSession session;
    const std::string deadLetters = session.queue("fennic-burst-dead");
    const std::string source = deadLettering(session, "fennic-burst", deadLetters);
    const std::string target = session.queue("fennic-burst-target");
    Service service(source, "", target, "", limit);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    const std::string body = numberArray(values);
    for (uint64_t i = 0; i < copies; ++i) session.publish(source, body);

    ASSERT_TRUE(eventually([&] { return service.values()["fennic_processed"] == copies || !service.serving(); }, 300s))
        << readFile(service.log).substr(0, 2000);
    EXPECT_TRUE(service.fennic.process.running()) << readFile(service.log).substr(0, 2000);
    EXPECT_EQ(session.ready(target), static_cast<long>(copies));
    EXPECT_EQ(session.ready(deadLetters), 0);
    EXPECT_EQ(service.values()["fennic_errors"], 0u);
    EXPECT_EQ(readFile(service.log).find("rejected without requeue"), std::string::npos) << readFile(service.log);
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

// A message whose forward would be larger than RabbitMQ takes (a string of
// slashes is written four times as long inside the forward's data text) is
// counted in the errors and dropped with its line; before, the broker closed
// the channel, fennic ended, and so did every instance the source came to
TEST(FennicProcess, ForwardLargerThanTheBrokerTakesIsDroppedAndCounted)
{
    constexpr size_t slashes = 40u << 20;
    constexpr auto writing = 300s;
    // a broker of its own: messages this large would hold up the shared one's other tests
    Support::PrivateBroker broker;
    broker.use();
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = session.queue("fennic-target");
    Service service(source, "", target);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);

    session.publish(source, "{\"a\":\"" + std::string(slashes, '/') + "\"}");
    session.publish(source, "{\"id\":1}");
    // the session's loop runs while it counts: that sends the large body out
    ASSERT_TRUE(eventually([&] { return session.ready(source) == 0; }, writing));

    ASSERT_TRUE(eventually([&] { return service.values()["fennic_processed"] == 1; }, writing))
        << readFile(service.log).substr(0, 2000);
    auto values = service.values();
    EXPECT_EQ(values["fennic_errors"], 1u);
    EXPECT_EQ(values["fennic_consumed"], 2u);
    EXPECT_EQ(session.ready(source), 0);
    EXPECT_NE(readFile(service.log).find("Unable to forward a message: its call instruction of "), std::string::npos)
        << readFile(service.log).substr(0, 2000);
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

// A TERM while fennic reads the largest messages it takes (several, so
// that a read is under way when it comes) ends it in order within its stop
// bound: status 0, and every message either forwarded or back in its queue
TEST(FennicProcess, TermWhileReadingTheLargestMessagesLosesNothing)
{
    constexpr size_t members = 200000;
    constexpr long large = 5;
    // the stop's own bound, and the reads it may have to let end: one under way, one begun as it ends
    constexpr auto bound = 5s + 2 * patience;
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = session.queue("fennic-target");
    Service service(source, "", target);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);

    std::string tail;
    for (size_t i = 0; i < members; ++i) tail += ",\"member" + std::to_string(i) + "\":" + std::to_string(i);
    for (long id = 0; id < large; ++id) session.publish(source, "{\"id\":" + std::to_string(id) + tail + "}");
    // the broker handed them out: fennic reads them one after the other, for seconds each
    ASSERT_TRUE(eventually([&] { return session.ready(source) == 0; }, patience));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(bound + 10s), std::optional<int>(0)) << readFile(service.log);
    const auto stopped = std::chrono::steady_clock::now() - start;
    EXPECT_LT(stopped, bound) << readFile(service.log);
    EXPECT_EQ(readFile(service.log).find("Stop did not end"), std::string::npos) << readFile(service.log);

    // each message once or more, in one queue or the other
    std::vector<int> seen(large, 0);
    long forwarded = 0;
    for (const std::string &queue : {source, target})
        while (auto body = session.get(queue)) {
            forwarded += queue == target;
            // the id is the first member, as it came or inside the forward's data text
            const size_t at = body->find_first_of("0123456789", body->find("id"));
            ASSERT_NE(at, std::string::npos) << body->substr(0, 200);
            const long id = std::stol(body->substr(at, 8));
            ASSERT_TRUE(id >= 0 && id < large) << body->substr(0, 200);
            ++seen[static_cast<size_t>(id)];
        }
    for (long id = 0; id < large; ++id) EXPECT_GE(seen[static_cast<size_t>(id)], 1) << id;
    // the stop read on none that came after it: they went back to their queue
    EXPECT_LT(forwarded, large);
    std::cerr << "stopped after " << std::chrono::duration<double>(stopped).count() << " s, " << forwarded << " of "
              << large << " forwarded\n"
              << readFile(service.log);
}

// A TERM while fennic reads large messages (the example filter's shape,
// seconds each to read), all of them handed to it, gives the read under way
// up and begins no other: fennic ends in order within its stop bound, and
// what it did not forward is back in its queue, each message in one queue
// or the other, once. Before, fennic read them on its loop, took the TERM
// only once they were read, and forwarded them all
TEST(FennicProcess, TermGivesUpTheReadUnderWayAndTheMessagesGoBack)
{
    // Three messages whose work goes mostly to one stage each: the read
    // (300,000 cards), the filter (a message of 180 kB read at once, whose
    // 60,000 cards 5,000 filters each walk: minutes of work if nothing
    // stops it) or the write (a string of 2,000,000 characters that are
    // each written as an escape, and escaped again inside the instruction).
    // TERM comes while the first is worked on: it is given up, whatever
    // the stage, and fennic ends within its bound.
    constexpr uint64_t large = 3;
    struct Case
    {
        const char *stage;
        std::string filter;
        std::function<std::string(uint64_t id)> body;
    };
    const auto cards = [](size_t count, const std::function<std::string(size_t)> &card) {
        std::string tail;
        for (size_t i = 0; i < count; ++i) tail += "," + card(i);
        return tail + "]}";
    };
    const std::string numbered =
        cards(300000, [](size_t i) { return "{\"number\":" + std::to_string(4000000000000000 + i) + ",\"v\":1}"; });
    const std::string plain = cards(60000, [](size_t) { return std::string("{}"); });
    // short names: the option is one argument of at most 128 kB
    std::string filters;
    for (int i = 0; i < 5000; ++i) filters += (i ? " /cards/*/" : "/cards/*/") + std::to_string(i);
    std::string escapes;
    for (size_t i = 0; i < 2000000; ++i) escapes += "\\u0001";
    const Case cases[] = {
        {"read", "/cards/*/number",
         [&](uint64_t id) { return "{\"id\":" + std::to_string(id) + ",\"cards\":[{}" + numbered; }},
        {"filter", filters, [&](uint64_t id) { return "{\"id\":" + std::to_string(id) + ",\"cards\":[{}" + plain; }},
        {"write", "", [&](uint64_t id) { return "{\"id\":" + std::to_string(id) + ",\"s\":\"" + escapes + "\"}"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stage);
        BrokerSession session;
        const std::string source = session.queue("fennic-source");
        const std::string target = session.queue("fennic-target");
        Service service(source, "", target, c.filter);
        ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
        for (uint64_t id = 0; id < large; ++id) session.publish(source, c.body(id));
        // all handed to fennic, which works on them one after the other
        ASSERT_TRUE(eventually([&] { return service.values()["fennic_consumed"] == large; }, patience + patience))
            << readFile(service.log);
        ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
        EXPECT_EQ(service.fennic.process.wait(patience + patience), std::optional<int>(0)) << readFile(service.log);
        // the stop's bound did not run out: it ended in order
        EXPECT_EQ(readFile(service.log).find("Stop did not end"), std::string::npos) << readFile(service.log);

        std::vector<int> seen(large, 0);
        uint64_t forwarded = 0;
        ASSERT_TRUE(eventually([&] { return session.ready(source) + session.ready(target) == long(large); }, patience));
        for (const std::string &queue : {source, target})
            while (auto body = session.get(queue)) {
                forwarded += queue == target;
                const size_t at = body->find_first_of("0123456789", body->find("id"));
                ASSERT_NE(at, std::string::npos) << body->substr(0, 200);
                const size_t id = std::stoul(body->substr(at, 1));
                ASSERT_LT(id, large) << body->substr(0, 200);
                ++seen[id];
            }
        EXPECT_EQ(seen, std::vector<int>(large, 1));
        // those not begun when the stop came were not worked on
        EXPECT_LT(forwarded, large);
    }
}

// A forward of megabytes that the broker still takes, slowly, when TERM
// comes holds the stop while its bytes leave, past the stop's bound from
// the TERM: fennic ends in order once it is confirmed, its source
// acknowledged, and it is not forwarded again. A broker that takes nothing
// more of it ends the stop at the bound as before: the connection is dropped
// with a Warning and the source goes back to its queue. Before, the bound
// counted from the TERM alone and dropped the forward half sent
TEST(FennicProcess, StopWaitsForTheForwardTheBrokerStillTakesAndNotForOneItTakesNoMore)
{
    // at this rate the forward takes 8 s to leave, longer than the stop's bound of 5 s
    constexpr size_t size = size_t(32) << 20;
    constexpr size_t rate = size_t(4) << 20;
    constexpr auto leaving = std::chrono::seconds(size / rate);
    struct Case
    {
        const char *name;
        // the broker takes nothing more once the forward is under way
        bool held;
    };
    const Case cases[] = {{"taken slowly", false}, {"taken no more", true}};
    const std::string body = "{\"s\":\"" + std::string(size, 'a') + "\"}";
    const AMQP::Address broker(Support::brokerAddress());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BrokerSession session;
        const std::string source = session.queue("fennic-source");
        const std::string target = session.queue("fennic-target");
        Support::ThrottledRelay relay(broker.port(), rate);
        const std::string address = "amqp://" + broker.login().user() + ":" + broker.login().password() +
                                    "@127.0.0.1:" + std::to_string(relay.port()) + "/";
        Service service(source, "", target, "", 0, address);
        ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
        session.publish(source, body);
        // the forward is under way: a second's worth of it passed, far more than anything else fennic sends
        ASSERT_TRUE(eventually([&] { return relay.passed() >= rate; }, patience)) << readFile(service.log);
        if (c.held) relay.hold();
        ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
        EXPECT_EQ(service.fennic.process.wait(leaving + patience), std::optional<int>(0)) << readFile(service.log);
        const std::string log = readFile(service.log);
        if (!c.held) {
            EXPECT_EQ(log.find("Stop did not end"), std::string::npos) << log;
            EXPECT_TRUE(eventually([&] { return session.ready(target) == 1; }, patience));
            EXPECT_EQ(session.ready(source), 0);
            const std::optional<std::string> forwarded = session.get(target);
            ASSERT_TRUE(forwarded.has_value());
            EXPECT_GT(forwarded->size(), size);
            continue;
        }
        EXPECT_NE(log.find("] Warning: Stop did not end within"), std::string::npos) << log;
        // the broker hears of the end once the relay goes: the half-sent forward is dropped, its source kept
        relay.close();
        EXPECT_TRUE(eventually([&] { return session.ready(source) == 1; }, patience)) << log;
        EXPECT_EQ(session.ready(target), 0);
    }
}

TEST(FennicProcess, ConsumesAnExchangeAndPublishesToAnExchange)
{
    BrokerSession session;
    const std::string in = session.exchange("fennic-in");
    const std::string out = session.exchange("fennic-out");
    const std::string target = session.queue("fennic-target");
    session.bind(out, target, "forward:key");
    // the routing key of the source may hold colons: only the first one separates
    Service service(in + ":source:key", out, "forward:key");
    ASSERT_TRUE(eventually([&] { return service.serving(); }, patience)) << readFile(service.log);
    std::optional<std::string> forwarded;
    // the private queue is bound shortly after the start: publish until one arrives
    ASSERT_TRUE(eventually(
        [&] {
            session.publish(in, "source:key", "[1]");
            return (forwarded = session.get(target)).has_value();
        },
        patience))
        << readFile(service.log);
    EXPECT_EQ(std::string(Value::parse(*forwarded)["data"].c_str()), "[ 1 ]");
    ASSERT_TRUE(service.fennic.process.signal(SIGINT));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

TEST(FennicProcess, RefusedPublicationRequeuesTheSource)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = boundedQueue(session, 0);
    Service service(source, "", target);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    session.publish(source, R"({"n":1})");
    ASSERT_TRUE(eventually(
        [&] {
            auto values = service.values();
            return values["fennic_lost"] >= 2 && values["fennic_rejected"] >= 2;
        },
        30s))
        << readFile(service.log);
    // each refusal is one loss and one rejection, the last one perhaps still
    // held back; nothing was acknowledged
    auto values = service.values();
    EXPECT_LE(values["fennic_rejected"], values["fennic_lost"]);
    EXPECT_LE(values["fennic_lost"], values["fennic_rejected"] + 1);
    EXPECT_EQ(values["fennic_consumed"], values["fennic_rejected"] + values["fennic_unacked"]);
    EXPECT_EQ(values["fennic_processed"], 0u);
    EXPECT_EQ(values["fennic_acked"], 0u);
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
    // the source message is back in its queue, not lost
    EXPECT_TRUE(eventually([&] { return session.ready(source) == 1; }, patience));
    EXPECT_EQ(session.ready(target), 0);
    // the log holds the back-offs' Warnings and nothing else
    backOffWarnings(readFile(service.log), "");
}

TEST(FennicProcess, ForwardThatNothingIsBoundToTakeLeavesTheSourceInItsQueue)
{
    struct Case
    {
        const char *name;
        // the exchange to forward to, made by the test when true; else the default exchange
        bool exchange;
        const char *routingKey;
    };
    const Case cases[] = {
        {"exchange without a binding for the key", true, "nowhere"},
        {"default exchange and a queue that does not exist", false, "fennic-no-such-queue"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        BrokerSession session;
        const std::string source = session.queue("fennic-source");
        const std::string exchange = test.exchange ? session.exchange("fennic-unbound") : "";
        Service service(source, exchange, test.routingKey);
        ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
        session.publish(source, R"({"n":1})");
        // awaited: the broker returned the forward, whose source is rejected after a back-off
        ASSERT_TRUE(eventually([&] { return service.values()["fennic_rejected"] >= 1; }, patience))
            << readFile(service.log);
        auto values = service.values();
        EXPECT_EQ(values["fennic_processed"], 0u);
        EXPECT_EQ(values["fennic_acked"], 0u);
        // rejected, and nothing lost: the source stays in its queue
        EXPECT_EQ(values["fennic_lost"], 0u);
        ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
        EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
        // the source message is back in its queue, not lost
        EXPECT_TRUE(eventually([&] { return session.ready(source) == 1; }, patience));
        // one Warning names where it went, beside the back-off's
        const std::string log = readFile(service.log);
        const std::string warning =
            "] Warning: 1 forward(s) to exchange \"" + exchange + "\" with routing key \"" + test.routingKey +
            "\" returned by RabbitMQ, nothing is bound to take them: their sources are requeued";
        EXPECT_NE(log.find(warning), std::string::npos) << log;
    }
}

TEST(FennicProcess, RefusedForwardsBackOffAndGoThroughOnceTheQueueHasRoom)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string target = boundedQueue(session, 1);
    // full: the broker refuses every forward until the test takes this away
    session.publish(target, "filler");
    ASSERT_TRUE(eventually([&] { return session.ready(target) == 1; }, patience));
    Service service(source, "", target);
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    const auto begin = std::chrono::steady_clock::now();
    session.publish(source, R"({"n":1})");
    // back-offs of 1, 2, 4, ... seconds: the refusals come at 0, 1, 3, 7, ... seconds
    ASSERT_TRUE(eventually([&] { return service.values()["fennic_lost"] >= 3; }, 60s)) << readFile(service.log);
    std::this_thread::sleep_for(1s);
    const uint64_t lost = service.values()["fennic_lost"];
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto rounds = static_cast<uint64_t>(std::floor(std::log2(elapsed + 1))) + 1;
    EXPECT_LE(lost, rounds) << "in " << elapsed << " s";

    // one Warning per back-off, with the count, and nothing else
    const std::string log = readFile(service.log);
    size_t warnings = backOffWarnings(log, "1 time(s): 1 deliveries are requeued after a back-off of ");
    EXPECT_GE(warnings, 2u) << log;
    EXPECT_LE(warnings, rounds) << log;

    // room in the queue: the forward goes through at the end of the back-off, nothing lost
    EXPECT_EQ(session.get(target), std::optional<std::string>("filler"));
    ASSERT_TRUE(eventually([&] { return service.values()["fennic_processed"] == 1; }, 60s)) << readFile(service.log);
    std::optional<std::string> forwarded = session.get(target);
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(std::string(Value::parse(*forwarded)["data"].c_str()), R"({ "n": 1 })");
    auto values = service.values();
    EXPECT_EQ(values["fennic_acked"], 1u);
    EXPECT_EQ(values["fennic_unacked"], 0u);
    EXPECT_EQ(values["fennic_rejected"], values["fennic_lost"]);
    EXPECT_EQ(session.ready(source), 0);
    ASSERT_TRUE(service.fennic.process.signal(SIGTERM));
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(0));
}

TEST(FennicProcess, ChannelErrorReachesPublisherAndConsumerAndEndsFennic)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    const std::string exchange = session.exchange("fennic-vanishing");
    Service service(source, exchange, "key");
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    // deleted under fennic: the forward fails the channel
    session.removeExchange(exchange);
    session.publish(source, R"({"n":1})");
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(1));
    const std::string log = readFile(service.log);
    EXPECT_NE(log.find("] RabbitMQ consumer error: "), std::string::npos) << log;
    // the publication was lost, so the source message is delivered again to the next consumer
    EXPECT_TRUE(eventually([&] { return session.ready(source) == 1; }, patience));
}

TEST(FennicProcess, MissingExchangeEndsFennicBeforeItConsumesAnything)
{
    constexpr long count = 5;
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    for (long i = 0; i < count; ++i) session.publish(source, R"({"n":1})");
    ASSERT_TRUE(eventually([&] { return session.ready(source) == count; }, patience));
    const std::string missing = Support::uniqueName("fennic-no-such-exchange");
    Service service(source, missing, "key");
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(1));
    const std::string log = readFile(service.log);
    // the broker's reason, with the exchange's name
    EXPECT_NE(log.find("] RabbitMQ consumer error: NOT_FOUND"), std::string::npos) << log;
    EXPECT_NE(log.find(missing), std::string::npos) << log;
    // nothing was delivered to fennic: every message waits in the source as it came
    EXPECT_EQ(session.ready(source), count);
    for (long i = 0; i < count; ++i) {
        bool redelivered = true;
        EXPECT_TRUE(session.get(source, &redelivered));
        EXPECT_FALSE(redelivered) << "message " << i;
    }
}

TEST(FennicProcess, MissingSourceQueueEndsFennicWithFailure)
{
    Service service(Support::uniqueName("fennic-missing"), "", "nowhere");
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(1));
    const std::string log = readFile(service.log);
    EXPECT_NE(log.find("] RabbitMQ consumer error: "), std::string::npos) << log;
    EXPECT_NE(log.find("NOT_FOUND"), std::string::npos) << log;
}

TEST(FennicProcess, DeletedSourceQueueEndsFennicWithFailure)
{
    BrokerSession session;
    const std::string source = session.queue("fennic-source");
    Service service(source, "", "nowhere");
    ASSERT_TRUE(eventually([&] { return session.consumers(source) == 1; }, patience)) << readFile(service.log);
    session.remove(source);
    EXPECT_EQ(service.fennic.process.wait(patience), std::optional<int>(1));
    const std::string log = readFile(service.log);
    // the broker's reason names the queue
    EXPECT_NE(log.find("] RabbitMQ consumer error: NOT_FOUND - no queue '" + source + "'"), std::string::npos) << log;
}

TEST(FennicProcess, PrefetchComesFromFileEnvironmentAndCommandLine)
{
    struct Case
    {
        const char *name;
        std::string configuration;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        const char *seen;
    };
    const Case cases[] = {
        {"default", "", {}, {}, "\"prefetch_count\":100,"},
        {"file", "qos = 3\n", {}, {}, "\"prefetch_count\":3,"},
        {"command line over environment over file",
         "qos = 3\n",
         {"FENNIC_QOS=5"},
         {"--qos", "7"},
         "\"prefetch_count\":7,"},
        {"environment over file", "qos = 3\n", {"FENNIC_QOS=5"}, {}, "\"prefetch_count\":5,"},
        // no leading digits: 0, which the broker reads as no limit
        {"no digits", "", {}, {"--qos", "many"}, "\"prefetch_count\":0,"},
    };
    BrokerSession session;
    TempDirectory directory;
    std::vector<std::string> queues;
    std::vector<std::unique_ptr<Fennic>> programs;
    for (const auto &c : cases) {
        queues.push_back(session.queue("fennic-prefetch"));
        std::vector<std::string> arguments{"--address",
                                           Support::brokerAddress(),
                                           "--endpoint",
                                           endpoint,
                                           "--from",
                                           queues.back(),
                                           "--routingkey",
                                           "nowhere",
                                           "--port",
                                           std::to_string(Support::freePort()),
                                           "--application-log",
                                           directory.file(std::string(c.name) + ".log")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        programs.push_back(std::make_unique<Fennic>(arguments, c.configuration, c.environment));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string details;
        EXPECT_TRUE(eventually(
            [&] {
                details = Support::Management().request("GET", "/api/queues/%2F/" + queues[i]).body;
                return details.find("\"consumer_details\":[{") != std::string::npos;
            },
            patience))
            << details << readFile(directory.file(std::string(cases[i].name) + ".log"));
        EXPECT_NE(details.find(cases[i].seen), std::string::npos) << details;
    }
    for (auto &program : programs) {
        program->process.signal(SIGTERM);
        EXPECT_EQ(program->process.wait(patience), std::optional<int>(0));
    }
}
