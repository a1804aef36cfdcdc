// The vestrel program end to end: the real broker in a private virtual
// host, a programmable web hook on 127.0.0.2, vestrel as a process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "amqp/channel/channel.h"
#include "amqp/channel/deferred_consumer.h"
#include "amqp/channel/deferred_delete.h"
#include "amqp/transport/address.h"
#include "json/value.h"
#include "rabbit/requeue_backoff.h"
#include "rabbit/rest/client.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/colliding_names.h"
#include "support/fixtures/command.h"
#include "support/fixtures/eventually.h"
#include "support/fixtures/files.h"
#include "support/fixtures/free_port.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/invalid_utf8.h"
#include "support/fixtures/net_namespace.h"
#include "support/fixtures/promtool.h"
#include "support/fixtures/strict_json.h"
#include "support/fixtures/test_ca.h"
#include "support/rigs/amqp_pump.h"
#include "support/services/http_signature.h"
#include "support/services/management.h"
#include "support/services/private_broker.h"
#include "support/services/vestrel_configuration.h"
#include "support/services/vestrel_topology.h"
#include "support/services/webhook_peer.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::eventually;
using Support::FetchedMessage;
using Support::linesWith;
using Support::VestrelConfiguration;
using Support::VestrelTopology;
using Support::WebhookPeer;
using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

constexpr auto patience = 20s;

// vestrel on a topology with a configuration of its own; stopped (TERM, then KILL) when it goes
struct Vestrel
{
    VestrelConfiguration &configuration;
    std::unique_ptr<ChildProcess> process;

    // the address-space limit it runs under; 0: none
    size_t addressSpace = 0;

    explicit Vestrel(VestrelConfiguration &configuration, size_t addressSpace = 0)
        : configuration(configuration), addressSpace(addressSpace)
    {
        start();
    }
    // a vestrel still running stops in order: TERM ends it with status 0 (and no sanitizer report)
    ~Vestrel()
    {
        if (process && process->running()) {
            EXPECT_EQ(process->stop(), 0) << trace();
        }
    }

    void start()
    {
        ChildProcess::Options options;
        options.addressSpace = addressSpace;
        process = std::make_unique<ChildProcess>(VESTREL_PROGRAM, configuration.arguments(), options);
    }

    // the log so far, and what went to standard error, for failure messages
    std::string trace() const { return configuration.log() + process->errors(); }
};

// an instruction for the URL with a little form data
std::string instruction(const std::string &url, const std::string &id = "1")
{
    return R"({"url": ")" + url + R"(", "data": {"id": ")" + id + R"(", "text": "x y"}})";
}

// instructions for the URL with the ids 0 to count - 1
template <typename Count> std::vector<std::string> instructions(const std::string &url, Count count)
{
    std::vector<std::string> bodies;
    for (Count i = 0; i < count; ++i) bodies.push_back(instruction(url, std::to_string(i)));
    return bodies;
}

Value parsed(const FetchedMessage &message) { return Value::parse(message.body); }

size_t attempts(const FetchedMessage &message)
{
    Value results = parsed(message)["results"];
    return results.type() == Type::Array ? results.size() : 0;
}

// what curl gets from the metrics web server: the body, then the status on the last line
std::string fetch(const VestrelConfiguration &configuration, const std::string &path)
{
    return Support::command("curl -s --max-time 5 '" + configuration.metricsUrl(path) + "'");
}

// one metric's value line from a /metrics answer, -1 without it
long long metric(const std::string &metrics, const std::string &name)
{
    std::string prefix = "\nvestrel_" + name + " ";
    size_t at = metrics.find(prefix);
    return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + prefix.size()));
}

// the log's Critical lines, each without its level and time
std::vector<std::string> criticalLines(const std::string &log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    const std::string level = "[Critical] [";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(level, 0) == 0 && line.find("] ", level.size()) != std::string::npos)
            lines.push_back(line.substr(line.find("] ", level.size()) + 2));
    return lines;
}

// a started vestrel with a hook that answers 200, waiting for its consumer
struct Rig
{
    VestrelTopology topology;
    WebhookPeer peer;
    VestrelConfiguration configuration{topology};

    explicit Rig(const VestrelTopology::Settings &settings = {}) : topology(settings) {}

    std::unique_ptr<Vestrel> start()
    {
        auto vestrel = std::make_unique<Vestrel>(configuration);
        EXPECT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel->trace();
        return vestrel;
    }
};

}

TEST(Service, SuccessPublishesOneResultAndAcknowledges)
{
    Rig rig;
    auto vestrel = rig.start();
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/hook"))));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, 1, patience)) << vestrel->trace();

    auto message = rig.topology.get(VestrelTopology::successKey);
    ASSERT_TRUE(message);
    Value results = parsed(*message)["results"];
    ASSERT_EQ(results.type(), Type::Array);
    ASSERT_EQ(results.size(), 1u);
    Value result = results.element(0);
    EXPECT_STREQ(result["ip"].c_str(), "127.0.0.2");
    EXPECT_EQ(result["port"].numeric(), rig.peer.port());
    EXPECT_EQ(std::string(result["header"].c_str()).rfind("HTTP/1.1 200", 0), 0u) << result.json();
    EXPECT_EQ(result["code"].numeric(), 200);
    EXPECT_NEAR(static_cast<double>(result["time"].numeric()), static_cast<double>(time(nullptr)), 30.0);
    EXPECT_EQ(result["duration"].type(), Type::Double);
    EXPECT_TRUE(result["error"].isNull());
    EXPECT_STREQ(parsed(*message)["data"]["id"].c_str(), "1");

    ASSERT_EQ(rig.peer.count(), 1u);
    auto request = rig.peer.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/hook");
    EXPECT_EQ(request.body, "id=1&text=x+y");
    EXPECT_EQ(request.header("Content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("User-agent"), "Zorvane Vestrel");
    // unsigned without a key
    EXPECT_FALSE(request.has("Signature"));

    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_EQ(rig.topology.count(VestrelTopology::delayedKey), 0u);
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 0u);
}

TEST(Service, FailuresAreRetriedUntilTheAttemptLimit)
{
    Rig rig(VestrelTopology::Settings{std::chrono::milliseconds(300), ""});
    rig.peer.answer(500);
    rig.configuration.set("max-attempts", "3");
    auto vestrel = rig.start();
    double published = static_cast<double>(time(nullptr));
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/fail"))));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 3, patience)) << vestrel->trace();
    // nothing more comes: the third failure is not retried
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(rig.peer.count(), 3u);

    auto failures = rig.topology.drain(VestrelTopology::failureKey);
    ASSERT_EQ(failures.size(), 3u);
    std::multiset<size_t> counts;
    for (const auto &failure : failures) counts.insert(attempts(failure));
    EXPECT_EQ(counts, (std::multiset<size_t>{1, 2, 3}));
    for (const auto &failure : failures) {
        Value results = parsed(failure)["results"];
        for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results.element(i)["code"].numeric(), 500);
    }

    auto delayed = rig.topology.drain(VestrelTopology::delayedKey);
    ASSERT_EQ(delayed.size(), 2u);
    std::multiset<size_t> delayedCounts;
    for (const auto &copy : delayed) {
        delayedCounts.insert(attempts(copy));
        double stamp = static_cast<double>(copy.properties.timestamp());
        EXPECT_NEAR(stamp, published + 300, 10.0);
    }
    EXPECT_EQ(delayedCounts, (std::multiset<size_t>{1, 2}));
    EXPECT_NE(vestrel->configuration.log().find("gave response: 500"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
}

TEST(Service, DefaultKeySignsTheRequest)
{
    Rig rig;
    Support::TestCa keys("Vestrel Service Keys");
    std::string keyFile = keys.makeKey("default");
    rig.configuration.set("private-key", keyFile);
    rig.configuration.set("key-id", "service-key");
    auto vestrel = rig.start();
    ASSERT_TRUE(rig.topology.publish(R"({"url": ")" + rig.peer.url("/signed") +
                                     R"(", "data": "{\"a\": 1}", "content-type": "application/json",
                                        "headers": {"X-extra": "yes", "Host": "evil.example", "Connection": "close"}})"));
    ASSERT_TRUE(rig.peer.waitFor(1, patience)) << vestrel->trace();
    auto request = rig.peer.requests().front();
    EXPECT_EQ(request.body, R"({"a": 1})");
    EXPECT_EQ(request.header("Content-type"), "application/json");
    EXPECT_EQ(request.header("X-extra"), "yes");
    // headers that vestrel writes itself or that frame the connection are not taken from the instruction
    EXPECT_EQ(request.values("Host"), std::vector<std::string>{"127.0.0.2"});
    EXPECT_EQ(request.values("Connection"), std::vector<std::string>{"keep-alive"});
    auto check = Support::checkSignature(request, Support::publicKeyOf(keyFile));
    EXPECT_TRUE(check.valid()) << check.problem << "\n" << check.signingString;
    EXPECT_EQ(check.keyId, "service-key");
    EXPECT_EQ(check.algorithm, "rsa-sha256");
    EXPECT_EQ(check.headers, (std::vector<std::string>{"(request-target)", "host", "date", "content-length",
                                                       "content-type", "digest", "x-nonce", "x-extra"}));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, 1, patience));
}

TEST(Service, BytesThatAreNotUtf8AreReadAsABrowserReadsThemInEveryAttemptAndResult)
{
    Rig rig(VestrelTopology::Settings{std::chrono::milliseconds(300), ""});
    rig.configuration.set("max-attempts", "2");
    const auto &cases = Support::invalidUtf8;
    const size_t count = std::size(cases);
    // each case's first attempt fails, the second succeeds; both answers carry the case's bytes in their head
    std::mutex mutex;
    std::set<std::string> answered;
    rig.peer.answer([&](const Support::WebhookRequest &request) {
        Support::WebhookReply reply;
        size_t index = std::stoul(request.target.substr(2));
        reply.headers.emplace_back("X-Bytes", "h" + Support::bytes(cases[index].input));
        std::lock_guard<std::mutex> lock(mutex);
        if (answered.insert(request.target.substr(0, request.target.find('/', 2))).second) reply.status = 500;
        return reply;
    });
    auto vestrel = rig.start();
    for (size_t index = 0; index < count; ++index) {
        std::string input = Support::bytes(cases[index].input);
        std::string body = R"({"url": ")" + rig.peer.url("/c" + std::to_string(index) + "/u" + input) +
                           R"(", "data": "d)" + input + R"(", "content-type": "text/plain", "headers": {"X-Test": "h)" +
                           input + R"("}})";
        ASSERT_TRUE(rig.topology.publish(body));
    }
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, static_cast<uint32_t>(count), 60s))
        << vestrel->trace();

    std::vector<std::string> texts;
    std::vector<Value> results;
    for (const char *key : {VestrelTopology::successKey, VestrelTopology::failureKey, VestrelTopology::delayedKey})
        for (const auto &message : rig.topology.drain(key)) {
            texts.push_back(message.body);
            results.push_back(parsed(message));
        }
    EXPECT_EQ(texts.size(), 3 * count);
    EXPECT_EQ(Support::strictJsonErrors(texts), "");

    auto requests = rig.peer.requests();
    for (size_t index = 0; index < count; ++index) {
        SCOPED_TRACE(cases[index].name);
        std::string read = Support::bytes(cases[index].read);
        std::string prefix = "/c" + std::to_string(index) + "/";
        std::vector<Support::WebhookRequest> attempts;
        for (const auto &request : requests)
            if (request.target.rfind(prefix, 0) == 0) attempts.push_back(request);
        ASSERT_EQ(attempts.size(), 2u);
        // the same bytes in both attempts: what the first one read is what the retry copy carries
        EXPECT_EQ(Support::hex(attempts[0].body), Support::hex("d" + read));
        EXPECT_EQ(Support::hex(attempts[1].body), Support::hex(attempts[0].body));
        EXPECT_EQ(attempts[1].target, attempts[0].target);
        EXPECT_EQ(attempts[0].target.find_first_of("\x80\xff"), std::string::npos) << attempts[0].target;
        // the response heads went into the results as read
        for (const auto &result : results) {
            if (std::string(result["url"].c_str()).find(prefix) == std::string::npos) continue;
            Value list = result["results"];
            for (size_t i = 0; i < list.size(); ++i)
                EXPECT_NE(std::string(list.element(i)["header"].c_str()).find("X-Bytes: h" + read), std::string::npos)
                    << list.element(i).json();
            EXPECT_EQ(Support::hex(result["data"].c_str()), Support::hex("d" + read));
            EXPECT_EQ(Support::hex(result["headers"]["X-Test"].c_str()), Support::hex("h" + read));
        }
    }
}

TEST(Service, NulsAndIntegersBeyondSixtyFourBitsReachTheHookWholeInEveryAttemptAndResult)
{
    using namespace std::string_literals;
    struct Case
    {
        // the instruction's data and content type; the body the hook gets
        const char *data;
        const char *contentType;
        std::string body;
    };
    const Case cases[] = {
        {R"("\u0000ab\u0000c\u0000")", "text/plain", "\0ab\0c\0"s}, // 00 61 62 00 63 00
        {R"(["x\u0000y", {"k": "\u0000"}])", "application/json", R"([ "x\u0000y", { "k": "\u0000" } ])"},
        {R"({"s": "a\u0000b", "o": {"t": "\u0000"}})", nullptr, "s=a%00b&o%5bt%5d=%00"},
        // integers at the 64-bit limits and past them, which libfastjson alone clamps
        {R"([12345678901234567890, -12345678901234567890, 9223372036854775807, -9223372036854775808])",
         "application/json",
         "[ 12345678901234567890, -12345678901234567890, 9223372036854775807, -9223372036854775808 ]"},
        {R"({"a": 9223372036854775808, "b": -9223372036854775809, "c": [18446744073709551616], "d": {"e": 1e400}})",
         nullptr, "a=9223372036854775808&b=-9223372036854775809&c%5b%5d=18446744073709551616&d%5be%5d=1e400"},
        // a negative zero as it was sent, in a form and in a JSON body
        {R"({"z": -0, "y": [-0, -0.0]})", nullptr, "z=-0&y%5b%5d=-0&y%5b%5d=-0.0"},
        {R"([-0])", "application/json", "[ -0 ]"},
    };
    const size_t count = std::size(cases);
    Rig rig(VestrelTopology::Settings{std::chrono::milliseconds(300), ""});
    rig.configuration.set("max-attempts", "2");
    // each case's first attempt fails, so that the second one reads the retry copy
    std::mutex mutex;
    std::set<std::string> answered;
    rig.peer.answer([&](const Support::WebhookRequest &request) {
        Support::WebhookReply reply;
        std::lock_guard<std::mutex> lock(mutex);
        if (answered.insert(request.target).second) reply.status = 500;
        return reply;
    });
    auto vestrel = rig.start();
    for (size_t index = 0; index < count; ++index) {
        std::string type = cases[index].contentType ? R"(, "content-type": ")"s + cases[index].contentType + "\"" : "";
        ASSERT_TRUE(rig.topology.publish(R"({"url": ")" + rig.peer.url("/n" + std::to_string(index)) +
                                         R"(", "data": )" + cases[index].data + type + "}"));
    }
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, static_cast<uint32_t>(count), 60s))
        << vestrel->trace();

    std::vector<Value> results;
    // the results' and retry copies' bytes as published
    std::vector<std::string> texts;
    for (const char *key : {VestrelTopology::successKey, VestrelTopology::failureKey, VestrelTopology::delayedKey})
        for (const auto &message : rig.topology.drain(key)) {
            results.push_back(parsed(message));
            texts.push_back(message.body);
        }
    EXPECT_EQ(results.size(), 3 * count);
    auto requests = rig.peer.requests();
    for (size_t index = 0; index < count; ++index) {
        SCOPED_TRACE(cases[index].data);
        const std::string target = "/n" + std::to_string(index);
        std::vector<std::string> bodies;
        for (const auto &request : requests)
            if (request.target == target) bodies.push_back(request.body);
        EXPECT_EQ(Support::hex(bodies.at(0)), Support::hex(cases[index].body));
        EXPECT_EQ(bodies, std::vector<std::string>(2, cases[index].body));
        // the result and the retry copy carry the data as the instruction held it
        Value data = Value::parseCString(cases[index].data);
        size_t carried = 0;
        for (const auto &result : results)
            if (std::string(result["url"].c_str()).find(target) != std::string::npos) {
                EXPECT_TRUE(result["data"].equals(data)) << result.json();
                EXPECT_EQ(result["data"].json(), data.json());
                ++carried;
            }
        EXPECT_EQ(carried, 3u);
    }
    // every integer sent is in the published text with its digits, which a strict reader takes
    for (const char *digits : {"12345678901234567890", "9223372036854775808", "-9223372036854775809"})
        EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                               [&](const std::string &text) { return text.find(digits) != std::string::npos; }),
                  texts.end())
            << digits;
    EXPECT_EQ(Support::strictJsonErrors(texts), "");
}

