#include "vestrel/publisher.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "amqp/transport/address.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_connection.h"
#include "captured_log.h"
#include "rabbit/rest/client.h"
#include "recording_parent.h"
#include "support/fixtures/files.h"
#include "support/fixtures/peak_heap.h"
#include "support/rigs/socket_rig.h"
#include "support/services/management.h"
#include "support/services/vestrel_topology.h"

using Support::VestrelTopology;
using Zorvane::JSON::Value;

namespace {

struct Handler : AMQP::LibEvHandler
{
    explicit Handler(LoopRig &rig) : LibEvHandler(rig.loop()->loop()) {}
    void onError(AMQP::TcpConnection *, const char *message) override { errors.push_back(message); }
    std::vector<std::string> errors;
};

// a parent that publishes the results as the application does, and writes down what it is told
struct PublishingParent : RecordingParent
{
    Publisher *publisher = nullptr;

    void onProcessed(const std::shared_ptr<const PublishedText> &instruction, bool success,
                     const std::shared_ptr<Instruction::Settlement> &settlement) override
    {
        RecordingParent::onProcessed(instruction, success, settlement);
        publisher->result(instruction, success, settlement);
    }
};

// the exchange and routing keys the publisher is given
struct Keys
{
    std::string exchange = VestrelTopology::exchange;
    std::string delayed = VestrelTopology::delayedKey;
    std::string success = VestrelTopology::successKey;
    std::string failure = VestrelTopology::failureKey;
};

// a connection to the topology's virtual host with a publisher on it, all on a private loop
struct Rig
{
    VestrelTopology topology;
    LoopRig loop;
    Handler handler{loop};
    AMQP::TcpConnection connection{&handler, AMQP::Address(topology.address())};
    Support::TempDirectory keyDirectory;
    KeyDirectory keys{keyDirectory.path};
    PublishingParent parent;
    std::vector<std::string> failures;
    Zorvane::Rabbit::RequeueBackoff backoff{loop.loop(), nullptr};
    std::optional<Publisher> publisher;

    explicit Rig(const VestrelTopology::Settings &settings = {}, const Keys &keys = {}) : topology(settings)
    {
        publisher.emplace(loop.loop(), &connection, keys.exchange, keys.delayed, keys.success, keys.failure,
                          [this](const char *message) { failures.push_back(message); });
        publisher->backoff(&backoff);
        parent.publisher = &*publisher;
    }

    ~Rig()
    {
        publisher.reset();
        connection.close();
        loop.runUntil([&] { return connection.closed(); }, 5);
    }

    std::shared_ptr<Instruction> instruction(uint64_t tag, const char *json = R"({"url": "http://example.com/hook"})")
    {
        return std::make_shared<Instruction>(&parent, Value::parse(json), tag, keys);
    }

    // runs the loop until the parent heard that many events
    bool settle(size_t events)
    {
        return loop.runUntil([&] { return parent.events.size() >= events; });
    }
};

}

TEST(Publisher, ResultGoesToTheKeyOfItsOutcomeAndSettlesAfterTheConfirm)
{
    struct Case
    {
        const char *name;
        int code;
        const char *queue;
    };
    const Case cases[] = {{"2xx", 204, VestrelTopology::successKey}, {"500", 500, VestrelTopology::failureKey}};
    Rig rig;
    uint64_t tag = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.parent.events.clear();
        auto instruction = rig.instruction(++tag);
        instruction->result("code", Value(c.code));
        std::string published = instruction->message().json();
        instruction.reset();
        // published, not yet settled: the delivery waits for the broker
        ASSERT_EQ(rig.parent.events.size(), 1u);
        ASSERT_TRUE(rig.settle(2));
        EXPECT_EQ(rig.parent.events[1], "destructed " + std::to_string(tag));
        auto message = rig.topology.get(c.queue);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->body, published);
        EXPECT_EQ(message->routingKey, c.queue);
        EXPECT_EQ(message->exchange, VestrelTopology::exchange);
    }
    EXPECT_EQ(rig.publisher->results(), 2u);
    EXPECT_EQ(rig.publisher->delayed(), 0u);
    EXPECT_TRUE(rig.failures.empty());
}

TEST(Publisher, EmptyResultKeyPublishesNothingAndSettlesAtOnce)
{
    Keys keys;
    keys.success = "";
    Rig rig({}, keys);
    auto instruction = rig.instruction(3);
    instruction->result("code", Value(200));
    instruction.reset();
    ASSERT_EQ(rig.parent.events.size(), 2u);
    EXPECT_EQ(rig.parent.events[1], "destructed 3");
    EXPECT_EQ(rig.publisher->results(), 0u);
    EXPECT_EQ(rig.topology.count(VestrelTopology::successKey), 0u);
}