TEST(Service, BlacklistedTargetGetsAnErrorResult)
{
    Rig rig;
    rig.configuration.set("max-attempts", "1");
    auto vestrel = rig.start();
    // 127.0.0.3 is on the default blacklist and not on the test's whitelist
    std::string url = "http://127.0.0.3:" + std::to_string(rig.peer.port()) + "/hook";
    ASSERT_TRUE(rig.topology.publish(instruction(url)));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 1, patience)) << vestrel->trace();
    auto message = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(message);
    Value result = parsed(*message)["results"].element(0);
    EXPECT_EQ(result["error"].type(), Type::String) << result.json();
    EXPECT_TRUE(result["code"].isNull());
    EXPECT_FALSE(result["time"].isNull());
    EXPECT_FALSE(result["duration"].isNull());
    EXPECT_EQ(rig.peer.count(), 0u);
    EXPECT_EQ(rig.topology.count(VestrelTopology::delayedKey), 0u);
}

// A member of "data" repeats its name for each element in the form body: a
// 64 KiB name and 4,000 zeros (73 KB) would make 262 MB, a 1 MiB name and
// 200,000 zeros (1.45 MB) some 210 GB. Such an instruction ends at once in
// a failure result that names the bound, without a call or a retry, and
// the instructions behind it are called. Before, the body was built
// whole: the larger one ended vestrel with std::bad_alloc at every attempt.
TEST(Service, AmplifyingFormBodyEndsInAFailureResultThatNamesTheBound)
{
    constexpr size_t behind = 10;
    Rig rig;
    auto vestrel = rig.start();
    auto amplifying = [&](size_t nameSize, size_t zeros, const std::string &id) {
        std::string body = R"({"url": ")" + rig.peer.url("/amplified") + R"(", "id": ")" + id + R"(", "data": {")" +
                           std::string(nameSize, 'n') + R"(": [0)";
        for (size_t i = 1; i < zeros; ++i) body += ",0";
        return body + "]}}";
    };
    ASSERT_TRUE(rig.topology.publish(amplifying(size_t(1) << 20, 200000, "large")));
    ASSERT_TRUE(rig.topology.publish(amplifying(size_t(64) << 10, 4000, "small")));
    for (const std::string &body : instructions(rig.peer.url("/hook"), behind)) ASSERT_TRUE(rig.topology.publish(body));

    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, behind, std::chrono::seconds(120)))
        << vestrel->trace();
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 2, patience)) << vestrel->trace();
    std::set<std::string> refused;
    for (const auto &message : rig.topology.drain(VestrelTopology::failureKey)) {
        Value instruction = parsed(message);
        SCOPED_TRACE(instruction["id"].text());
        refused.insert(instruction["id"].text());
        ASSERT_EQ(attempts(message), 1u);
        Value result = instruction["results"].element(0);
        EXPECT_NE(result["error"].text().find("passes max-form-body (67108864 bytes)"), std::string::npos)
            << result.json();
        EXPECT_TRUE(result["code"].isNull());
        EXPECT_FALSE(result["time"].isNull());
        EXPECT_FALSE(result["duration"].isNull());
    }
    EXPECT_EQ(refused, (std::set<std::string>{"large", "small"}));
    EXPECT_EQ(rig.peer.count(), behind);
    EXPECT_EQ(rig.topology.count(VestrelTopology::delayedKey), 0u);
    EXPECT_NE(vestrel->trace().find("Refused call to: "), std::string::npos);
    // no failure of the URL: an instruction for it behind the refused ones is called
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/amplified"), "after")));
    EXPECT_TRUE(rig.peer.waitFor(behind + 1, patience)) << vestrel->trace();
    EXPECT_TRUE(eventually([&] { return metric(fetch(rig.configuration, "/metrics"), "memory_held") == 0; }, patience));
    EXPECT_TRUE(vestrel->process->running());
}

TEST(Service, InvalidDeliveryIsAcknowledgedLoggedAndDropped)
{
    Rig rig;
    auto vestrel = rig.start();
    const std::string url = rig.peer.url("/hook");
    // containers nested 33 deep, one more than the reader reads
    const std::string deep =
        R"({"url": ")" + url + R"(", "data": )" + std::string(32, '[') + std::string(32, ']') + "}";
    const std::string nulNames = R"({"url": ")" + url + R"(", "data": {"a\u0000b": 1, "a\u0000c": 2}})";
    const std::string lenient = R"({"url": ")" + url + R"(", /* a comment */ "data": {'a': NaN,}})";
    auto at = [](const std::string &body, const std::string &what) { return std::to_string(body.find(what)); };
    struct Case
    {
        std::string body;
        // the line that gives the reason before the body's line, if any
        std::string reason;
    };
    const Case cases[] = {
        {"plain words", "JSON refused: unexpected character at byte 0\n"},
        {R"({"url": "http://127.0.0.2/", "sign": {"id": "k"}})", ""},
        // the 33rd level is the 32nd bracket, the object being the first
        {deep, "JSON refused: nested deeper than 32 levels at byte " + std::to_string(deep.find('[') + 31) + "\n"},
        // libfastjson would cut the names at the NUL and merge the members
        {nulNames, "JSON refused: member name holds a NUL at byte " + at(nulNames, "\"a\\u") + "\n"},
        {lenient, "JSON refused: comments are not JSON at byte " + at(lenient, "/*") + "\n"},
    };
    for (const auto &c : cases) ASSERT_TRUE(rig.topology.publish(c.body));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const std::string input = "Invalid JSON input " + c.body + "\n";
        EXPECT_TRUE(eventually([&] { return rig.configuration.log().find(input) != std::string::npos; }, patience))
            << vestrel->trace();
        if (c.reason.empty()) continue;
        // the reason comes first, on a line of its own
        const std::string log = rig.configuration.log();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_LT(log.find(c.reason), log.find(input)) << log;
    }
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 0u);
    for (const char *queue : {VestrelTopology::successKey, VestrelTopology::failureKey, VestrelTopology::delayedKey})
        EXPECT_EQ(rig.topology.count(queue), 0u) << queue;
    EXPECT_EQ(rig.peer.count(), 0u);
}

namespace {

// One large instruction, the members given as an object's text, holds
// vestrel up no longer than its size takes to read: the instructions
// published behind it are all called, the large one is called and
// published with its members, and TERM ends vestrel within its bound
void largeInstructionHoldsUpNoOther(std::string large, size_t members)
{
    constexpr size_t behind = 20;
    // the large text costs seconds of CPU under the sanitizers: a machine loaded some
    // seventy deep stretches that to tens of seconds
    constexpr auto reading = 300s;
    // the stop's own bound (the calls' time limit and 5 s)
    constexpr auto bound = 15s + VestrelTopology::defaultLimit;
    Rig rig;
    auto vestrel = rig.start();
    large.insert(1, R"("url": ")" + rig.peer.url("/large") + "\",");
    ASSERT_TRUE(rig.topology.publish(large));
    for (const std::string &body : instructions(rig.peer.url("/hook"), behind)) ASSERT_TRUE(rig.topology.publish(body));

    EXPECT_TRUE(eventually([&] { return rig.peer.count() == behind + 1; }, reading)) << rig.peer.count() << " calls\n"
                                                                                     << vestrel->trace();
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, behind + 1, reading)) << vestrel->trace();
    size_t largest = 0;
    while (auto message = rig.topology.get(VestrelTopology::successKey))
        largest = std::max(largest, parsed(*message).size());
    // the members and "url", "results"
    EXPECT_EQ(largest, members + 2);
    ASSERT_TRUE(vestrel->process->signal(SIGTERM));
    EXPECT_EQ(vestrel->process->wait(bound), std::optional<int>(0)) << vestrel->trace();
}

}

// 200,000 members (2.3 MB)
TEST(Service, InstructionOfTwoHundredThousandMembersHoldsUpNoOther)
{
    constexpr size_t members = 200000;
    std::string large = "{";
    for (size_t i = 0; i < members; ++i) large += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    large.back() = '}';
    largeInstructionHoldsUpNoOther(large, members);
}

// 150,000 member names made to share the standard library's string hash
// (some 5 MB): before, each name was compared with all before it, the
// loop was held for many minutes, the broker dropped the connection and
// every new instance took the same instruction again
TEST(Service, InstructionOfNamesMadeToCollideHoldsUpNoOther)
{
    constexpr size_t members = 150000;
    largeInstructionHoldsUpNoOther(Support::CollidingNames::object(members), members);
}

// An instruction whose result would be larger than RabbitMQ takes (slashes
// are written twice as long) is called, and its result dropped with a
// Warning; before, the broker closed the channel and vestrel ended, to call
// the hook again at every start of an instance the instruction came to (the
// held instruction keeps its text: its values are read again to write the
// result, seconds of CPU under the sanitizers)
TEST(Service, ResultLargerThanTheBrokerTakesIsDroppedWithAWarning)
{
    constexpr size_t slashes = 70u << 20;
    constexpr auto writing = 300s;
    // a broker of its own: messages this large would hold up the shared one's other tests
    Support::PrivateBroker broker;
    broker.use();
    Rig rig;
    auto vestrel = rig.start();
    ASSERT_TRUE(rig.topology.publish(R"({"url": ")" + rig.peer.url("/large") + R"(", "pad": ")" +
                                     std::string(slashes, '/') + "\"}"));
    for (const std::string &body : instructions(rig.peer.url("/hook"), 1)) ASSERT_TRUE(rig.topology.publish(body));

    EXPECT_TRUE(eventually([&] { return rig.peer.count() == 2; }, writing)) << rig.peer.count() << " calls\n"
                                                                            << vestrel->trace();
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, 1, writing)) << vestrel->trace();
    EXPECT_TRUE(eventually(
        [&] { return vestrel->trace().find("Unable to publish a result: its ") != std::string::npos; }, writing))
        << vestrel->trace();
}

// A TERM while vestrel reads the largest instructions it takes (several,
// so that a read is under way when it comes) ends it in order within its
// stop bound: status 0, no cut of the stop, and every instruction either
// called with its result published or back in its queue
TEST(Service, TermWhileReadingTheLargestInstructionsLosesNothing)
{
    constexpr size_t members = 200000;
    constexpr size_t large = 5;
    // the stop's own bound (the calls' time limit and 5 s), and the reads it may have to let end
    constexpr auto bound = 15s + 2 * VestrelTopology::defaultLimit;
    Rig rig;
    auto vestrel = rig.start();
    std::string tail;
    for (size_t i = 0; i < members; ++i) tail += ",\"member" + std::to_string(i) + "\":" + std::to_string(i);
    std::vector<std::string> bodies;
    for (size_t id = 0; id < large; ++id)
        bodies.push_back(R"({"url": ")" + rig.peer.url("/large/" + std::to_string(id)) + "\"" + tail + "}");
    ASSERT_EQ(rig.topology.publish(bodies), large);
    // the broker handed them out: vestrel reads them one after the other, for seconds each
    ASSERT_TRUE(eventually([&] { return rig.topology.count(VestrelTopology::mainQueue) == 0; }, 3 * patience));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(vestrel->process->signal(SIGTERM));
    EXPECT_EQ(vestrel->process->wait(bound + 10s), std::optional<int>(0)) << vestrel->trace();
    const auto stopped = std::chrono::steady_clock::now() - start;
    EXPECT_LT(stopped, bound) << vestrel->trace();
    EXPECT_EQ(rig.configuration.log().find("Stop did not end"), std::string::npos) << vestrel->trace();

    // each once or more, in one queue or the other
    std::vector<int> seen(large, 0);
    size_t called = 0;
    for (const char *queue : {VestrelTopology::mainQueue, VestrelTopology::successKey})
        while (auto message = rig.topology.get(queue)) {
            called += std::string(queue) == VestrelTopology::successKey;
            // the URL's last step, its slashes escaped or not
            const size_t at = message->body.find_first_of("0123456789", message->body.find("large"));
            ASSERT_NE(at, std::string::npos) << message->body.substr(0, 200);
            const size_t id = std::stoul(message->body.substr(at, 8));
            ASSERT_LT(id, large);
            ++seen[id];
        }
    for (size_t id = 0; id < large; ++id) EXPECT_GE(seen[id], 1) << id;
    // the stop read on none that came after it: they went back to their queue
    EXPECT_LT(called, large);
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
    std::cerr << "stopped after " << std::chrono::duration<double>(stopped).count() << " s, " << called << " of "
              << large << " called\n";
}

TEST(Service, LogLinesCarryOutsideBytesEscapedAndCut)
{
    Rig rig;
    auto vestrel = rig.start();
    struct Case
    {
        const char *name;
        std::string body;
        // the piece of the log that shows it, on one line
        std::string logged;
    };
    const std::string large(10 << 20, 'x');
    const Case cases[] = {
        {"forged line", "not json\n[Critical] [2026-12-13 10:00:00] forged\r\n",
         "] Invalid JSON input not json\\x0a[Critical] [2026-12-13 10:00:00] forged\\x0d\\x0a\n"},
        {"10 MB body", large, "] Invalid JSON input " + large.substr(0, 1024) + "... (10485760 bytes)\n"},
        {"NUL in a URL", instruction(rig.peer.url("/a") + "\\u0000b"),
         "] Failed call to: " + rig.peer.url("/a") + "\\x00b, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rig.topology.publish(c.body));
        EXPECT_TRUE(eventually([&] { return rig.configuration.log().find(c.logged) != std::string::npos; }, patience))
            << vestrel->trace().substr(0, 4096);
    }
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    // every line is one of the logger's own, none of them forged or of megabytes
    std::istringstream lines(rig.configuration.log());
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(line.rfind("[Info]     [", 0) == 0 || line.rfind("[Warning]  [", 0) == 0) << line.substr(0, 200);
        EXPECT_LT(line.size(), 8192u) << line.substr(0, 200);
        EXPECT_EQ(line.find('\0'), std::string::npos) << line.substr(0, 200);
    }
    EXPECT_GE(count, 3u);
}

namespace {

// A hook on 127.0.0.2 that answers each request with interim heads without end, on a thread of
// its own, one connection after the other, until the client goes.
struct EndlessInterimHook
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    std::atomic<size_t> connections{0};
    std::thread thread;

    EndlessInterimHook()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("the hook cannot listen");
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
    }
    EndlessInterimHook(const EndlessInterimHook &) = delete;
    ~EndlessInterimHook()
    {
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }

    std::string url() const { return "http://127.0.0.2:" + std::to_string(port) + "/interim"; }

    void serve()
    {
        // a client that neither reads nor goes is left after this long, so the thread ends
        const timeval patience{60, 0};
        const std::string heads = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n";
        for (int fd; (fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(fd)) {
            ++connections;
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
            while (::send(fd, heads.data(), heads.size(), MSG_NOSIGNAL) > 0) {}
        }
    }
};

}

// A hook that streams interim heads costs its call one line, and the history in the log
// directory stays as it was: no file is rotated away.
TEST(Service, HookStreamingInterimHeadsWritesOneLineAndTheHistoryStays)
{
    Rig rig;
    EndlessInterimHook hook;
    rig.configuration.set("max-attempts", "1");
    auto vestrel = rig.start();
    const std::string marker = "history before the hook " + std::to_string(getpid());
    ASSERT_TRUE(rig.topology.publish(marker));
    ASSERT_TRUE(eventually([&] { return rig.configuration.log().find(marker) != std::string::npos; }, patience))
        << vestrel->trace();

    ASSERT_TRUE(rig.topology.publish(instruction(hook.url())));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 1, patience)) << vestrel->trace();
    auto failure = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(failure);
    Value result = parsed(*failure)["results"].element(0);
    EXPECT_EQ(std::string(result["error"].c_str() ? result["error"].c_str() : "")
                  .rfind("header parse failure: too many interim responses (HTTP/1.1 ", 0),
              0u)
        << failure->body;
    EXPECT_EQ(hook.connections, 1u);

    const std::string log = rig.configuration.log();
    EXPECT_NE(log.find(marker), std::string::npos);
    // the call's one line
    std::istringstream lines(log);
    size_t called = 0;
    for (std::string line; std::getline(lines, line);) called += line.find(hook.url()) != std::string::npos;
    EXPECT_EQ(called, 1u) << log.substr(0, 4096);
    EXPECT_NE(log.find("Failed call to: " + hook.url() + ", header parse failure: too many interim responses"),
              std::string::npos)
        << log.substr(0, 4096);
    std::vector<std::string> files;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::filesystem::path(rig.configuration.logFile()).parent_path()))
        files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"vestrel.log"});
}

namespace {

// copies stay in the retry queue for the whole test
const VestrelTopology::Settings keepCopies{std::chrono::milliseconds(120000), ""};

// six failed calls to the URL within offline-ttl: the breaker is open for it
void failSixTimes(Rig &rig, const Vestrel &vestrel, const std::string &url)
{
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(rig.topology.publish(instruction(url, std::to_string(i))));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 6, patience)) << vestrel.trace();
    rig.topology.drain(VestrelTopology::failureKey);
}

}

TEST(Service, UrlThatKeepsFailingIsPostponed)
{
    Rig rig(keepCopies);
    rig.peer.answer(503);
    rig.configuration.set("max-attempts", "2");
    auto vestrel = rig.start();
    std::string url = rig.peer.url("/down");
    ASSERT_NO_FATAL_FAILURE(failSixTimes(rig, *vestrel, url));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::delayedKey, 6, patience));
    rig.topology.drain(VestrelTopology::delayedKey);

    ASSERT_TRUE(rig.topology.publish(instruction(url, "postponed")));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::delayedKey, 1, patience)) << vestrel->trace();
    auto copy = rig.topology.get(VestrelTopology::delayedKey);
    ASSERT_TRUE(copy);
    EXPECT_STREQ(parsed(*copy)["data"]["id"].c_str(), "postponed");
    EXPECT_EQ(attempts(*copy), 0u);
    EXPECT_EQ(rig.peer.count(), 6u);
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
}

TEST(Service, PostponedWithoutAttemptsLeftGoesToFailureUnchanged)
{
    Rig rig(keepCopies);
    rig.peer.answer(500);
    rig.configuration.set("max-attempts", "1");
    auto vestrel = rig.start();
    std::string url = rig.peer.url("/down");
    ASSERT_NO_FATAL_FAILURE(failSixTimes(rig, *vestrel, url));

    // already attempted once: no attempt is left for it
    std::string tried = R"({"url": ")" + url + R"(", "data": {"id": "tried"}, "results": [{"code": 500}]})";
    ASSERT_TRUE(rig.topology.publish(tried));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 1, patience)) << vestrel->trace();
    auto message = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(message);
    EXPECT_TRUE(parsed(*message).equals(Value::parse(tried))) << message->body;
    EXPECT_EQ(rig.topology.count(VestrelTopology::delayedKey), 0u);
    EXPECT_NE(rig.configuration.log().find("has no attempts left"), std::string::npos);
    EXPECT_EQ(rig.peer.count(), 6u);
}

TEST(Service, RefusedOrUnroutedRetryCopyRequeuesTheSource)
{
    struct Case
    {
        const char *name;
        const char *delayedKey;
        // what the log tells of it
        const char *logged;
        // the broker returns the copy: it carries the attempt, and is published again without another one
        bool returned;
    };
    const Case cases[] = {
        {"refused", "refused", "were not confirmed", false},
        // nothing is bound to the key: the broker returns the copy instead of dropping it
        {"unbound", "unbound",
         R"(delayed copy(s) to exchange "delayed" with routing key "unbound" returned by RabbitMQ)", true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig(VestrelTopology::Settings{std::chrono::milliseconds(1000), "refused"});
        rig.peer.answer(500);
        rig.configuration.set("delayed-routingkey", test.delayedKey);
        auto vestrel = rig.start();
        ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/fail"), "kept")));
        if (test.returned) {
            // awaited: the copy returned again after the first back-off; the hook was called once
            ASSERT_TRUE(eventually(
                [&] { return metric(fetch(rig.configuration, "/metrics"), "publish_delayed_unrouted") >= 2; },
                patience))
                << vestrel->trace();
            EXPECT_EQ(rig.peer.count(), 1u) << vestrel->trace();
        } else {
            // the delivery comes back after each refused copy and is tried again
            ASSERT_TRUE(rig.peer.waitFor(3, patience)) << vestrel->trace();
        }
        EXPECT_NE(rig.configuration.log().find(test.logged), std::string::npos) << vestrel->trace();

        ASSERT_EQ(vestrel->process->stop(), 0) << vestrel->trace();
        // never acknowledged: the instruction is still in the main queue
        EXPECT_TRUE(rig.topology.waitForCount(VestrelTopology::mainQueue, 1, patience));
        auto source = rig.topology.get(VestrelTopology::mainQueue);
        ASSERT_TRUE(source);
        EXPECT_STREQ(parsed(*source)["data"]["id"].c_str(), "kept");
        EXPECT_EQ(attempts(*source), 0u);
        // and no result of an attempt that is made again
        EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
    }
}

TEST(Service, RefusedResultsMakeAtMostPrefetchCallsPerBackOff)
{
    constexpr uint64_t prefetch = 2;
    Rig rig(VestrelTopology::Settings{std::chrono::milliseconds(1000), "refused"});
    rig.configuration.set("success-routingkey", "refused");
    rig.configuration.set("max-connections", std::to_string(prefetch));
    auto vestrel = rig.start();
    auto begin = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < prefetch; ++i)
        ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/hook"), std::to_string(i))));
    // the deliveries keep coming back (nothing is lost), after a back-off each time
    ASSERT_TRUE(rig.peer.waitFor(3 * prefetch, 60s)) << vestrel->trace();
    std::this_thread::sleep_for(2s);
    size_t calls = rig.peer.count();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // back-offs of 1, 2, 4, ... seconds: the rounds begin at 0, 1, 3, 7, ... seconds
    auto rounds = static_cast<size_t>(std::floor(std::log2(elapsed + 1))) + 1;
    EXPECT_LE(calls, prefetch * rounds) << "in " << elapsed << " s\n" << vestrel->trace();
    // one Warning per back-off, with the count
    std::string log = rig.configuration.log();
    size_t warnings = 0;
    for (size_t at = log.find("were not confirmed by RabbitMQ"); at != std::string::npos;
         at = log.find("were not confirmed by RabbitMQ", at + 1))
        ++warnings;
    EXPECT_GE(warnings, 1u) << log;
    EXPECT_LE(warnings, rounds) << log;

    ASSERT_EQ(vestrel->process->stop(), 0) << vestrel->trace();
    EXPECT_TRUE(rig.topology.waitForCount(VestrelTopology::mainQueue, prefetch, patience));
}

TEST(Service, OrderlyStopLogsNoCriticalLine)
{
    Rig rig;
    auto vestrel = rig.start();
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/hook"))));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, 1, patience)) << vestrel->trace();
    ASSERT_EQ(vestrel->process->stop(), 0) << vestrel->trace();
    EXPECT_EQ(rig.configuration.log().find("[Critical]"), std::string::npos) << vestrel->trace();
    EXPECT_EQ(vestrel->process->errors().find("error"), std::string::npos) << vestrel->trace();
}

TEST(Service, PasswordOfAUrlNeverReachesTheLog)
{
    Rig rig;
    rig.peer.answer(500);
    rig.configuration.set("max-attempts", "1");
    auto vestrel = rig.start();
    std::string port = std::to_string(rig.peer.port());
    const std::string secret = "s3cret-word";
    // a response that is no success, a call that fails, an instruction that is no call instruction
    ASSERT_TRUE(rig.topology.publish(instruction("http://user:" + secret + "@127.0.0.2:" + port + "/answer", "1")));
    ASSERT_TRUE(rig.topology.publish(instruction("http://user:" + secret + "@127.0.0.3:" + port + "/refused", "2")));
    ASSERT_TRUE(rig.topology.publish(R"({"url": "http://user:)" + secret + R"(@127.0.0.2/", "sign": {"id": "k"}})"));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 2, patience)) << vestrel->trace();
    std::string log;
    EXPECT_TRUE(eventually(
        [&] {
            log = rig.configuration.log();
            return log.find("Invalid JSON input") != std::string::npos;
        },
        patience))
        << log;
    for (const std::string &line : {"Call to: http://***@127.0.0.2:" + port + "/answer gave response: 500",
                                    "Failed call to: http://***@127.0.0.3:" + port + "/refused",
                                    std::string("Invalid JSON input {\"url\": \"http://***@127.0.0.2/\"")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(vestrel->process->errors().find(secret), std::string::npos);
}

TEST(Service, KilledWithCallsInFlightLosesNothing)
{
    Rig rig;
    constexpr int count = 5;
    rig.peer.answer(200, 3s);
    auto vestrel = rig.start();
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/slow"), std::to_string(i))));
    ASSERT_TRUE(rig.peer.waitFor(count, patience)) << vestrel->trace();
    vestrel->process->signal(SIGKILL);
    ASSERT_EQ(vestrel->process->wait(), 128 + SIGKILL);

    rig.peer.answer(200);
    vestrel->start();
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, count, patience)) << vestrel->trace();
    std::set<std::string> ids;
    for (const auto &message : rig.topology.drain(VestrelTopology::successKey))
        ids.insert(parsed(message)["data"]["id"].c_str());
    EXPECT_EQ(ids, (std::set<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
}

TEST(Service, MetricsAndDomainsAreServed)
{
    Rig rig;
    // the host stays known while its kept-alive connection is pooled: long
    // enough for a loaded machine to ask for /domains after the call
    rig.configuration.set("idle-time", "60");
    auto vestrel = rig.start();
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/hook"))));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, 1, patience)) << vestrel->trace();

    std::string metrics;
    ASSERT_TRUE(eventually(
        [&] {
            metrics = fetch(rig.configuration, "/metrics");
            return metrics.find("vestrel_main_acked 1\n") != std::string::npos;
        },
        patience))
        << metrics;
    for (const char *line : {"# HELP vestrel_main_consumed number of messages consumed from rabbitmq\n",
                             "# TYPE vestrel_main_consumed counter\n", "vestrel_main_consumed 1\n",
                             "# TYPE vestrel_main_active gauge\n", "vestrel_main_active 0\n",
                             "# HELP vestrel_publish_results number of messages published to the results queue\n",
                             "vestrel_publish_results 1\n", "vestrel_publish_delayed 0\n",
                             "# TYPE vestrel_http_connections gauge\n", "# TYPE vestrel_http_inmemory gauge\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
    // status 3 is promtool's lint of names the service must keep (counters
    // without "_total", gauges without HELP); a text that does not parse is 1
    std::string verdict = Support::promtoolCheck(metrics);
    EXPECT_TRUE(verdict.ends_with("status 0\n") || verdict.ends_with("status 3\n")) << verdict;
    EXPECT_EQ(verdict.find("error"), std::string::npos) << verdict;

    Value domains = Value::parse(fetch(rig.configuration, "/domains"));
    ASSERT_EQ(domains.type(), Type::Object) << domains.json();
    Value host = domains["127.0.0.2"];
    ASSERT_EQ(host.type(), Type::Object) << domains.json();
    EXPECT_STREQ(host["hostname"].c_str(), "127.0.0.2");
    EXPECT_EQ(host["queues"]["rabbit"].numeric(), 0);
    EXPECT_EQ(host["connections"].type(), Type::Object);
}

TEST(Service, BusyMetricsPortIsOnlyAWarning)
{
    Rig rig;
    // a second vestrel takes the first one's port
    auto first = rig.start();
    VestrelConfiguration second(rig.topology);
    second.set("webserver", std::to_string(rig.configuration.metricsPort()));
    Vestrel other(second);
    EXPECT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 2, patience)) << other.trace();
    EXPECT_TRUE(
        eventually([&] { return second.log().find("Unable to listen on port") != std::string::npos; }, patience))
        << other.trace();
    EXPECT_TRUE(other.process->running());
}

TEST(Service, DeletedUnderVestrelStopsWithStatusOneAndItsCauseOnTheCriticalLine)
{
    struct Case
    {
        const char *name;
        // what is deleted, below the virtual host's path of the management API
        const char *kind;
        const char *deleted;
        // the cause on the Critical line
        const char *critical;
        // another the broker may give first on a loaded machine, or null
        const char *otherwise = nullptr;
    };
    const Case cases[] = {
        // results go to a deleted exchange: the broker closes the publisher's channel, and the
        // instruction waits in the main queue again
        {"exchange", "exchanges", VestrelTopology::exchange, "Publisher channel error: NOT_FOUND"},
        // the broker cancels the consumer; its queue is gone
        {"main queue", "queues", VestrelTopology::mainQueue, "RabbitMQ consumer error: NOT_FOUND - no queue 'calls'"},
        // its queues go first and the broker cancels the consumer, then it closes the connection:
        // vestrel may hear of the queue that is gone before the connection is closed
        {"virtual host", "vhosts", nullptr, "RabbitMQ connection error: CONNECTION_FORCED",
         "RabbitMQ consumer error: NOT_FOUND - no queue 'calls'"},
        // closed by hand: every channel fails with it, the publisher's too
        {"connection", "connections", nullptr, "RabbitMQ connection error: CONNECTION_FORCED"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig;
        auto vestrel = rig.start();
        Support::Management management;
        std::string vhost = Zorvane::Rabbit::Rest::Client::segment(rig.topology.vhost());
        std::string path = std::string("/api/") + test.kind + "/" + vhost +
                           (test.deleted ? std::string("/") + test.deleted : std::string());
        if (std::string(test.kind) == "connections") {
            // vestrel's AMQP connection, once the management API lists it: the one that carries the
            // consumer, not the overflow record's (which names itself)
            std::string main;
            ASSERT_TRUE(eventually(
                [&] {
                    Value listed =
                        Value::parse(management.request("GET", "/api/vhosts/" + vhost + "/connections").body);
                    for (size_t i = 0; listed.type() == Type::Array && i < listed.size(); ++i)
                        if (listed.element(i)["client_properties"]["connection_name"].isNull())
                            main = listed.element(i)["name"].c_str();
                    return !main.empty();
                },
                patience));
            path = "/api/connections/" + Zorvane::Rabbit::Rest::Client::segment(main);
        }
        ASSERT_EQ(management.request("DELETE", path).status, 204);
        bool exchange = std::string(test.kind) == "exchanges";
        if (exchange) {
            ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/hook"), "kept")));
        }
        auto status = vestrel->process->wait(patience);
        ASSERT_TRUE(status) << vestrel->trace();
        EXPECT_EQ(*status, 1);
        // one cause, not a closed connection beside it
        auto lines = criticalLines(rig.configuration.log());
        ASSERT_EQ(lines.size(), 1u) << vestrel->trace();
        EXPECT_TRUE(lines.front().rfind(test.critical, 0) == 0 ||
                    (test.otherwise != nullptr && lines.front().rfind(test.otherwise, 0) == 0))
            << vestrel->trace();
        if (exchange) {
            EXPECT_TRUE(rig.topology.waitForCount(VestrelTopology::mainQueue, 1, patience));
        }
    }
}

TEST(Service, MissingExchangeStopsBeforeAnyHookIsCalled)
{
    constexpr uint32_t count = 50;
    Rig rig;
    const std::string missing = "no-such-exchange";
    rig.configuration.set("exchange", missing);
    std::vector<std::string> bodies = instructions(rig.peer.url("/hook"), count);
    ASSERT_EQ(rig.topology.publish(bodies), bodies.size());
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::mainQueue, count, patience));
    // as under a unit that restarts it: each start ends the same way
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        Vestrel vestrel(rig.configuration);
        auto status = vestrel.process->wait(patience);
        ASSERT_TRUE(status) << vestrel.trace();
        EXPECT_EQ(*status, 1);
        // the broker's reason, naming the exchange, and nothing beside it
        auto lines = criticalLines(rig.configuration.log());
        ASSERT_EQ(lines.size(), static_cast<size_t>(start + 1)) << vestrel.trace();
        EXPECT_EQ(lines.back().rfind("RabbitMQ consumer error: NOT_FOUND", 0), 0u) << vestrel.trace();
        EXPECT_NE(lines.back().find(missing), std::string::npos) << vestrel.trace();
    }
    EXPECT_EQ(rig.peer.count(), 0u);
    // every instruction ready in the queue: none is held or was acknowledged
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), count);
}