TEST(Publisher, DelayedCopyCarriesTimestampAndIsConfirmedBeforeTheResult)
{
    VestrelTopology::Settings settings;
    // the copy stays in "retry" for the whole test
    settings.retryDelay = std::chrono::minutes(5);
    Rig rig(settings);
    auto instruction = rig.instruction(8);
    instruction->result("code", Value(500));
    double before = ev_now(rig.loop.loop()->loop());
    rig.publisher->delay(instruction, 300);
    double after = ev_now(rig.loop.loop()->loop());
    std::string body = instruction->message().json();
    instruction.reset();
    // the delayed publication holds the instruction: nothing is published or settled yet
    EXPECT_TRUE(rig.parent.events.empty());
    ASSERT_TRUE(rig.settle(2));
    EXPECT_EQ(rig.parent.events[0].rfind("processed failure ", 0), 0u);
    EXPECT_EQ(rig.parent.events[1], "destructed 8");

    auto copy = rig.topology.get(VestrelTopology::delayedKey);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->body, body);
    uint64_t timestamp = copy->properties.timestamp();
    EXPECT_GE(timestamp, static_cast<uint64_t>(std::floor(before + 300)));
    EXPECT_LE(timestamp, static_cast<uint64_t>(std::floor(after + 300)));
    auto result = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, body);
    EXPECT_EQ(result->properties.timestamp(), 0u);
    // stored by the broker: both survive its restart
    EXPECT_EQ(copy->properties.deliveryMode(), 2);
    EXPECT_EQ(result->properties.deliveryMode(), 2);
    EXPECT_EQ(rig.publisher->delayed(), 1u);
    EXPECT_EQ(rig.publisher->results(), 1u);
}