namespace {

// the queues of the topology's virtual host that carry the host argument of overflow queues
std::vector<Value> overflowQueues(const VestrelTopology &topology)
{
    Support::Management management;
    Value listing = Value::parse(
        management.request("GET", "/api/queues/" + Zorvane::Rabbit::Rest::Client::segment(topology.vhost())).body);
    std::vector<Value> found;
    for (size_t i = 0; listing.type() == Type::Array && i < listing.size(); ++i)
        if (!listing.element(i)["arguments"]["vestrel-hostname"].isNull()) found.push_back(listing.element(i));
    return found;
}

// a listed overflow queue that holds at least `parked` messages, or "": a host's
// queue that drains is deleted and a new one takes what is parked after it, and
// the listing lags behind the broker, so each listed queue is asked and one
// deleted since the listing passed over
std::string queueHolding(VestrelTopology &topology, uint32_t parked)
{
    for (const auto &queue : overflowQueues(topology)) {
        std::string name = queue["name"].c_str();
        try {
            if (topology.count(name) >= parked) return name;
        } catch (const std::exception &) {
            // deleted since the listing
        }
    }
    return {};
}

// the ids of the results published to the success key
std::set<std::string> succeeded(VestrelTopology &topology)
{
    std::set<std::string> ids;
    for (const auto &message : topology.drain(VestrelTopology::successKey))
        ids.insert(parsed(message)["data"]["id"].c_str());
    return ids;
}

std::set<std::string> range(int count)
{
    std::set<std::string> ids;
    for (int i = 0; i < count; ++i) ids.insert(std::to_string(i));
    return ids;
}

// a vestrel that performs one call at a time for a hook that answers after the delay
struct BusyRig : Rig
{
    explicit BusyRig(std::chrono::milliseconds delay)
    {
        configuration.set("max-simultaneous", "1");
        peer.answer(200, delay);
    }

    void publish(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(topology.publish(instruction(peer.url("/busy"), std::to_string(i))));
    }

    // the overflow queue's name once it exists
    std::string name;

    // starts vestrel, publishes the instructions and waits for the overflow queue to hold some
    std::unique_ptr<Vestrel> begin(int count, uint32_t parked = 0)
    {
        auto vestrel = start();
        publish(count);
        eventually(
            [&] {
                auto queues = overflowQueues(topology);
                if (!queues.empty()) name = queues.front()["name"].c_str();
                return !name.empty();
            },
            patience);
        EXPECT_FALSE(name.empty()) << vestrel->trace();
        if (!name.empty() && parked != 0) {
            EXPECT_TRUE(eventually([&] { return topology.count(name) >= parked; }, patience)) << vestrel->trace();
        }
        return vestrel;
    }
};

}

namespace {

// the "id" of the instructions' data in messages of a queue, drained
std::multiset<std::string> ids(VestrelTopology &topology, const std::string &queue)
{
    std::multiset<std::string> found;
    for (const auto &message : topology.drain(queue)) found.insert(parsed(message)["data"]["id"].c_str());
    return found;
}

}

TEST(Service, ResultToAnUnboundKeyIsAcknowledgedCountedAndWarnedOnce)
{
    constexpr int count = 5;
    Rig rig;
    // left unbound on purpose: nobody wants the successes
    rig.configuration.set("success-routingkey", "unbound");
    auto vestrel = rig.start();
    std::vector<std::string> bodies = instructions(rig.peer.url("/hook"), count);
    ASSERT_EQ(rig.topology.publish(bodies), bodies.size());
    // awaited: every result returned by the broker and counted
    ASSERT_TRUE(
        eventually([&] { return metric(fetch(rig.configuration, "/metrics"), "publish_unrouted") == count; }, patience))
        << fetch(rig.configuration, "/metrics") << vestrel->trace();
    std::string metrics = fetch(rig.configuration, "/metrics");
    EXPECT_EQ(metric(metrics, "publish_results"), count);
    EXPECT_NE(metrics.find("# TYPE vestrel_publish_unrouted counter\n"), std::string::npos) << metrics;
    // every source acknowledged, each called once
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 0u);
    EXPECT_EQ(rig.peer.count(), static_cast<size_t>(count));
    // one Warning, naming the exchange and the key; the rest wait for the minute's count
    std::string log = rig.configuration.log();
    EXPECT_EQ(linesWith(log, "[Warning]"), 1u) << log;
    EXPECT_EQ(linesWith(log, R"(1 result(s) to exchange "delayed" with routing key "unbound" returned by RabbitMQ)"),
              1u)
        << log;
}

TEST(Service, ExchangeDeclaredAgainWithoutItsBindingsLosesNoRetryCopyAndCountsEveryDroppedResult)
{
    constexpr int count = 300;
    VestrelTopology::Settings settings;
    // the copies stay in "retry" for the whole test
    settings.retryDelay = std::chrono::minutes(5);
    Rig rig(settings);
    // even ids succeed, odd ones fail; slow enough that most are still to come when the exchange goes
    rig.peer.answer([](const Support::WebhookRequest &request) {
        Support::WebhookReply reply;
        reply.status = request.target == "/ok" ? 200 : 500;
        reply.delay = 100ms;
        return reply;
    });
    // every instruction in memory at once, so that each is called while the failing ones go round:
    // an overflow queue would hold the rest behind the requeued ones for their back-off
    rig.configuration.set("use-overflow-queues", "false");
    rig.configuration.set("max-connections", std::to_string(2 * count));
    std::vector<std::string> bodies;
    std::set<std::string> failing, succeeding;
    // each failing instruction a URL of its own: on a loaded machine the instructions arrive over
    // longer than an answer takes, and six failures of one URL would postpone the rest of them
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        bodies.push_back(instruction(rig.peer.url(i % 2 ? "/fail?" + id : "/ok"), id));
        (i % 2 ? failing : succeeding).insert(id);
    }
    auto vestrel = rig.start();
    ASSERT_EQ(rig.topology.publish(bodies), bodies.size());
    ASSERT_TRUE(eventually([&] { return rig.peer.count() >= count / 10; }, patience)) << vestrel->trace();
    // what an operator does by hand: the exchange deleted and declared again, without its bindings
    Support::Management management;
    std::string path = "/api/exchanges/" + Zorvane::Rabbit::Rest::Client::segment(rig.topology.vhost()) + "/" +
                       VestrelTopology::exchange;
    ASSERT_EQ(management.request("DELETE", path).status, 204);
    ASSERT_EQ(management.request("PUT", path, R"({"type": "direct", "durable": true})").status, 201);

    // awaited: every instruction called. A vestrel that published in the gap ended with the
    // broker's reason and is started again, as its unit does.
    int restarts = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if (!vestrel->process->running()) {
                EXPECT_EQ(vestrel->process->wait(), std::optional<int>(1)) << vestrel->trace();
                ++restarts;
                vestrel->start();
            }
            std::set<std::string> called;
            for (const auto &request : rig.peer.requests())
                called.insert(request.body.substr(3, request.body.find('&') - 3));
            return called.size() == static_cast<size_t>(count);
        },
        120s))
        << vestrel->trace();
    ASSERT_LE(restarts, 1) << vestrel->trace();
    // awaited: every result of the last run routed or counted as dropped. Without a restart
    // that is every success (routed or dropped) and the failure result of every copy routed
    // before the exchange went.
    auto settled = [&] {
        long long unrouted = metric(fetch(rig.configuration, "/metrics"), "publish_unrouted");
        auto expected = static_cast<long long>(succeeding.size() - rig.topology.count(VestrelTopology::successKey) +
                                               rig.topology.count(VestrelTopology::retryQueue) -
                                               rig.topology.count(VestrelTopology::failureKey));
        return restarts == 0 ? unrouted == expected : unrouted > 0;
    };
    EXPECT_TRUE(eventually(settled, patience)) << fetch(rig.configuration, "/metrics") << vestrel->trace();
    EXPECT_GE(linesWith(rig.configuration.log(), R"(result(s) to exchange "delayed" with routing key "success" )"
                                                 "returned by RabbitMQ"),
              1u)
        << vestrel->trace();
    EXPECT_GE(linesWith(rig.configuration.log(), R"(delayed copy(s) to exchange "delayed" with routing key "delayed" )"
                                                 "returned by RabbitMQ"),
              1u)
        << vestrel->trace();
    ASSERT_EQ(vestrel->process->stop(), 0) << vestrel->trace();

    // no retry copy lost: every failing instruction has its copy or is back in the main queue
    auto waiting = ids(rig.topology, VestrelTopology::mainQueue);
    auto copies = ids(rig.topology, VestrelTopology::retryQueue);
    std::vector<std::string> lost;
    for (const std::string &id : failing)
        if (!waiting.count(id) && !copies.count(id)) lost.push_back(id);
    EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first " << lost.front() << "\n" << vestrel->trace();
}

TEST(Service, UnboundDelayedKeyCostsAFailingHookNoCallBeyondItsAttempts)
{
    constexpr int count = 4;
    constexpr int maxAttempts = 3;
    Rig rig(VestrelTopology::Settings{std::chrono::milliseconds(300), ""});
    rig.peer.answer(500);
    rig.configuration.set("max-attempts", std::to_string(maxAttempts));
    rig.configuration.set("use-overflow-queues", "false");
    // what an operator does by mistake: the delayed key's bindings removed
    Support::Management management;
    const std::string bindings = "/api/bindings/" + Zorvane::Rabbit::Rest::Client::segment(rig.topology.vhost()) +
                                 "/e/" + VestrelTopology::exchange + "/q/";
    for (const char *queue : {VestrelTopology::delayedKey, VestrelTopology::retryQueue})
        ASSERT_EQ(management.request("DELETE", bindings + queue + "/" + VestrelTopology::delayedKey).status, 204);
    auto vestrel = rig.start();
    // a URL of its own per instruction: each sees no more failures than its attempts, and none is postponed
    std::vector<std::string> bodies;
    for (int i = 0; i < count; ++i) bodies.push_back(instruction(rig.peer.url("/fail/" + std::to_string(i)), "1"));
    ASSERT_EQ(rig.topology.publish(bodies), bodies.size());

    // awaited: every retry copy returned three times, which takes back-offs of 1, 2 and 4 s
    ASSERT_TRUE(eventually(
        [&] { return metric(fetch(rig.configuration, "/metrics"), "publish_delayed_unrouted") >= 3 * count; }, 60s))
        << fetch(rig.configuration, "/metrics") << vestrel->trace();
    // meanwhile each hook was called once: the copy carries the attempt, nobody makes it again
    EXPECT_EQ(rig.peer.count(), static_cast<size_t>(count)) << vestrel->trace();

    // bound again: the held copies go through, and every instruction gets exactly its attempts
    for (const char *queue : {VestrelTopology::delayedKey, VestrelTopology::retryQueue})
        ASSERT_EQ(management
                      .request("POST", bindings + queue,
                               std::string(R"({"routing_key": ")") + VestrelTopology::delayedKey + R"("})")
                      .status,
                  201);
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, count * maxAttempts, 120s)) << vestrel->trace();
    EXPECT_EQ(rig.peer.count(), static_cast<size_t>(count * maxAttempts)) << vestrel->trace();
    std::multiset<size_t> counts;
    for (const auto &failure : rig.topology.drain(VestrelTopology::failureKey)) counts.insert(attempts(failure));
    EXPECT_EQ(counts, (std::multiset<size_t>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
}

TEST(Service, OverflowQueueTakesTheBacklogOfABusyHost)
{
    constexpr int count = 20;
    BusyRig rig(2s);
    auto vestrel = rig.begin(count);
    const std::string &name = rig.name;
    ASSERT_FALSE(name.empty());
    auto queues = overflowQueues(rig.topology);
    ASSERT_EQ(queues.size(), 1u);
    Value queue = queues.front();
    // "127.0.0.2 [xxxxxxxx]"
    ASSERT_EQ(name.size(), 20u) << name;
    EXPECT_EQ(name.substr(0, 11), "127.0.0.2 [");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 11), 19u) << name;
    EXPECT_EQ(name.back(), ']');
    EXPECT_STREQ(queue["arguments"]["vestrel-hostname"].c_str(), "127.0.0.2");
    EXPECT_STREQ(queue["type"].c_str(), "quorum") << queue.json();
    EXPECT_STREQ(queue["durable"].json().c_str(), "true") << queue.json();

    // while the queue holds the backlog, /domains shows its estimate and /metrics the queue
    EXPECT_TRUE(eventually(
        [&] {
            Value domains = Value::parse(fetch(rig.configuration, "/domains"));
            return domains["127.0.0.2"]["queues"]["rabbit"].numeric() > 0;
        },
        patience))
        << fetch(rig.configuration, "/domains");
    EXPECT_EQ(metric(fetch(rig.configuration, "/metrics"), "overflow_queues"), 1);

    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, count, 90s)) << vestrel->trace();
    EXPECT_EQ(succeeded(rig.topology), range(count));
    EXPECT_EQ(rig.peer.count(), static_cast<size_t>(count));
    EXPECT_TRUE(eventually([&] { return overflowQueues(rig.topology).empty(); }, patience))
        << "the drained queue is deleted";

    std::string metrics;
    EXPECT_TRUE(eventually(
        [&] {
            metrics = fetch(rig.configuration, "/metrics");
            return metric(metrics, "overflow_queues") == 0;
        },
        patience))
        << metrics;
    long long published = metric(metrics, "overflow_published");
    EXPECT_GT(published, 0) << metrics;
    EXPECT_EQ(metric(metrics, "overflow_consumed"), published) << metrics;
    EXPECT_EQ(metric(metrics, "overflow_acked"), published) << metrics;
    EXPECT_EQ(metric(metrics, "overflow_active"), 0) << metrics;
    EXPECT_EQ(metric(metrics, "overflow_waiting"), 0) << metrics;
    EXPECT_EQ(metric(metrics, "main_consumed"), count) << metrics;
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
}

namespace {

// waits until the queue holds at least wanted messages while its count keeps growing; false when it stood still for
// the given time: a slow machine only takes longer, a stranded instruction never arrives
bool advances(VestrelTopology &topology, const std::string &queue, uint32_t wanted, std::chrono::seconds still)
{
    uint32_t seen = 0;
    auto moved = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t now = topology.count(queue);
        if (now >= wanted) return true;
        if (now != seen) {
            seen = now;
            moved = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - moved > still) return false;
        std::this_thread::sleep_for(200ms);
    }
}

// declares a durable quorum queue of the topology's virtual host through the management API, with the overflow
// queues' host argument when a host is given
bool declareQuorumQueue(const VestrelTopology &topology, const std::string &queue, const std::string &host = "")
{
    Support::Management management;
    std::string vhost = Zorvane::Rabbit::Rest::Client::segment(topology.vhost());
    std::string arguments = host.empty() ? "" : R"(, "vestrel-hostname": ")" + host + "\"";
    return management
               .request("PUT", "/api/queues/" + vhost + "/" + Zorvane::Rabbit::Rest::Client::segment(queue),
                        R"({"durable": true, "arguments": {"x-queue-type": "quorum")" + arguments + "}}")
               .status == 201;
}

// the names of the overflow queues left, with their ready messages, for failure messages
std::string described(const std::vector<Value> &queues)
{
    std::string text;
    for (const auto &queue : queues)
        text += std::string(queue["name"].c_str()) + ": " + queue["messages"].json() + "\n";
    return text;
}

}

TEST(Service, OverflowQueuesOfAFastHookAreDrainedAndDeleted)
{
    // many hundred instructions wait in memory for a host at once, so that its
    // overflow queues fill and drain again and again while the hook answers at once
    constexpr int count = 10000;
    Rig rig;
    rig.configuration.set("max-simultaneous", "100");
    auto vestrel = rig.start();
    std::vector<std::string> bodies = instructions(rig.peer.url("/fast"), count);
    ASSERT_EQ(rig.topology.publish(bodies), bodies.size());

    EXPECT_TRUE(advances(rig.topology, VestrelTopology::successKey, count, 60s))
        << "success: " << rig.topology.count(VestrelTopology::successKey) << "\n"
        << described(overflowQueues(rig.topology)) << vestrel->trace();
    EXPECT_TRUE(eventually([&] { return overflowQueues(rig.topology).empty(); }, patience))
        << "every overflow queue is deleted once drained:\n"
        << described(overflowQueues(rig.topology));
    std::string metrics = fetch(rig.configuration, "/metrics");
    long long published = metric(metrics, "overflow_published");
    EXPECT_GT(published, 0) << "the test parks nothing: " << metrics;
    EXPECT_EQ(metric(metrics, "overflow_consumed"), published) << metrics;
    EXPECT_EQ(metric(metrics, "overflow_acked"), published) << metrics;
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 0u);
    EXPECT_EQ(rig.configuration.log().find("Warning"), std::string::npos) << rig.configuration.log();
}

// A new overflow queue sends what is rejected without requeue to the main
// queue, which keeps it or performs it as it would its own; before, it had no
// dead-letter target and RabbitMQ dropped it.
TEST(Service, NewOverflowQueueDeadLettersToTheMainQueue)
{
    // twenty calls of 2 s keep the overflow queue for long enough that a
    // management API slowed by a loaded machine still lists it before it is
    // drained and deleted
    BusyRig rig(2s);
    auto vestrel = rig.begin(20);
    ASSERT_FALSE(rig.name.empty());
    std::vector<Value> queues = overflowQueues(rig.topology);
    ASSERT_FALSE(queues.empty());
    Value arguments = queues.front()["arguments"];
    ASSERT_EQ(arguments["x-dead-letter-exchange"].type(), Type::String) << arguments.json();
    ASSERT_EQ(arguments["x-dead-letter-routing-key"].type(), Type::String) << arguments.json();
    EXPECT_EQ(std::string(arguments["x-dead-letter-exchange"].c_str()), "") << arguments.json();
    EXPECT_EQ(std::string(arguments["x-dead-letter-routing-key"].c_str()), VestrelTopology::mainQueue)
        << arguments.json();
}

TEST(Service, StopLeavesTheOverflowQueueForTheNextRunToAdopt)
{
    constexpr int count = 12;
    // the first run's calls are held until the stop: a queue drained before
    // the stop is deleted, as it should be, and on a loaded machine even one
    // call in 2 s drained the backlog before the TERM. Declared before the
    // rig, whose hook reads it until the rig ends
    std::atomic<bool> held{true};
    BusyRig rig(2s);
    rig.peer.answer([&held](const Support::WebhookRequest &) {
        while (held) std::this_thread::sleep_for(10ms);
        return Support::WebhookReply{};
    });
    // let go however the test ends, or the run's stop waits for the held call
    struct LetGo
    {
        std::atomic<bool> &held;
        ~LetGo() { held = false; }
    } letGo{held};
    // nor does the held call expire: its URL would be postponed and the backlog rescheduled
    rig.configuration.set("timeout", "300");
    auto vestrel = rig.start();
    rig.publish(count);
    std::string name;
    ASSERT_TRUE(eventually(
        [&] {
            name = queueHolding(rig.topology, 6);
            return !name.empty();
        },
        // a loaded machine's management API lists slowly: a generous ceiling
        3 * patience))
        << vestrel->trace();

    // the stop waits for the call in flight, let go once the stop began, and leaves the backlog parked
    ASSERT_TRUE(vestrel->process->signal(SIGTERM));
    held = false;
    auto status = vestrel->process->wait(patience);
    ASSERT_TRUE(status) << vestrel->trace();
    EXPECT_EQ(*status, 0) << vestrel->trace();
    uint32_t parked = rig.topology.count(name);
    EXPECT_GT(parked, 0u);
    EXPECT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    // the listing takes the name as one path segment
    EXPECT_TRUE(eventually(
        [&] { return rig.topology.unacknowledged(Zorvane::Rabbit::Rest::Client::segment(name)) == 0; }, patience));
    size_t performed = rig.peer.count();
    EXPECT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, static_cast<uint32_t>(performed), patience));

    // queues of the same host that are not abandoned, or not vestrel's, are left alone
    std::string consumed = "127.0.0.2 [c0ffee00]", plain = "127.0.0.2 [plain000]";
    ASSERT_TRUE(declareQuorumQueue(rig.topology, consumed, "127.0.0.2"));
    ASSERT_TRUE(declareQuorumQueue(rig.topology, plain));
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/plain"), "plain"), plain));
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/consumed"), "consumed"), consumed));
    Support::AmqpPump pump(rig.topology.address());
    AMQP::Channel channel(&pump.connection());
    bool consuming = false;
    channel.consume(consumed).onSuccess([&](const std::string &) { consuming = true; });
    ASSERT_TRUE(pump.run([&] { return consuming; }));

    rig.peer.answer(200);
    vestrel->start();
    // a repeat is allowed, a loss is not
    std::set<std::string> ids;
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto &id : succeeded(rig.topology)) ids.insert(id);
            return ids == range(count);
        },
        patience))
        << vestrel->trace();
    EXPECT_GE(rig.peer.count(), performed + parked);
    EXPECT_TRUE(eventually([&] { return overflowQueues(rig.topology).size() == 1; }, patience))
        << "the adopted queue is deleted once drained";
    auto left = overflowQueues(rig.topology);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_STREQ(left.front()["name"].c_str(), consumed.c_str());
    EXPECT_EQ(rig.topology.count(plain), 1u);
    for (const auto &request : rig.peer.requests()) EXPECT_NE(request.target, "/plain");
}

TEST(Service, MissingExchangeLeavesTheOverflowQueuesLeftBehindUnconsumed)
{
    constexpr uint32_t count = 20;
    Rig rig;
    const std::string missing = "no-such-exchange";
    rig.configuration.set("exchange", missing);
    // a queue an earlier run left behind, as the next run adopts it, with instructions waiting
    const std::string left = "127.0.0.2 [0ddba11e]";
    ASSERT_TRUE(declareQuorumQueue(rig.topology, left, "127.0.0.2"));
    std::vector<std::string> bodies = instructions(rig.peer.url("/left"), count);
    ASSERT_EQ(rig.topology.publish(bodies, left), bodies.size());
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/main"))));
    ASSERT_TRUE(rig.topology.waitForCount(left, count, patience));

    Vestrel vestrel(rig.configuration);
    auto status = vestrel.process->wait(patience);
    ASSERT_TRUE(status) << vestrel.trace();
    EXPECT_EQ(*status, 1) << vestrel.trace();
    auto lines = criticalLines(rig.configuration.log());
    ASSERT_EQ(lines.size(), 1u) << vestrel.trace();
    EXPECT_NE(lines.front().find(missing), std::string::npos) << vestrel.trace();
    EXPECT_EQ(rig.peer.count(), 0u);
    // every instruction still in its queue, none of them ever delivered
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 1u);
    auto waiting = rig.topology.drain(left);
    EXPECT_EQ(waiting.size(), count);
    for (const auto &message : waiting) EXPECT_FALSE(message.redelivered) << message.body;
}

TEST(Service, OverflowQueueDeletedByHandLosesNothingElse)
{
    // calls slow enough, and enough of them, that the overflow queue outlives
    // the management listing's lag on a loaded machine
    constexpr int count = 20;
    BusyRig rig(2s);
    auto vestrel = rig.begin(count, 2);
    const std::string &name = rig.name;
    ASSERT_FALSE(name.empty());

    // deleted behind vestrel's back: what it held is gone, nothing else
    Support::AmqpPump pump(rig.topology.address());
    AMQP::Channel channel(&pump.connection());
    long deleted = -1;
    channel.removeQueue(name).onSuccess([&](uint32_t messages) { deleted = messages; });
    ASSERT_TRUE(pump.run([&] { return deleted >= 0; }));

    // the rest arrives: every instruction that was not in the deleted queue is performed
    ASSERT_TRUE(eventually(
        [&] {
            return rig.topology.count(VestrelTopology::mainQueue) == 0 &&
                   rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0 &&
                   rig.topology.count(VestrelTopology::successKey) + deleted >= count;
        },
        120s))
        << vestrel->trace();
    EXPECT_TRUE(vestrel->process->running()) << vestrel->trace();
    std::set<std::string> ids = succeeded(rig.topology);
    EXPECT_GE(ids.size() + static_cast<size_t>(deleted), static_cast<size_t>(count)) << vestrel->trace();
}

TEST(Service, StopHandsBackWhatWaitsForAConnectionAndEndsWithTheCallsUnderWay)
{
    // two calls at a time to a slow hook, and time limits long enough that
    // nothing waiting in memory would fail by itself before its turn
    constexpr uint32_t count = 300;
    BusyRig rig(3s);
    rig.configuration.set("max-simultaneous", "2");
    rig.configuration.set("use-overflow-queues", "false");
    rig.configuration.set("timeout", "600");
    auto vestrel = rig.start();
    std::vector<std::string> bodies = instructions(rig.peer.url("/slow"), count);
    ASSERT_EQ(rig.topology.publish(bodies), bodies.size());
    ASSERT_TRUE(eventually([&] { return metric(fetch(rig.configuration, "/metrics"), "http_inmemory") == count - 2; },
                           patience))
        << fetch(rig.configuration, "/metrics") << vestrel->trace();
    ASSERT_TRUE(rig.peer.waitFor(2, patience));

    // the two calls under way take a few seconds; the rest, one after another, would take minutes
    ASSERT_TRUE(vestrel->process->signal(SIGTERM));
    auto status = vestrel->process->wait(60s);
    ASSERT_TRUE(status) << "the stop did not end\n" << vestrel->trace();
    EXPECT_EQ(*status, 0) << vestrel->trace();

    // nothing is lost: every instruction is answered or back in the main queue
    uint32_t answered = rig.topology.count(VestrelTopology::successKey);
    EXPECT_GE(answered, 2u);
    EXPECT_EQ(answered, rig.peer.count());
    EXPECT_TRUE(
        eventually([&] { return rig.topology.count(VestrelTopology::mainQueue) + answered == count; }, patience))
        << rig.topology.count(VestrelTopology::mainQueue) << " back, " << answered << " answered";
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_EQ(rig.topology.count(VestrelTopology::retryQueue), 0u);
    EXPECT_EQ(rig.configuration.log().find("[Critical]"), std::string::npos) << vestrel->trace();
}

TEST(Service, CallsThatWaitedForAConnectionHaveTheirWholeTimeLimit)
{
    // each answer takes most of the time limit: the second half waits one answer, then needs as long again
    constexpr int count = 20;
    BusyRig rig(6s);
    rig.configuration.set("max-simultaneous", std::to_string(count / 2));
    rig.configuration.set("timeout", "10");
    rig.configuration.set("use-overflow-queues", "false");
    auto vestrel = rig.start();
    rig.publish(count);
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, count, 60s))
        << fetch(rig.configuration, "/metrics") << vestrel->trace();
    EXPECT_EQ(succeeded(rig.topology), range(count));
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u) << vestrel->trace();
    EXPECT_EQ(rig.topology.count(VestrelTopology::retryQueue), 0u);
    // each called once: none was cut short after the hook had done its work
    EXPECT_EQ(rig.peer.count(), size_t(count));
    EXPECT_EQ(rig.configuration.log().find("Failed call to"), std::string::npos) << vestrel->trace();
}

TEST(Service, BacklogOfAHookThatAnswersInTimeIsCalledOnceEach)
{
    struct Case
    {
        const char *name;
        int count;
        std::chrono::milliseconds answer;
        const char *overflow;
    };
    // the hook answers well within the time limit; the backlog waits for its turn many times as long
    const Case cases[] = {
        {"in memory", 300, 1s, "false"},
        {"overflow queues", 40, 6s, "true"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        BusyRig rig(test.answer);
        rig.configuration.set("max-simultaneous", "10");
        rig.configuration.set("timeout", "10");
        rig.configuration.set("max-attempts", "1");
        rig.configuration.set("use-overflow-queues", test.overflow);
        auto vestrel = rig.start();
        std::vector<std::string> bodies = instructions(rig.peer.url("/busy"), test.count);
        ASSERT_EQ(rig.topology.publish(bodies), bodies.size());
        // a slow machine only takes longer: what fails at its wait goes to the failure key at once
        ASSERT_TRUE(advances(rig.topology, VestrelTopology::successKey, static_cast<uint32_t>(test.count), 60s))
            << rig.topology.count(VestrelTopology::failureKey) << " failed\n"
            << vestrel->trace();
        EXPECT_EQ(succeeded(rig.topology), range(test.count));
        EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
        EXPECT_EQ(rig.peer.count(), static_cast<size_t>(test.count));
        EXPECT_EQ(rig.configuration.log().find("Failed call to"), std::string::npos) << vestrel->trace();
    }
}

TEST(Service, WithoutOverflowQueuesABusyHostWaitsInMemory)
{
    constexpr int count = 5;
    BusyRig rig(300ms);
    rig.configuration.set("use-overflow-queues", "false");
    auto vestrel = rig.start();
    rig.publish(count);
    ASSERT_TRUE(rig.peer.waitFor(2, patience)) << vestrel->trace();
    EXPECT_TRUE(overflowQueues(rig.topology).empty());
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, count, patience)) << vestrel->trace();
    EXPECT_EQ(succeeded(rig.topology), range(count));
    EXPECT_TRUE(overflowQueues(rig.topology).empty());
    std::string metrics = fetch(rig.configuration, "/metrics");
    EXPECT_EQ(metrics.find("overflow_"), std::string::npos) << metrics;
    EXPECT_EQ(rig.configuration.log().find("Error loading queues"), std::string::npos) << vestrel->trace();
}

namespace {

// the descriptors' socket inodes of a process, from /proc/<pid>/fd
std::set<std::string> socketInodes(pid_t pid)
{
    std::set<std::string> inodes;
    std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        std::error_code error;
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// the bytes that wait unread on the process's TCP connections to the port, from /proc/net/tcp and tcp6
size_t unread(pid_t pid, uint16_t port)
{
    std::set<std::string> inodes = socketInodes(pid);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    size_t total = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (!inodes.count(inode) || remote.size() < 5 || remote.substr(remote.size() - 5) != wanted) continue;
            total += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return total;
}

// the process's state letter from /proc/<pid>/stat: 'T' while stopped
char state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// holds back the hook's answers until opened; shared with the hook's threads, opened when the test ends
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void wait()
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [this] { return open; });
    }

    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

}

TEST(Service, AnAnswerThatCameWithNewDeliveriesFreesItsConnectionBeforeTheyAreJudged)
{
    // one connection to the host, so the overflow rule parks a delivery once
    // one request waits beside the one under way. The hook's answer to A and
    // the deliveries of B and C reach vestrel while it is stopped, the answer
    // first, so both come in its next turn of the loop. Judged before the
    // answer is read, B would wait beside A and C be parked; judged after it,
    // B takes the freed connection and C waits for it: nothing is parked.
    const std::string padding(3000, 'x');
    Rig rig;
    const uint16_t amqpPort = AMQP::Address(rig.topology.address()).port();
    rig.configuration.set("max-simultaneous", "1");
    auto gate = std::make_shared<Gate>();
    rig.peer.answer([gate](const Support::WebhookRequest &request) {
        if (request.body.find("id=A") != std::string::npos) gate->wait();
        return Support::WebhookReply{};
    });
    auto vestrel = rig.start();
    pid_t pid = vestrel->process->pid();
    // whatever fails, the hook answers and vestrel runs again before they are stopped
    std::shared_ptr<void> resume(nullptr, [&](void *) {
        gate->release();
        vestrel->process->signal(SIGCONT);
    });
    auto body = [&](const std::string &id) {
        return R"({"url": ")" + rig.peer.url("/hook") + R"(", "data": {"id": ")" + id + R"(", "text": ")" + padding +
               R"("}})";
    };
    ASSERT_TRUE(rig.topology.publish(body("A")));
    ASSERT_TRUE(rig.peer.waitFor(1, patience)) << vestrel->trace();

    ASSERT_TRUE(vestrel->process->signal(SIGSTOP));
    ASSERT_TRUE(eventually([&] { return state(pid) == 'T'; }, patience));
    gate->release();
    ASSERT_TRUE(eventually([&] { return unread(pid, rig.peer.port()) > 0; }, patience)) << "the answer to A";
    std::vector<std::string> later{body("B"), body("C")};
    ASSERT_EQ(rig.topology.publish(later), later.size());
    // two deliveries of more than the padding each: both wait unread
    ASSERT_TRUE(eventually([&] { return unread(pid, amqpPort) >= 2 * padding.size(); }, patience))
        << unread(pid, amqpPort) << " bytes from the broker";
    ASSERT_TRUE(vestrel->process->signal(SIGCONT));

    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, 3, patience)) << vestrel->trace();
    std::set<std::string> ids;
    for (const auto &message : rig.topology.drain(VestrelTopology::successKey))
        ids.insert(parsed(message)["data"]["id"].c_str());
    EXPECT_EQ(ids, (std::set<std::string>{"A", "B", "C"}));
    std::string metrics = fetch(rig.configuration, "/metrics");
    EXPECT_EQ(metric(metrics, "overflow_published"), 0) << metrics;
    EXPECT_TRUE(overflowQueues(rig.topology).empty());
}