TEST(Publisher, RefusedPublicationRequeuesTheDelivery)
{
    struct Case
    {
        const char *name;
        bool delayed; // the delayed copy is refused, else the result
    };
    const Case cases[] = {{"delayed copy nacked", true}, {"result nacked", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VestrelTopology::Settings settings;
        settings.rejectKey = "refused";
        settings.retryDelay = std::chrono::minutes(5);
        Keys keys;
        (c.delayed ? keys.delayed : keys.failure) = "refused";
        CapturedLog log;
        Rig rig(settings, keys);
        auto instruction = rig.instruction(5);
        instruction->result("code", Value(503));
        rig.publisher->delay(instruction, 300);
        instruction.reset();
        ASSERT_TRUE(rig.loop.runUntil(
            [&] { return std::count(rig.parent.events.begin(), rig.parent.events.end(), "requeued 5") == 1; }));
        EXPECT_EQ(std::count(rig.parent.events.begin(), rig.parent.events.end(), "destructed 5"), 0);
        // a nacked copy: the attempt is made again, so no result now
        EXPECT_EQ(rig.parent.events.size(), c.delayed ? 1u : 2u);
        EXPECT_EQ(rig.topology.count(VestrelTopology::failureKey), 0u);
        // told to the back-off, which reports the refusals together
        EXPECT_EQ(rig.backoff.refusals(), 1u);
        EXPECT_TRUE(rig.failures.empty());
    }
}

TEST(Publisher, ExhaustedInstructionGoesUnchangedToTheFailureKey)
{
    CapturedLog log;
    Rig rig;
    const char *json = R"({"url": "http://example.com/hook", "results": [{"code": 500}]})";
    auto instruction = rig.instruction(4, json);
    rig.publisher->exhausted(instruction);
    instruction.reset();
    // no attempt in this delivery: nothing more is published at the release
    ASSERT_TRUE(rig.settle(1));
    EXPECT_EQ(rig.parent.events, std::vector<std::string>{"destructed 4"});
    auto message = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(message);
    EXPECT_TRUE(Value::parse(message->body).equals(Value::parse(json)));
    EXPECT_NE(
        log.lines().find("Postponed call to: http://example.com/hook has no attempts left: published as a failure"),
        std::string::npos);
}

TEST(Publisher, ChannelFailureIsReportedOnceAndRequeuesWhatIsPending)
{
    Keys keys;
    // publishing to an exchange that does not exist closes the channel
    keys.exchange = "missing";
    CapturedLog log;
    Rig rig({}, keys);
    for (uint64_t tag : {1, 2}) {
        auto instruction = rig.instruction(tag);
        instruction->result("code", Value(500));
    }
    ASSERT_TRUE(rig.settle(4));
    rig.loop.runUntil([&] { return !rig.failures.empty(); });
    // published after the failure: refused at once
    auto late = rig.instruction(3);
    late->result("code", Value(500));
    late.reset();
    rig.loop.runFor(0.2);
    EXPECT_EQ(rig.failures.size(), 1u);
    EXPECT_NE(rig.failures.front().find("NOT_FOUND"), std::string::npos) << rig.failures.front();
    for (const char *tag : {"requeued 1", "requeued 2", "requeued 3"})
        EXPECT_EQ(std::count(rig.parent.events.begin(), rig.parent.events.end(), tag), 1) << tag;
    EXPECT_NE(log.lines().find("[Critical] "), std::string::npos);
    EXPECT_NE(log.lines().find("Publisher channel error: "), std::string::npos);
}

TEST(Publisher, DestroyedWithPendingPublicationsRequeuesThem)
{
    Rig rig;
    auto instruction = rig.instruction(6);
    instruction->result("code", Value(500));
    rig.publisher->delay(instruction, 300);
    instruction.reset();
    EXPECT_TRUE(rig.parent.events.empty());
    rig.publisher.reset();
    EXPECT_EQ(rig.parent.events, std::vector<std::string>{"requeued 6"});
}

TEST(Publisher, OrderlyCloseIsNoFailure)
{
    Rig rig;
    auto instruction = rig.instruction(2);
    instruction->result("code", Value(200));
    instruction.reset();
    bool closed = false;
    rig.publisher->close().onSuccess([&] { closed = true; });
    ASSERT_TRUE(rig.loop.runUntil([&] { return closed; }));
    EXPECT_EQ(rig.parent.events.back(), "destructed 2");
    EXPECT_EQ(rig.publisher->pending(), 0u);
    rig.connection.close();
    rig.loop.runUntil([&] { return rig.connection.closed(); }, 5);
    EXPECT_TRUE(rig.failures.empty());
}

namespace {

// how often the text occurs in the log
size_t occurrences(const std::string &log, const std::string &text)
{
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

}

TEST(Publisher, ReturnedCopyIsHeldWithItsAttemptAndReturnedResultIsCountedAndAcknowledged)
{
    // nothing is bound to these keys: the broker returns what is published there
    Keys keys;
    keys.delayed = "unbound-delayed";
    keys.failure = "unbound-failure";
    CapturedLog log;
    Rig rig({}, keys);
    // in one burst, so that returns and confirms of the three kinds interleave on the channel
    constexpr uint64_t rounds = 20;
    std::vector<std::shared_ptr<Instruction>> held;
    for (uint64_t i = 0; i < 3 * rounds; ++i) {
        auto instruction = rig.instruction(i + 1);
        switch (i % 3) {
        case 0: instruction->result("code", Value(200)); break; // its result is routed
        case 1: instruction->result("code", Value(500)); break; // its result is returned
        default: rig.publisher->delay(instruction, 300); break; // its copy is returned
        }
        held.push_back(std::move(instruction));
    }
    held.clear();
    // awaited: every result's delivery settled and every copy returned; the copies wait for the back-off
    auto settled = [&] {
        return std::count_if(rig.parent.events.begin(), rig.parent.events.end(),
                             [](const std::string &event) { return event.rfind("processed ", 0) != 0; });
    };
    ASSERT_TRUE(rig.loop.runUntil(
        [&] { return settled() == static_cast<long>(2 * rounds) && rig.publisher->returned() >= rounds; }));
    EXPECT_GE(rig.backoff.held(), 1u);
    // told to the back-off as refusals, which it reports together
    EXPECT_GE(rig.backoff.refusals(), rounds);
    // a stop lets the held copies go: their deliveries are requeued then, and only then
    rig.backoff.stop();
    ASSERT_TRUE(rig.loop.runUntil([&] { return settled() == static_cast<long>(3 * rounds); }));
    for (uint64_t i = 0; i < 3 * rounds; ++i) {
        std::string tag = std::to_string(i + 1);
        bool copy = i % 3 == 2;
        EXPECT_EQ(std::count(rig.parent.events.begin(), rig.parent.events.end(), "requeued " + tag), copy ? 1 : 0)
            << tag;
        EXPECT_EQ(std::count(rig.parent.events.begin(), rig.parent.events.end(), "destructed " + tag), copy ? 0 : 1)
            << tag;
    }
    EXPECT_EQ(rig.topology.count(VestrelTopology::successKey), rounds);
    EXPECT_EQ(rig.publisher->results(), 2 * rounds);
    EXPECT_EQ(rig.publisher->unrouted(), rounds);
    EXPECT_EQ(rig.publisher->delayed(), rounds);
    EXPECT_GE(rig.publisher->returned(), rounds);
    EXPECT_TRUE(rig.failures.empty());
    // one Warning for each, naming exchange and routing key; the later returns wait for the minute's count
    std::string lines = log.lines();
    EXPECT_EQ(occurrences(lines, "[Warning]"), 2u) << lines;
    EXPECT_EQ(occurrences(lines, "1 result(s) to exchange \"delayed\" with routing key \"unbound-failure\" returned "
                                 "by RabbitMQ, nothing is bound to take them: dropped"),
              1u)
        << lines;
    EXPECT_EQ(occurrences(lines, "1 delayed copy(s) to exchange \"delayed\" with routing key \"unbound-delayed\" "
                                 "returned by RabbitMQ, nothing is bound to take them: published again after a "
                                 "back-off"),
              1u)
        << lines;
}

TEST(Publisher, ReturnedCopyIsPublishedAgainOnceItsKeyIsBoundWithoutAnotherAttempt)
{
    Keys keys;
    keys.delayed = "bound-later";
    CapturedLog log;
    Rig rig({}, keys);
    auto instruction = rig.instruction(8);
    instruction->result("code", Value(500));
    std::string body = instruction->message().json();
    rig.publisher->delay(instruction, 300);
    instruction.reset();
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.publisher->returned() >= 1; }));
    // held with the attempt its copy carries: requeued, it would be called again
    EXPECT_TRUE(rig.parent.events.empty());
    EXPECT_EQ(rig.backoff.held(), 1u);

    // the operator binds the key: the copy goes through at the end of the back-off
    Support::Management management;
    std::string path = "/api/bindings/" + Zorvane::Rabbit::Rest::Client::segment(rig.topology.vhost()) + "/e/" +
                       VestrelTopology::exchange + "/q/" + VestrelTopology::delayedKey;
    ASSERT_EQ(management.request("POST", path, R"({"routing_key": "bound-later"})").status, 201);
    ASSERT_TRUE(rig.settle(2));
    EXPECT_EQ(rig.parent.events[0].rfind("processed failure ", 0), 0u);
    EXPECT_EQ(rig.parent.events[1], "destructed 8");
    auto copy = rig.topology.get(VestrelTopology::delayedKey);
    ASSERT_TRUE(copy);
    // the copy of the one attempt, with its result
    EXPECT_EQ(copy->body, body);
    EXPECT_EQ(copy->routingKey, "bound-later");
    auto result = rig.topology.get(VestrelTopology::failureKey);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, body);
    EXPECT_EQ(rig.publisher->delayed(), 1u);
    EXPECT_TRUE(rig.failures.empty());
}