namespace {

// a hook that answers after the delay and counts the requests under way, and the most at once since the last reset
struct CountingHook
{
    std::mutex mutex;
    size_t current = 0;
    size_t most = 0;
    // while set, requests are held unanswered
    std::atomic<bool> held{false};

    void reset()
    {
        std::lock_guard lock(mutex);
        most = current;
    }
    size_t peak()
    {
        std::lock_guard lock(mutex);
        return most;
    }
    void serve(WebhookPeer &peer, std::chrono::milliseconds delay)
    {
        peer.answer([this, delay](const Support::WebhookRequest &) {
            {
                std::lock_guard lock(mutex);
                most = std::max(most, ++current);
            }
            while (held) std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(delay);
            std::lock_guard lock(mutex);
            --current;
            return Support::WebhookReply{};
        });
    }
};

// holds the hook's requests unanswered while it lives; an assertion that ends a test early lets them go too
struct HeldHook
{
    CountingHook &hook;
    explicit HeldHook(CountingHook &held) : hook(held) { hook.held = true; }
    HeldHook(const HeldHook &) = delete;
    HeldHook &operator=(const HeldHook &) = delete;
    ~HeldHook() { hook.held = false; }
};

// the prefetch counts of the consumers of the queue, from the management API's consumer listing
std::vector<long long> prefetches(const VestrelTopology &topology, const std::string &queue)
{
    Support::Management management;
    Value listing = Value::parse(
        management.request("GET", "/api/consumers/" + Zorvane::Rabbit::Rest::Client::segment(topology.vhost())).body);
    std::vector<long long> found;
    for (size_t i = 0; listing.type() == Type::Array && i < listing.size(); ++i)
        if (listing.element(i)["queue"]["name"].c_str() == queue)
            found.push_back(static_cast<long long>(listing.element(i)["prefetch_count"].numeric()));
    return found;
}

// the ids of the instructions the hook was called for ("id=N" of the form data)
std::set<std::string> called(const WebhookPeer &peer)
{
    std::set<std::string> ids;
    for (const auto &request : peer.requests()) {
        size_t at = request.body.find("id=");
        if (at != std::string::npos) ids.insert(request.body.substr(at + 3, request.body.find('&', at) - at - 3));
    }
    return ids;
}

}

TEST(Service, OverflowQueueOfAKilledRunIsAdoptedAtTheHostsRateWithoutAnotherRestart)
{
    // ten connections to the host (the default), so its queues hand out 15
    constexpr int count = 400;
    Rig rig;
    rig.configuration.set("adoption-interval", "1");
    CountingHook hook;
    hook.serve(rig.peer, 300ms);
    // the first run calls nothing to its end, and no held call expires (its
    // URL would be postponed and the backlog rescheduled): its queue still
    // holds what it parked however long a loaded machine's management API
    // takes to list it
    auto held = std::make_unique<HeldHook>(hook);
    rig.configuration.set("timeout", "300");
    auto vestrel = rig.start();
    ASSERT_EQ(rig.topology.publish(instructions(rig.peer.url("/killed"), count)), static_cast<size_t>(count));
    std::string name;
    ASSERT_TRUE(eventually(
        [&] {
            name = queueHolding(rig.topology, count / 2);
            return !name.empty();
        },
        // a loaded machine parks slowly: a generous ceiling
        3 * patience))
        << described(overflowQueues(rig.topology)) << vestrel->trace();

    // killed with the queue in use, and started again at once: its consumer
    // may still be listed, so a later listing adopts the queue
    ASSERT_TRUE(vestrel->process->signal(SIGKILL));
    ASSERT_EQ(vestrel->process->wait(), 128 + SIGKILL);
    held.reset();
    vestrel->start();
    std::vector<long long> adopted;
    ASSERT_TRUE(eventually(
        [&] {
            adopted = prefetches(rig.topology, name);
            return adopted.size() == 1;
        },
        patience))
        << vestrel->trace();
    EXPECT_EQ(adopted.front(), 15) << "the host's prefetch, 1.5 times its connections";
    // once the main queue's deliveries of the killed run are settled, only the adopted queue feeds the hook
    ASSERT_TRUE(eventually([&] { return rig.topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    hook.reset();
    ASSERT_GT(rig.topology.count(name), 50u) << "the test adopts too little to count the requests at once";

    EXPECT_TRUE(eventually([&] { return called(rig.peer) == range(count); }, 60s))
        << called(rig.peer).size() << " of " << count << " called\n"
        << vestrel->trace();
    EXPECT_TRUE(advances(rig.topology, VestrelTopology::successKey, count, 30s)) << "every result published";
    EXPECT_EQ(hook.peak(), 10u) << "the adopted queue's instructions are called at the host's concurrency";
    EXPECT_NE(rig.configuration.log().find("Overflow queue " + name + " adopted with "), std::string::npos)
        << rig.configuration.log();
    EXPECT_TRUE(eventually([&] { return overflowQueues(rig.topology).empty(); }, patience))
        << described(overflowQueues(rig.topology));
}

TEST(Service, OverflowQueuesOfAnInstanceThatDiedAreAdoptedByOneThatRuns)
{
    constexpr int count = 300;
    VestrelTopology topology;
    WebhookPeer peer;
    CountingHook hook;
    hook.serve(peer, 200ms);
    // the first instance calls nothing to its end before it is killed: its queue still holds what it parked
    // however long a loaded machine takes to start the second
    auto held = std::make_unique<HeldHook>(hook);
    VestrelConfiguration first{topology}, second{topology};
    for (auto *configuration : {&first, &second}) configuration->set("adoption-interval", "1");
    // nor does a held call expire before the kill: failed calls would have
    // their URL postponed and the parked backlog rescheduled before a
    // management API slowed by a loaded machine had listed it
    first.set("timeout", "300");
    auto dying = std::make_unique<Vestrel>(first);
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << dying->trace();
    ASSERT_EQ(topology.publish(instructions(peer.url("/peer"), count)), static_cast<size_t>(count));
    std::string name;
    ASSERT_TRUE(eventually(
        [&] {
            name = queueHolding(topology, count / 3);
            return !name.empty();
        },
        // a loaded machine parks slowly: a generous ceiling
        3 * patience))
        << described(overflowQueues(topology)) << dying->trace();

    // a second instance lists the first one's queue again and again, and leaves it to it
    Vestrel living(second);
    // a loaded machine may take long to start it: waited for, with a generous ceiling
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 2, 3 * patience)) << living.trace();
    // some listings of a second each: on a loaded machine fewer, which proves less but never fails wrongly
    std::this_thread::sleep_for(3s);
    std::string before = second.log();
    EXPECT_EQ(linesWith(before, "Overflow queue " + name + " adopted"), 0u) << before;
    EXPECT_EQ(before.find("[Warning]"), std::string::npos) << before;
    // the management API lists consumers from statistics it gathers every few seconds
    EXPECT_TRUE(eventually([&] { return prefetches(topology, name).size() == 1u; }, patience))
        << prefetches(topology, name).size() << " consumers of " << name;

    // killed, and never started again: the running one takes its queue
    ASSERT_TRUE(dying->process->signal(SIGKILL));
    ASSERT_EQ(dying->process->wait(), 128 + SIGKILL);
    held.reset();
    EXPECT_TRUE(eventually([&] { return called(peer) == range(count); }, 240s))
        << called(peer).size() << " of " << count << " called\n"
        << living.trace();
    EXPECT_TRUE(advances(topology, VestrelTopology::successKey, count, 120s)) << "every result published";
    std::string after = second.log();
    EXPECT_EQ(linesWith(after, "Overflow queue " + name + " adopted with "), 1u) << after;
    EXPECT_EQ(after.find("has another consumer"), std::string::npos) << after;
    EXPECT_TRUE(eventually([&] { return overflowQueues(topology).empty(); }, 3 * patience))
        << described(overflowQueues(topology));
}

namespace {

// the adoptions of the queue that the instances' logs tell together
size_t adoptions(const std::vector<const VestrelConfiguration *> &instances, const std::string &queue)
{
    size_t count = 0;
    for (const auto *instance : instances)
        count += linesWith(instance->log(), "Overflow queue " + queue + " adopted with ");
    return count;
}

// the queues the instance's log tells it gave back, over all its lines
size_t givenBack(const VestrelConfiguration &instance)
{
    const std::string text = "Overflow queues given back to the other instances: ";
    std::istringstream in(instance.log());
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (size_t at = line.find(text); at != std::string::npos) count += std::stoul(line.substr(at + text.size()));
    return count;
}

}

TEST(Service, ThreeInstancesShareThirtyQueuesAndEachQueueMovesAtMostOnce)
{
    constexpr int queues = 30, each = 20;
    VestrelTopology topology;
    WebhookPeer peer;
    CountingHook hook;
    hook.serve(peer, 0ms);
    // the first instance calls nothing while the others come: what it gives back it still settles, claim and all
    auto held = std::make_unique<HeldHook>(hook);
    std::vector<std::string> names;
    std::set<std::string> ids;
    for (int i = 0; i < queues; ++i) {
        std::string host = "share" + std::to_string(i) + ".test";
        char key[9];
        snprintf(key, sizeof(key), "%08x", static_cast<unsigned>(i));
        names.push_back(host + " [" + key + "]");
        ASSERT_TRUE(declareQuorumQueue(topology, names.back(), host));
        std::vector<std::string> bodies;
        for (int j = 0; j < each; ++j) {
            std::string id = std::to_string(i) + "-" + std::to_string(j);
            ids.insert(id);
            bodies.push_back(instruction(peer.url("/share"), id));
        }
        ASSERT_EQ(topology.publish(bodies, names.back()), bodies.size());
    }
    VestrelConfiguration first{topology}, second{topology}, third{topology};
    std::vector<const VestrelConfiguration *> all{&first, &second, &third};
    for (auto *configuration : {&first, &second, &third}) configuration->set("adoption-interval", "5");

    // alone, the first adopts them all
    Vestrel alone(first);
    ASSERT_TRUE(eventually([&] { return linesWith(first.log(), " adopted with ") == queues; }, 3 * patience))
        << alone.trace();
    Vestrel other(second), last(third);
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 3, 3 * patience))
        << other.trace() << last.trace();
    // two thirds go back; the others find their claims held while the first settles what it took
    ASSERT_TRUE(eventually([&] { return givenBack(first) >= 2 * queues / 3; }, 3 * patience)) << alone.trace();
    // two more listings of every instance meanwhile (fewer on a loaded machine, which proves less)
    std::this_thread::sleep_for(10s);
    held.reset();

    EXPECT_TRUE(eventually([&] { return called(peer) == ids; }, 180s))
        << called(peer).size() << " of " << ids.size() << " called\n"
        << alone.trace() << other.trace() << last.trace();
    EXPECT_TRUE(advances(topology, VestrelTopology::successKey, queues * each, 60s)) << "every result published";
    EXPECT_TRUE(eventually([&] { return overflowQueues(topology).empty(); }, 3 * patience))
        << described(overflowQueues(topology));
    EXPECT_EQ(givenBack(first) + givenBack(second) + givenBack(third), static_cast<size_t>(2 * queues / 3))
        << alone.trace() << other.trace() << last.trace();
    for (const std::string &name : names) EXPECT_LE(adoptions(all, name), 2u) << name;
    EXPECT_GT(linesWith(second.log(), " adopted with "), 0u) << other.trace();
    EXPECT_GT(linesWith(third.log(), " adopted with "), 0u) << last.trace();
}

namespace {

// the text with every occurrence of from replaced by to
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}

TEST(Service, ANameOfEveryNodeTakesTheFirstThatAcceptsForAmqpAndTheManagementApi)
{
    // a cluster's nodes under one name: a hosts file of this test's own mount
    // namespace gives "brokers" a node that is down (127.0.0.3, where nothing
    // listens) before the one that runs
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    Support::TempFile hosts("127.0.0.1 localhost\n127.0.0.3 brokers\n127.0.0.1 brokers\n");
    ASSERT_EQ(Support::bindMount(hosts.path, "/etc/hosts"), "");
    std::shared_ptr<void> unmounted(nullptr, [](void *) { Support::unmount("/etc/hosts"); });

    constexpr uint32_t count = 5;
    Rig rig;
    // the AMQP client tries the addresses of the name in the order asked for
    // (descending: 127.0.0.3 first), the management client in the file's
    rig.configuration.set("rabbitmq-amqp",
                          replaced(rig.topology.address(), "127.0.0.1", "brokers") + "?connectionOrder=descending");
    rig.configuration.set("rabbitmq-rest", replaced(rig.topology.managementUrl(), "127.0.0.1", "brokers"));
    // a queue left behind, which only the management API finds
    const std::string left = "127.0.0.2 [c1a551c5]";
    ASSERT_TRUE(declareQuorumQueue(rig.topology, left, "127.0.0.2"));
    ASSERT_EQ(rig.topology.publish(instructions(rig.peer.url("/left"), count), left), count);
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/main"), "main")));

    auto vestrel = rig.start();
    std::set<std::string> expected = range(count);
    expected.insert("main");
    EXPECT_TRUE(eventually([&] { return called(rig.peer) == expected; }, patience))
        << called(rig.peer).size() << " called\n"
        << vestrel->trace();
    EXPECT_NE(rig.configuration.log().find("Overflow queue " + left + " adopted with 5 messages"), std::string::npos)
        << vestrel->trace();
}

TEST(Service, FailureIsWrittenOnceToStandardErrorWhereverTheLogGoes)
{
    for (bool file : {true, false}) {
        SCOPED_TRACE(file ? "log file" : "log on standard error");
        Rig rig;
        if (!file) rig.configuration.set("log-path", "");
        // nobody listens there: the connection and the main consumer's channel fail with the same cause
        rig.configuration.set("rabbitmq-amqp", "amqp://guest:guest@127.0.0.1:" + std::to_string(Support::freePort()) +
                                                   "/" + rig.topology.vhost());
        Vestrel vestrel(rig.configuration);
        auto status = vestrel.process->wait(patience);
        ASSERT_TRUE(status) << vestrel.trace();
        EXPECT_EQ(*status, 1);
        std::string errors = vestrel.process->errors();
        EXPECT_EQ(linesWith(errors, "RabbitMQ connection error: "), 1u) << errors;
        EXPECT_EQ(linesWith(errors, "[Critical] "), file ? 0u : 1u) << errors;
        if (file) {
            EXPECT_EQ(criticalLines(rig.configuration.log()).size(), 1u) << rig.configuration.log();
        }
    }
}

namespace {

// an instruction whose data is an array of so many zeros: some 320 bytes of values per 2 bytes of text
std::string zeros(const std::string &url, size_t count, const std::string &id)
{
    std::string body = R"({"url": ")" + url + R"(", "id": ")" + id + R"(", "data": [0)";
    body.reserve(body.size() + 2 * count + 2);
    for (size_t i = 1; i < count; ++i) body += ",0";
    return body + "]}";
}

}

// With the default prefetch and a hook that holds its answers, a flood of
// number-dense instructions is taken only up to the memory ceiling: the
// main queue's subscription is cancelled, the broker counts no more
// unacknowledged messages than fit, the rest stay ready; once the answers
// come, every instruction is called and published. Before, all of the
// flood was taken (the prefetch is 1000), at some 150 times its text.
TEST(Service, FloodOfNumberDenseInstructionsStopsAtTheMemoryCeiling)
{
    constexpr size_t flood = 12;
    constexpr size_t count = 100000;
    // five instructions of some 800 KB (their 200 KB of text, four times) fit under 4 MiB, the sixth does not
    constexpr size_t taken = 5;
    constexpr long long ceiling = 4ll << 20;
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    rig.configuration.set("instruction-memory", "4");
    rig.configuration.set("timeout", "120");
    auto gate = std::make_shared<Gate>();
    rig.peer.answer([gate](const Support::WebhookRequest &) {
        gate->wait();
        return Support::WebhookReply{};
    });
    auto vestrel = rig.start();
    std::shared_ptr<void> open(nullptr, [&](void *) { gate->release(); });
    std::vector<std::string> bodies;
    for (size_t i = 0; i < flood; ++i) bodies.push_back(zeros(rig.peer.url("/held"), count, std::to_string(i)));
    ASSERT_EQ(rig.topology.publish(bodies), flood);

    ASSERT_TRUE(rig.peer.waitFor(taken, std::chrono::seconds(120))) << vestrel->trace();
    EXPECT_TRUE(eventually(
        [&] { return rig.configuration.log().find("no more are taken until room frees") != std::string::npos; },
        patience))
        << vestrel->trace();
    // what the broker sent before the cancel went back unread
    EXPECT_TRUE(eventually(
        [&] {
            return rig.topology.consumers(VestrelTopology::mainQueue) == 0 &&
                   rig.topology.unacknowledged(VestrelTopology::mainQueue) == static_cast<long long>(taken) &&
                   rig.topology.count(VestrelTopology::mainQueue) == flood - taken;
        },
        std::chrono::seconds(60)))
        << rig.topology.unacknowledged(VestrelTopology::mainQueue) << " unacknowledged\n"
        << vestrel->trace();
    EXPECT_EQ(rig.peer.count(), taken) << vestrel->trace();
    std::string metrics = fetch(rig.configuration, "/metrics");
    // under the ceiling, by less than one more instruction
    EXPECT_LE(metric(metrics, "memory_held"), ceiling) << metrics;
    EXPECT_GT(metric(metrics, "memory_held"), ceiling - ceiling / static_cast<long long>(taken)) << metrics;

    gate->release();
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, flood, std::chrono::seconds(300)))
        << vestrel->trace();
    std::set<std::string> ids;
    for (const auto &message : rig.topology.drain(VestrelTopology::successKey))
        ids.insert(parsed(message)["id"].c_str());
    EXPECT_EQ(ids.size(), flood);
    EXPECT_EQ(rig.peer.count(), flood);
    EXPECT_EQ(vestrel->trace().find("Invalid JSON input"), std::string::npos);
}

// An instruction over the memory ceiling by itself, under steady traffic
// that always keeps some instruction held: it is kept while the others
// drain, then called alone, and the traffic goes on after it. Before, it
// was sent back whenever anything was held, and with steady traffic it was
// never called (84 pauses in 160 s)
TEST(Service, InstructionOverTheCeilingIsCalledUnderSteadyTraffic)
{
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    rig.configuration.set("instruction-memory", "4");
    // each call is held a while, so that some instruction is always held while they keep coming
    rig.peer.answer(200, std::chrono::seconds(3));
    auto vestrel = rig.start();
    auto calledAt = [&](const std::string &target) {
        auto requests = rig.peer.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const Support::WebhookRequest &request) { return request.target == target; });
    };
    size_t steady = 0;
    auto more = [&] {
        EXPECT_TRUE(rig.topology.publish(instruction(rig.peer.url("/steady"), std::to_string(steady++))));
    };
    for (int i = 0; i < 5; ++i) more();
    ASSERT_TRUE(eventually([&] { return calledAt("/steady") > 0; }, patience)) << vestrel->trace();
    // published together, so that some are held when it comes; 2 MB of text: its cost, four times that, is
    // twice the ceiling
    std::vector<std::string> bodies;
    for (; bodies.size() < 20; ++steady) bodies.push_back(instruction(rig.peer.url("/steady"), std::to_string(steady)));
    bodies.push_back(R"({"url": ")" + rig.peer.url("/large") + R"(", "pad": ")" + std::string(size_t(2) << 20, 'x') +
                     "\"}");
    ASSERT_EQ(rig.topology.publish(bodies), bodies.size());
    // one more small instruction at every look, until the large one was called
    EXPECT_TRUE(eventually(
        [&] {
            more();
            return calledAt("/large") == 1;
        },
        std::chrono::seconds(180)))
        << steady << " published\n"
        << vestrel->trace();
    EXPECT_NE(rig.configuration.log().find("is over the ceiling of 4194304 bytes"), std::string::npos)
        << vestrel->trace();
    // the traffic goes on after it, and nothing is lost
    const size_t published = steady;
    for (int i = 0; i < 5; ++i) more();
    EXPECT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, static_cast<uint32_t>(steady + 1),
                                          std::chrono::seconds(120)))
        << vestrel->trace();
    EXPECT_GE(calledAt("/steady"), static_cast<long>(published));
    EXPECT_EQ(calledAt("/large"), 1);
    EXPECT_EQ(vestrel->trace().find("Invalid JSON input"), std::string::npos);
}

// Under an address-space limit, an instruction whose values can never fit
// (nearly a million numbers, some 9 MB of text: read alone it takes some
// 350 MB, vestrel with small instructions some 40 MB; the limit lies between
// with a margin both ways) is read at most RequeueBackoff::ownTries times,
// its back-off growing each time, then published unchanged to the failure
// key and acknowledged; the instructions that come meanwhile are called.
// Before, every confirm of another instruction set the back-off back to
// 1 s, and it was read again every second or two for ever, holding the
// loop seconds each time
TEST(Service, InstructionThatCanNeverFitIsSettledAfterABoundedNumberOfReads)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    // just under the reader's bound on values
    constexpr size_t values = 990000;
    constexpr size_t limit = size_t(200) << 20;
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    Vestrel vestrel(rig.configuration, limit);
    ASSERT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();
    std::string never = R"({"url": ")" + rig.peer.url("/never") + R"(", "data": [12345678)";
    never.reserve(never.size() + 9 * values + 2);
    for (size_t i = 1; i < values; ++i) never += ",12345678";
    never += "]}";
    // instructions come first, and keep coming while it is tried, and are called meanwhile
    size_t published = 0;
    ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/steady"), std::to_string(published++))));
    ASSERT_TRUE(rig.peer.waitFor(1, patience)) << vestrel.trace();
    ASSERT_TRUE(rig.topology.publish(never));
    const std::string settled = "out of memory " + std::to_string(Zorvane::Rabbit::RequeueBackoff::ownTries) + " times";
    EXPECT_TRUE(eventually(
        [&] {
            if (rig.peer.count() + 5 > published) {
                EXPECT_TRUE(rig.topology.publish(instruction(rig.peer.url("/steady"), std::to_string(published++))));
            }
            const std::string log = rig.configuration.log();
            return log.find(settled) != std::string::npos || log.find("Invalid JSON input") != std::string::npos;
        },
        std::chrono::seconds(240)))
        << vestrel.trace();
    ASSERT_EQ(vestrel.trace().find("Invalid JSON input"), std::string::npos) << vestrel.trace().substr(0, 600);
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 1, patience)) << vestrel.trace();
    auto failure = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->body == never, true) << failure->body.size() << " bytes";
    // read as many times as the bound, requeued all but the last
    EXPECT_EQ(linesWith(vestrel.trace(), "out of memory; its delivery is requeued"),
              Zorvane::Rabbit::RequeueBackoff::ownTries - 1)
        << vestrel.trace();
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, static_cast<uint32_t>(published), patience))
        << vestrel.trace();
    EXPECT_GT(published, 0u);
    for (const auto &request : rig.peer.requests()) EXPECT_NE(request.target, "/never");
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 0u);
    EXPECT_TRUE(vestrel.process->running());
}

// what the main queue of the rig rejects without requeue goes to "calls-unfit", as the example's policy sends it
bool keepUnfitInCallsUnfit(const VestrelTopology &topology)
{
    Support::Management management;
    const std::string vhost = Zorvane::Rabbit::Rest::Client::segment(topology.vhost());
    if (management.request("PUT", "/api/queues/" + vhost + "/calls-unfit", R"({"durable":true})").status / 100 != 2)
        return false;
    if (management
                .request("PUT", "/api/policies/" + vhost + "/calls-dead-letters",
                         R"({"pattern":"^calls$","apply-to":"queues","definition":{"dead-letter-exchange":"",)"
                         R"("dead-letter-routing-key":"calls-unfit"}})")
                .status /
            100 !=
        2)
        return false;
    return eventually(
        [&] {
            return management.request("GET", "/api/queues/" + vhost + "/calls").body.find("calls-unfit") !=
                   std::string::npos;
        },
        patience);
}

/** the broker's count of redeliveries at `path` of its management API reaches what the bound allows, and stays */
void expectRedeliveredAsTheBoundAllows(Support::Management &management, const std::string &path)
{
    using Zorvane::Rabbit::RequeueBackoff;
    auto redelivered = [&] {
        const std::string details = management.request("GET", path).body;
        const size_t at = details.find("\"redeliver\":");
        return at == std::string::npos ? 0ull : std::strtoull(details.c_str() + at + 12, nullptr, 10);
    };
    EXPECT_TRUE(eventually([&] { return redelivered() >= RequeueBackoff::ownTries - 1; }, patience));
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(redelivered(), RequeueBackoff::ownTries - 1);
}

// An instruction whose body the AMQP client cannot even hold (its one
// block of 128,000,000 bytes is more than an address space of 150,000,000
// leaves) takes the road of want of memory: vestrel hears of each
// delivery, counts it by the body's digest and backs it off, and after the
// bound rejects it without requeue (there is no body to publish as a
// failure), so that the main queue's dead-letter exchange keeps it
// unchanged; the broker delivers it that many times, and the instructions
// behind it are called meanwhile. Before, the AMQP client requeued it at
// once unseen: 858 deliveries in 62 s, for ever.
TEST(Service, InstructionWhoseBodyCannotBeHeldIsDeadLetteredAfterABoundedNumberOfDeliveries)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    using Zorvane::Rabbit::RequeueBackoff;
    constexpr size_t size = 128000000;
    constexpr size_t limit = 150000000;
    constexpr size_t behind = 3;
    const std::string unfit = "calls-unfit";
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    Support::Management management;
    const std::string vhost = "/api/queues/" + rig.topology.vhost() + "/";
    ASSERT_TRUE(keepUnfitInCallsUnfit(rig.topology));
    Vestrel vestrel(rig.configuration, limit);
    ASSERT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();
    std::string never = R"({"url": ")" + rig.peer.url("/never") + R"(", "data": {"text": ")";
    never.resize(size - 3, 'x');
    never += "\"}}";
    ASSERT_TRUE(rig.topology.publish(never));
    never.clear();
    never.shrink_to_fit();
    for (const std::string &body : instructions(rig.peer.url("/behind"), behind))
        ASSERT_TRUE(rig.topology.publish(body));
    const std::string settled = "out of memory " + std::to_string(RequeueBackoff::ownTries) + " times";
    // the back-offs (1 + 2 + 4 + 8 + 16 s) and six transfers on a loaded machine
    ASSERT_TRUE(eventually([&] { return rig.configuration.log().find(settled) != std::string::npos; },
                           std::chrono::seconds(300)))
        << vestrel.trace().substr(0, 3000);
    ASSERT_TRUE(rig.topology.waitForCount(unfit, 1, patience)) << vestrel.trace();
    auto kept = rig.topology.get(unfit);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body.size(), size);
    EXPECT_EQ(kept->body.find_first_not_of('x', kept->body.find("xxx")), size - 3);
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, behind, patience)) << vestrel.trace();
    for (const auto &request : rig.peer.requests()) EXPECT_NE(request.target, "/never");
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 0u);

    const std::string log = rig.configuration.log();
    const std::string line = "Unable to receive an instruction of " + std::to_string(size) + " bytes: out of memory";
    EXPECT_EQ(linesWith(log, "Unable to read an instruction"), 0u) << log;
    EXPECT_EQ(linesWith(log, line + "; its delivery is requeued"), RequeueBackoff::ownTries - 1) << log;
    EXPECT_EQ(criticalLines(log),
              (std::vector<std::string>{line + " 6 times; its body was never held, so it cannot be published as a "
                                               "failure: it is rejected without requeue (dead-lettered where its "
                                               "queue has a dead-letter exchange, else dropped by RabbitMQ)"}));
    // the broker's own count: delivered again as often as the bound allows, no more
    expectRedeliveredAsTheBoundAllows(management, vhost + "calls");
    EXPECT_TRUE(vestrel.process->running());
}

// The same of an instruction parked in an overflow queue: its deliveries
// take the memory road, bounded, and at the last it is rejected without
// requeue with a Critical line that names the queue (what it drops is
// nowhere else). The queue is not deleted while the delivery is out, and
// is deleted once drained. Before, it was requeued at once, for ever.
TEST(Service, OverflowInstructionWhoseBodyCannotBeHeldIsRejectedAfterABoundedNumberOfDeliveries)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    using Zorvane::Rabbit::RequeueBackoff;
    using Zorvane::Rabbit::Rest::Client;
    constexpr size_t size = 128000000;
    constexpr size_t limit = 150000000;
    constexpr uint32_t behind = 3;
    Rig rig;
    Support::Management management;
    const std::string vhost = Client::segment(rig.topology.vhost());
    // a queue left behind, with the instruction that cannot be held first and small ones behind it
    const std::string left = "127.0.0.2 [0b0e5e00]";
    ASSERT_TRUE(declareQuorumQueue(rig.topology, left, "127.0.0.2"));
    std::string never = R"({"url": ")" + rig.peer.url("/never") + R"(", "data": {"text": ")";
    never.resize(size - 3, 'x');
    never += "\"}}";
    ASSERT_TRUE(rig.topology.publish(never, left));
    never.clear();
    never.shrink_to_fit();
    ASSERT_EQ(rig.topology.publish(instructions(rig.peer.url("/behind"), behind), left), behind);

    Vestrel vestrel(rig.configuration, limit);
    const std::string line =
        "Unable to receive an instruction of " + std::to_string(size) + " bytes from overflow queue " + left;
    const std::string settled = line + ": out of memory " + std::to_string(RequeueBackoff::ownTries) + " times";
    // while its delivery is out, between its returns, the queue stays
    const std::string queue = "/api/queues/" + vhost + "/" + Client::segment(left);
    bool kept = true;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = rig.configuration.log();
            if (log.find(settled) != std::string::npos) return true;
            if (log.find(line) != std::string::npos) kept = kept && management.request("GET", queue).status == 200;
            return false;
        },
        std::chrono::seconds(300)))
        << vestrel.trace().substr(0, 3000);
    EXPECT_TRUE(kept) << "the queue was deleted while its delivery was held back";
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, behind, patience)) << vestrel.trace();
    // drained once it is dropped: deleted
    EXPECT_TRUE(eventually([&] { return management.request("GET", queue).status == 404; }, patience))
        << vestrel.trace();
    for (const auto &request : rig.peer.requests()) EXPECT_NE(request.target, "/never");
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);

    const std::string log = rig.configuration.log();
    EXPECT_EQ(linesWith(log, "Unable to read an instruction"), 0u) << log;
    EXPECT_EQ(linesWith(log, line + ": out of memory; its delivery is requeued"), RequeueBackoff::ownTries - 1) << log;
    // the only Critical line: no delete with messages in the queue
    EXPECT_EQ(criticalLines(log),
              (std::vector<std::string>{settled + "; its body was never held, so it cannot be published as a "
                                                  "failure: it is rejected without requeue (dead-lettered where its "
                                                  "queue has a dead-letter exchange, else dropped by RabbitMQ)"}));
    // the broker's own count, the virtual host's (the queue is gone): delivered again as often as the bound allows
    expectRedeliveredAsTheBoundAllows(management, "/api/vhosts/" + vhost);
    EXPECT_TRUE(vestrel.process->running());
}