TEST(Publisher, DelayedCopyWithAnEmptyKeyIsPublishedCountedAndReturned)
{
    Keys keys;
    keys.delayed = "";
    CapturedLog log;
    Rig rig({}, keys);
    auto instruction = rig.instruction(9);
    rig.publisher->delay(instruction, 300);
    instruction.reset();
    // routed nowhere: the broker returns it, and it waits for the back-off instead of being lost
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.publisher->returned() >= 1; }));
    EXPECT_TRUE(rig.parent.events.empty());
    // a stop: the delivery comes again
    rig.backoff.stop();
    ASSERT_TRUE(rig.settle(1));
    EXPECT_EQ(rig.parent.events, std::vector<std::string>{"requeued 9"});
    EXPECT_EQ(rig.publisher->delayed(), 1u);
    EXPECT_EQ(rig.publisher->results(), 0u);
    EXPECT_NE(log.lines().find("with routing key \"\" returned by RabbitMQ"), std::string::npos) << log.lines();
}

// A large delayed copy and a large failure go to the broker from a text
// made for them alone, shared with the AMQP output and written where it
// lies: what arrives is the text whole, byte for byte
TEST(Publisher, LargeCopiesArriveWholeFromTheTextTheyShare)
{
    VestrelTopology::Settings settings;
    settings.retryDelay = std::chrono::minutes(5);
    Rig rig(settings);
    const std::string json =
        R"({"url": "http://example.com/hook", "data": {"v": ")" + std::string(3 << 20, 'v') + R"("}, "z": "\u00e9"})";
    auto retried = rig.instruction(6, json.c_str());
    retried->result("code", Value(500));
    rig.publisher->delay(retried, 300);
    const std::string withResult = retried->text();
    retried.reset();
    auto exhausted = rig.instruction(7, json.c_str());
    const std::string unchanged = exhausted->text();
    rig.publisher->exhausted(exhausted);
    exhausted.reset();
    // a result to the success key: its text is joined with the result as pieces, as the others
    auto succeeded = rig.instruction(8, json.c_str());
    succeeded->result("code", Value(200));
    const std::string withSuccess = succeeded->text();
    succeeded.reset();
    ASSERT_TRUE(rig.loop.runUntil([&] {
        return std::count(rig.parent.events.begin(), rig.parent.events.end(), "destructed 6") == 1 &&
               std::count(rig.parent.events.begin(), rig.parent.events.end(), "destructed 7") == 1 &&
               std::count(rig.parent.events.begin(), rig.parent.events.end(), "destructed 8") == 1;
    }));
    // what the instruction's document gives with a result appended, byte for byte
    Value expected = Value::parse(json);
    Value results(Zorvane::JSON::Type::Array);
    Value result(Zorvane::JSON::Type::Object);
    result.set("code", Value(200));
    results.append(result);
    expected.set("results", results);
    EXPECT_TRUE(withSuccess == expected.json());
    auto copy = rig.topology.get(VestrelTopology::delayedKey);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->body == withResult) << copy->body.size() << " bytes";
    auto success = rig.topology.get(VestrelTopology::successKey);
    ASSERT_TRUE(success);
    EXPECT_TRUE(success->body == withSuccess) << success->body.size() << " bytes";
    std::vector<std::string> failures;
    for (const auto &message : rig.topology.drain(VestrelTopology::failureKey)) failures.push_back(message.body);
    ASSERT_EQ(failures.size(), 2u);
    // the result of the retried one and the exhausted one unchanged, in either order
    EXPECT_TRUE((failures[0] == withResult && failures[1] == unchanged) ||
                (failures[0] == unchanged && failures[1] == withResult));
}

// A retry copy of a large instruction is published from the instruction's
// own text: nothing of the text's size is made on the loop while it is
// published and written. Before, the text with its result was copied whole
// for each copy.
TEST(Publisher, RetryCopyOfALargeInstructionMakesNothingOfItsSize)
{
    VestrelTopology::Settings settings;
    settings.retryDelay = std::chrono::minutes(5);
    Rig rig(settings);
    constexpr size_t size = size_t(16) << 20;
    const std::string json =
        R"({"url": "http://example.com/hook", "data": {"v": ")" + std::string(size, 'v') + R"("}})";
    auto retried = rig.instruction(6, json.c_str());
    retried->result("code", Value(500));
    const std::string withResult = retried->text();
    // once the channel is open and confirms are selected: a publication held back meanwhile is copied
    rig.publisher->delay(rig.instruction(5), 300);
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.publisher->pending() == 0; }));
    size_t growth = 0;
    {
        Support::PeakHeap peak;
        rig.publisher->delay(retried, 300);
        ASSERT_TRUE(rig.loop.runUntil([&] { return rig.publisher->pending() == 0; }));
        growth = peak.growth();
    }
    EXPECT_LT(growth, size / 4);
    retried.reset();
    ASSERT_TRUE(rig.loop.runUntil(
        [&] { return std::count(rig.parent.events.begin(), rig.parent.events.end(), "destructed 6") == 1; }));
    std::vector<std::string> copies;
    for (const auto &message : rig.topology.drain(VestrelTopology::delayedKey)) copies.push_back(message.body);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(copies[1] == withResult) << copies[1].size() << " bytes";
}

// Without a failure key an exhausted instruction goes nowhere: nothing is
// made for it (before, its whole text was copied and then dropped), and
// its delivery is settled at once.
TEST(Publisher, ExhaustedInstructionWithAnEmptyFailureKeyMakesNothingAndSettlesAtOnce)
{
    Keys keys;
    keys.failure = "";
    Rig rig({}, keys);
    CapturedLog log;
    constexpr size_t size = size_t(16) << 20;
    const std::string json =
        R"({"url": "http://example.com/hook", "data": {"v": ")" + std::string(size, 'v') + R"("}})";
    auto exhausted = rig.instruction(4, json.c_str());
    size_t growth = 0;
    {
        Support::PeakHeap peak;
        rig.publisher->exhausted(exhausted);
        growth = peak.growth();
    }
    EXPECT_LT(growth, size / 4);
    exhausted.reset();
    EXPECT_EQ(rig.parent.events, std::vector<std::string>{"destructed 4"});
    EXPECT_EQ(rig.publisher->results(), 0u);
    // and says so: no line tells of a failure published
    EXPECT_NE(log.lines().find("has no attempts left, and failure-routingkey is empty: no failure is published"),
              std::string::npos);
    EXPECT_EQ(log.lines().find("published as a failure"), std::string::npos);
}