// An overflow queue left behind with an instruction whose body an instance
// with a lower limit can never receive, and small ones behind it: what
// vestrel gives up on there goes where the same instruction from the main
// queue would, to the main queue and on to its dead-letter target, by the
// arguments new overflow queues have or, for a queue of an older vestrel,
// by the example's policy; one with neither is named by a Warning at start.
// Before, it was dropped by RabbitMQ whatever the main queue keeps.
TEST(Service, OverflowInstructionThatCannotBeReceivedIsKeptWhereTheMainQueueKeepsIt)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    using Zorvane::Rabbit::RequeueBackoff;
    using Zorvane::Rabbit::Rest::Client;
    constexpr size_t size = 16000000;
    constexpr size_t limit = 60000000;
    constexpr uint32_t behind = 3;
    const std::string warning = "Overflow queues without a dead-letter exchange: 1;";
    struct Case
    {
        const char *name;
        const char *arguments;
        bool policy;
        bool kept;
    };
    const Case cases[] = {
        {"a queue of an older vestrel, with the example's policy", "", true, true},
        {"a queue with the arguments vestrel gives new ones",
         R"(, "x-dead-letter-exchange": "", "x-dead-letter-routing-key": "calls")", false, true},
        {"a queue of an older vestrel, without a policy", "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Support::Management management;
        const std::string vhost = Client::segment(rig.topology.vhost());
        ASSERT_TRUE(keepUnfitInCallsUnfit(rig.topology));
        if (c.policy) {
            ASSERT_EQ(management
                              .request("PUT", "/api/policies/" + vhost + "/overflow-dead-letters",
                                       R"({"pattern":" \\[[0-9a-f]{8}\\]$","apply-to":"queues","definition":)"
                                       R"({"dead-letter-exchange":"","dead-letter-routing-key":"calls"}})")
                              .status /
                          100,
                      2);
        }
        const std::string left = "127.0.0.2 [0c0e5e00]";
        const std::string queue = "/api/queues/" + vhost + "/" + Client::segment(left);
        ASSERT_EQ(management
                      .request("PUT", queue,
                               std::string(R"({"durable": true, "arguments": {"x-queue-type": "quorum", )"
                                           R"("vestrel-hostname": "127.0.0.2")") +
                                   c.arguments + "}}")
                      .status,
                  201);
        std::string never = R"({"url": ")" + rig.peer.url("/never") + R"(", "data": {"text": ")";
        never.resize(size - 3, 'x');
        never += "\"}}";
        ASSERT_TRUE(rig.topology.publish(never, left));
        ASSERT_EQ(rig.topology.publish(instructions(rig.peer.url("/behind"), behind), left), behind);
        // the listing at start shows the queue's policy, or its want of one
        ASSERT_TRUE(eventually(
            [&] {
                return management.request("GET", queue)
                           .body.find(c.policy ? "\"dead-letter-routing-key\":\"calls\""
                                               : "\"effective_policy_definition\"") != std::string::npos;
            },
            patience));

        Vestrel vestrel(rig.configuration, limit);
        const std::string line =
            "Unable to receive an instruction of " + std::to_string(size) + " bytes from overflow queue " + left;
        const std::string settled = line + ": out of memory " + std::to_string(RequeueBackoff::ownTries) + " times";
        ASSERT_TRUE(eventually([&] { return rig.configuration.log().find(settled) != std::string::npos; },
                               std::chrono::seconds(300)))
            << vestrel.trace().substr(0, 3000);
        ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, behind, patience)) << vestrel.trace();
        if (c.kept) {
            // from the main queue, after its own deliveries, to its dead-letter target: unchanged
            ASSERT_TRUE(rig.topology.waitForCount("calls-unfit", 1, std::chrono::seconds(300))) << vestrel.trace();
            auto kept = rig.topology.get("calls-unfit");
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->body.size(), size);
            EXPECT_EQ(kept->body.find_first_not_of('x', kept->body.find("xxx")), size - 3);
            EXPECT_EQ(criticalLines(rig.configuration.log()).size(), 2u) << rig.configuration.log();
        } else {
            EXPECT_TRUE(eventually([&] { return management.request("GET", queue).status == 404; }, patience))
                << vestrel.trace();
            EXPECT_EQ(rig.topology.count("calls-unfit"), 0u);
            EXPECT_EQ(criticalLines(rig.configuration.log()).size(), 1u) << rig.configuration.log();
        }
        for (const auto &request : rig.peer.requests()) EXPECT_NE(request.target, "/never");
        EXPECT_EQ(linesWith(rig.configuration.log(), warning), c.kept ? 0u : 1u) << rig.configuration.log();
        EXPECT_TRUE(vestrel.process->running());
    }
}

// the figure "deliver_get" of a management API answer, 0 when it has none
uint64_t deliverGet(const std::string &details)
{
    const size_t at = details.find("\"deliver_get\":");
    return at == std::string::npos ? 0 : std::strtoull(details.c_str() + at + 14, nullptr, 10);
}

// the deliveries the broker made in the rig's virtual host (a deleted queue's
// count stays there), the overflow record's left out: its stream is read at
// every start and take-up, which says nothing of how often a queue hands out
uint64_t delivered(Support::Management &management, const VestrelTopology &topology)
{
    using Zorvane::Rabbit::Rest::Client;
    const std::string vhost = "/" + Client::segment(topology.vhost());
    const uint64_t all = deliverGet(management.request("GET", "/api/vhosts" + vhost).body);
    const uint64_t record = deliverGet(
        management.request("GET", "/api/queues" + vhost + "/" + Client::segment("vestrel overflow queues")).body);
    return all > record ? all - record : 0;
}

// An overflow queue of large instructions, each over the memory ceiling by
// itself: while one is held the ceiling is full, and the queue's consumer is
// cancelled as the main queue's subscription is, so that the others are not
// sent whole only to go back; room freed, it is consumed again. The broker's
// own count of deliveries stays near one per instruction. Before, each went
// back after a back-off and came again: 24 deliveries for 4.
TEST(Service, OverflowConsumerWaitsWhileTheMemoryCeilingIsFull)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    using Zorvane::Rabbit::Rest::Client;
    constexpr size_t size = 16000000;
    constexpr size_t limit = 160000000;
    constexpr uint32_t large = 4;
    Rig rig;
    Support::Management management;
    const std::string left = "127.0.0.2 [0d0e5e00]";
    ASSERT_TRUE(declareQuorumQueue(rig.topology, left, "127.0.0.2"));
    for (uint32_t i = 0; i < large; ++i) {
        std::string body =
            R"({"url": ")" + rig.peer.url("/large") + R"(", "data": {"id": ")" + std::to_string(i) + R"(", "text": ")";
        body.resize(size - 3, 'x');
        body += "\"}}";
        ASSERT_TRUE(rig.topology.publish(body, left));
    }
    Vestrel vestrel(rig.configuration, limit);
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, large, std::chrono::seconds(300)))
        << vestrel.trace().substr(0, 3000);
    EXPECT_TRUE(eventually(
        [&] {
            return management
                       .request("GET",
                                "/api/queues/" + Client::segment(rig.topology.vhost()) + "/" + Client::segment(left))
                       .status == 404;
        },
        patience))
        << vestrel.trace();
    // the broker's figures come every few seconds
    EXPECT_TRUE(eventually([&] { return delivered(management, rig.topology) >= large; }, patience));
    std::this_thread::sleep_for(6s);
    // each one taken, and at most those sent before each cancel put back: 4 + 3 + 2 + 1
    const uint64_t deliveries = delivered(management, rig.topology);
    EXPECT_LE(deliveries, large * (large + 1) / 2) << vestrel.trace().substr(0, 3000);
    EXPECT_EQ(rig.peer.count(), large);
    EXPECT_TRUE(vestrel.process->running());
}

// An instruction-memory above a quarter of the memory limit the process is
// given would let the reads take what the loop needs: it is lowered to
// that quarter, and the log says so.
TEST(Service, InstructionMemoryAboveAQuarterOfTheProcessLimitIsLoweredWithAWarning)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr size_t limit = size_t(1) << 30;
    struct Case
    {
        const char *memory;
        bool lowered;
    };
    for (const Case &c : {Case{"2048", true}, Case{"200", false}}) {
        SCOPED_TRACE(c.memory);
        Rig rig;
        rig.configuration.set("use-overflow-queues", "false");
        rig.configuration.set("instruction-memory", c.memory);
        Vestrel vestrel(rig.configuration, limit);
        ASSERT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();
        const std::string warning = std::string("] instruction-memory of ") + c.memory +
                                    " MiB passes a quarter of the memory limit the process is given: at most " +
                                    std::to_string(limit / 4) + " bytes are held for instructions";
        EXPECT_EQ(linesWith(rig.configuration.log(), warning), c.lowered ? 1u : 0u) << vestrel.trace();
    }
}

// Under an address-space limit (what a container sets) a flood of
// number-dense instructions that cannot fit in it loses nothing: the
// ceiling, a quarter of the limit, holds most of it off, and what still
// runs out of memory is requeued, never logged as invalid. Before, ten of
// forty were logged "Invalid JSON input", acknowledged and never called.
TEST(Service, FloodUnderAnAddressSpaceLimitLosesNothing)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr size_t flood = 40;
    constexpr size_t count = 200000;
    constexpr size_t limit = size_t(1) << 30;
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    rig.configuration.set("max-simultaneous", "100");
    // answered late, so that the flood is held at once: 40 documents of 64 MB of values would need 2.5 GB
    rig.peer.answer(200, std::chrono::seconds(3));
    Vestrel vestrel(rig.configuration, limit);
    ASSERT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();
    std::vector<std::string> bodies;
    for (size_t i = 0; i < flood; ++i) bodies.push_back(zeros(rig.peer.url("/limited"), count, std::to_string(i)));
    ASSERT_EQ(rig.topology.publish(bodies), flood);

    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, flood, std::chrono::seconds(300)))
        << vestrel.trace();
    std::set<std::string> ids;
    for (const auto &message : rig.topology.drain(VestrelTopology::successKey))
        ids.insert(parsed(message)["id"].c_str());
    EXPECT_EQ(ids.size(), flood);
    EXPECT_EQ(vestrel.trace().find("Invalid JSON input"), std::string::npos) << vestrel.trace();
    EXPECT_EQ(vestrel.trace().find("JSON refused"), std::string::npos);
    EXPECT_TRUE(vestrel.process->running());
}

// A form body allowed by max-form-body but larger than the address space
// left to vestrel cannot be made: want of memory while a request is
// written is the machine's state, so the delivery is requeued and tried
// again, no attempt is counted and nothing is published, and the
// instructions behind it are called. Before, std::bad_alloc was recorded as
// the attempt's "error", a failure result and a retry copy were published
// and the URL counted a failure.
TEST(Service, WantOfMemoryWhileWritingARequestIsNoAttempt)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr size_t behind = 5;
    constexpr size_t limit = size_t(1) << 30;
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    rig.configuration.set("max-form-body", "4096");
    Vestrel vestrel(rig.configuration, limit);
    ASSERT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();
    // a name of 64 KiB and 24,000 zeros: a form body of some 1.6 GB
    std::string large =
        R"({"url": ")" + rig.peer.url("/large") + R"(", "data": {")" + std::string(65536, 'n') + R"(": [0)";
    for (size_t i = 1; i < 24000; ++i) large += ",0";
    ASSERT_TRUE(rig.topology.publish(large + "]}}"));
    const std::string line = "Unable to write the call to: " + rig.peer.url("/large") + ", out of memory";
    // taken again after it was requeued
    EXPECT_TRUE(eventually([&] { return linesWith(vestrel.trace(), line) >= 2; }, std::chrono::seconds(120)))
        << vestrel.trace();
    for (const std::string &body : instructions(rig.peer.url("/hook"), behind)) ASSERT_TRUE(rig.topology.publish(body));
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, behind, std::chrono::seconds(120)))
        << vestrel.trace();
    for (const char *queue : {VestrelTopology::failureKey, VestrelTopology::delayedKey})
        EXPECT_EQ(rig.topology.count(queue), 0u) << queue;
    EXPECT_EQ(vestrel.trace().find("Failed call to"), std::string::npos) << vestrel.trace();
    EXPECT_EQ(rig.peer.count(), behind);
    EXPECT_TRUE(vestrel.process->running());
}

// Under an address-space limit where one instruction of 990,000 zeros fits
// alone but a few together do not, a burst of copies of it is all called:
// a copy that runs out of memory while others hold memory waits its turn
// (back after the back-off of all) and its return counts nothing; copies
// of one body count apart. Before, the returns of all
// copies were counted as one, by the body, and the copy whose return was
// the 6th was published unchanged to the failure key, uncalled; in one of
// three runs vestrel ended by std::bad_alloc on its worker thread.
TEST(Service, BurstOfCopiesOfAnInstructionThatFitsAloneIsAllCalledUnderAnAddressSpaceLimit)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr size_t copies = 12;
    constexpr size_t count = 990000;
    constexpr size_t limit = 450000000;
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    Vestrel vestrel(rig.configuration, limit);
    ASSERT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();
    const std::string body = zeros(rig.peer.url("/copy"), count, "one");
    ASSERT_EQ(rig.topology.publish(std::vector<std::string>(copies, body)), copies);
    EXPECT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, copies, std::chrono::seconds(600)))
        << vestrel.trace();
    EXPECT_EQ(rig.peer.count(), copies);
    EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_EQ(vestrel.trace().find("published unchanged as a failure"), std::string::npos) << vestrel.trace();
    EXPECT_EQ(vestrel.trace().find("Invalid JSON input"), std::string::npos);
    EXPECT_EQ(rig.topology.count(VestrelTopology::mainQueue), 0u);
    EXPECT_TRUE(vestrel.process->running());
}

// One instruction that never fits (999,990 numbers of nine digits, some
// 10 MB; read alone it takes some 350 MB) beside ordinary ones that keep
// coming, ten a second, under an address-space limit of 200 MiB: vestrel
// stays alive, calls the ordinary ones meanwhile, and settles the large one
// after a bounded number of tries made alone. Before, under 400 MiB,
// vestrel ended by SIGABRT within seconds (std::bad_alloc on its worker
// thread) and called none of them.
TEST(Service, InstructionThatNeverFitsBesideOrdinaryOnesIsSettledAndTheOthersCalled)
{
    if (ChildProcess::noAddressSpaceLimit) GTEST_SKIP() << ChildProcess::noAddressSpaceLimit;
    constexpr size_t values = 999990;
    constexpr size_t limit = size_t(200) << 20;
    constexpr auto pace = std::chrono::milliseconds(100);
    Rig rig;
    rig.configuration.set("use-overflow-queues", "false");
    Vestrel vestrel(rig.configuration, limit);
    ASSERT_TRUE(rig.topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience)) << vestrel.trace();
    std::string never = R"({"url": ")" + rig.peer.url("/never") + R"(", "data": [123456789)";
    never.reserve(never.size() + 10 * values + 2);
    for (size_t i = 1; i < values; ++i) never += ",123456789";
    never += "]}";
    ASSERT_TRUE(rig.topology.publish(never));
    const std::string settled = "out of memory " + std::to_string(Zorvane::Rabbit::RequeueBackoff::ownTries) + " times";
    size_t published = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(480);
    while (rig.configuration.log().find(settled) == std::string::npos && vestrel.process->running() &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(rig.topology.publish(instruction(rig.peer.url("/steady"), std::to_string(published++))));
        std::this_thread::sleep_for(pace);
    }
    ASSERT_TRUE(vestrel.process->running()) << vestrel.trace();
    ASSERT_NE(rig.configuration.log().find(settled), std::string::npos) << vestrel.trace();
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::failureKey, 1, patience)) << vestrel.trace();
    auto failure = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->body == never, true) << failure->body.size() << " bytes";
    EXPECT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, static_cast<uint32_t>(published),
                                          std::chrono::seconds(120)))
        << vestrel.trace();
    EXPECT_GT(published, 0u);
    for (const auto &request : rig.peer.requests()) EXPECT_NE(request.target, "/never");
    EXPECT_EQ(vestrel.trace().find("Invalid JSON input"), std::string::npos);
    EXPECT_TRUE(vestrel.process->running());
}

// A queue of the record's name that is no stream (made by someone else, with
// other arguments) keeps the record from opening: overflow queues are off,
// every call is still made, and the instructions that cannot be parked are
// requeued with one Warning, not one each time they come back
TEST(Service, RecordThatCannotBeDeclaredCostsOneWarningNotOneAnInstruction)
{
    constexpr int count = 40;
    BusyRig rig(250ms);
    ASSERT_TRUE(declareQuorumQueue(rig.topology, "vestrel overflow queues"));
    auto vestrel = rig.start();
    rig.publish(count);
    ASSERT_TRUE(rig.topology.waitForCount(VestrelTopology::successKey, count, 90s)) << vestrel->trace();
    EXPECT_EQ(succeeded(rig.topology), range(count));
    EXPECT_TRUE(overflowQueues(rig.topology).empty());
    std::string log = rig.configuration.log();
    EXPECT_GE(linesWith(log, "Unable to park call to: "), 1u) << log.substr(0, 8192);
    EXPECT_LE(linesWith(log, "Unable to park call to: "), 2u) << log.substr(0, 8192);
}
