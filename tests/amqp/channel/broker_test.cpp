/*
 * Tests run against a live broker through AmqpPump, whose run() drives the connection until a
 * predicate holds and whose error carries what went wrong. The fixture starts each test with a
 * connection past its handshake and checks at the end that it closes. Callbacks append to events,
 * and the tests compare that list in order, so each test shows both what the broker answered and
 * the order in which the client reported it. The cases cover declaring, binding, getting and
 * consuming; returned and nacked publications; acknowledgements folded under prefetch; callbacks
 * that run out of memory; and numeric table fields set through the proxy.
 */
#include "support/services/broker.h"

#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/channel/channel.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/fields/table.h"
#include "support/rigs/amqp_pump.h"

using namespace AMQP;
using Support::AmqpPump;

namespace {

// One connection per test; events is the single record that waitFor counts and the tests compare.
struct BrokerTest : ::testing::Test
{
    AmqpPump pump;
    std::vector<std::string> events;

    void SetUp() override
    {
        // An assertion in SetUp ends the test before its body when the handshake does not finish,
        // printing the pump's error.
        ASSERT_TRUE(pump.run([&] { return pump.ready; })) << pump.error;
    }
    void TearDown() override
    {
        // The close is awaited and checked, so a test that leaves the connection broken fails here
        // rather than silently.
        pump.connection().close();
        EXPECT_TRUE(pump.run([&] { return pump.closed; })) << pump.error;
    }
    // True once at least count events are recorded; the count is only a floor, so an extra event
    // is caught by the comparison that follows, not here.
    bool waitFor(size_t count)
    {
        return pump.run([&] { return events.size() >= count; });
    }
    void record(const std::string &event) { events.push_back(event); }
};

}

// The five events arrive in the order the requests were made: each request waits for the reply to
// the one before it, so the get runs after both publications and the consume runs after the get.
TEST_F(BrokerTest, DeclareBindConsumeAndGet)
{
    Channel channel(&pump.connection());
    std::string queue = Support::uniqueName("core-q");
    channel.declareQueue(queue, exclusive).onSuccess([&](const std::string &name, uint32_t messages, uint32_t) {
        // The message count in the reply is 0 because both publications are sent after the
        // declaration.
        record("declared " + std::to_string(messages) + (name == queue ? "" : " wrong name"));
    });
    channel.bindQueue("amq.direct", queue, queue).onSuccess([&] { record("bound"); });
    Envelope first("one", 3);
    Envelope second("two", 3);
    EXPECT_TRUE(channel.publish("amq.direct", queue, first));
    EXPECT_TRUE(channel.publish("amq.direct", queue, second));
    // With noack the fetched message is settled as it is taken; onCount reports what stayed in the
    // queue, 2 published minus 1 fetched, hence "left 1".
    channel.get(queue, noack)
        .onCount([&](uint32_t left) { record("left " + std::to_string(left)); })
        .onReceived([&](const Message &message, uint64_t, bool) {
            record("got " + std::string(message.body(), message.bodySize()));
        });
    // By the time the consumer starts, the get has taken "one", so only "two" is delivered here;
    // acking it empties the queue.
    channel.consume(queue).onReceived([&](const Message &message, uint64_t tag, bool) {
        record("consumed " + std::string(message.body(), message.bodySize()));
        channel.ack(tag);
    });
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(events, (std::vector<std::string>{"declared 0", "bound", "left 1", "got one", "consumed two"}));
}

// A mandatory publication to amq.direct under a key that nothing binds comes back: first the reply
// code and text reach onReturned, then the message itself, with its routing key, reaches
// onReceived.
TEST_F(BrokerTest, UnroutableMandatoryPublicationComesBack)
{
    Channel channel(&pump.connection());
    channel.recall()
        .onReturned([&](int16_t code, const std::string &text) { record(std::to_string(code) + " " + text); })
        .onReceived([&](const Message &message, int16_t, const std::string &) {
            record("returned " + message.routingKey() + " " + std::string(message.body(), message.bodySize()));
        });
    // A fresh unique key, so that no binding can exist for it.
    std::string key = Support::uniqueName("nowhere");
    Envelope envelope("lost", 4);
    EXPECT_TRUE(channel.publish("amq.direct", key, envelope, mandatory));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(events, (std::vector<std::string>{"312 NO_ROUTE", "returned " + key + " lost"}));
}

// A passive declaration of a missing queue makes the broker close the channel; the declaration
// queued behind it fails with the client's own text, and the channel's handler hears last.
TEST_F(BrokerTest, PassiveDeclareOfAMissingQueueFailsTheChannel)
{
    Channel channel(&pump.connection());
    std::string queue = Support::uniqueName("missing");
    channel.declareQueue(queue, passive).onError([&](const char *message) { record(message); });
    channel.declareQueue(queue + "-2", exclusive).onError([&](const char *message) { record(message); });
    // The handler is set after both requests, yet it is told last: the pending results fail first,
    // in order.
    channel.onError([&](const char *) { record("channel failed"); });
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(events[0], "NOT_FOUND - no queue '" + queue + "' in vhost '/'");
    EXPECT_EQ(events[1], "Channel is in error state");
    EXPECT_EQ(events[2], "channel failed");
}

// A queue that holds one message and refuses publications beyond it: the first publication is
// acked, and the next two are nacked because nothing consumes the first.
TEST_F(BrokerTest, RejectedPublicationsAreNacked)
{
    Channel channel(&pump.connection());
    std::string queue = Support::uniqueName("full");
    Table arguments;
    // Both ways of setting a table entry: set() with an explicit field type, and assignment of a
    // string through the proxy.
    arguments.set("x-max-length", Int32Field(1));
    arguments["x-overflow"] = "reject-publish";
    channel.declareQueue(queue, exclusive, arguments);
    // Reliable follows each publication until the broker settles it; unacknowledged() 0 at the end
    // shows that each nack also settled its publication.
    Reliable<Tagger> publisher(channel);
    Envelope envelope("m", 1);
    for (int i = 0; i < 3; ++i)
        publisher.publish("", queue, envelope)
            .onAck([&] { record("ack"); })
            .onNack([&] { record("nack"); })
            .onError([&](const char *message) { record(message); });
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(events, (std::vector<std::string>{"ack", "nack", "nack"}));
    EXPECT_EQ(publisher.unacknowledged(), 0u);
}

TEST_F(BrokerTest, AcknowledgementsFoldedPerReadSettleEveryMessageAndNoOther)
{
    // each message acknowledged with the multiple flag as it comes, every
    // seventh first sent back once; when the consuming channel closes,
    // nothing may return to the queue
    constexpr int messages = 700;
    std::string queue = Support::uniqueName("folded-acks");
    Channel consuming(&pump.connection());
    consuming.declareQueue(queue, exclusive);
    // A prefetch of 50 means the broker stops delivering until acknowledgements come back, so the
    // run finishes only if the acknowledgements held back within one read do go out.
    consuming.setQos(50);
    std::string body(1024, 'a');
    Envelope envelope(body.data(), body.size());
    for (int i = 0; i < messages; ++i) ASSERT_TRUE(consuming.publish("", queue, envelope));
    int received = 0;
    int returned = 0;
    consuming.consume(queue).onReceived([&](const Message &, uint64_t tag, bool redelivered) {
        ++received;
        // Only first deliveries are rejected, so each message comes back at most once and the
        // total stays finite. The count of rejections depends on where the redeliveries fall in
        // the sequence, so it is counted rather than worked out in advance.
        if (!redelivered && received % 7 == 0) {
            ++returned;
            consuming.reject(tag, requeue);
            return;
        }
        consuming.ack(tag, multiple);
    });
    // Every delivery, first ones and redeliveries, is counted, so the target is messages plus
    // returned; 700 bodies of 1 KiB get a generous timeout.
    ASSERT_TRUE(pump.run([&] { return received == messages + returned; }, std::chrono::seconds(60)))
        << received << " of " << messages + returned << " " << pump.error;
    bool closed = false;
    // Closing the channel would hand any delivery still unacknowledged back to the queue, so a
    // ready count of 0 afterwards shows that the multiple acknowledgements covered every message
    // and settled no rejected one twice.
    consuming.close().onSuccess([&] { closed = true; });
    ASSERT_TRUE(pump.run([&] { return closed; })) << pump.error;

    Channel checking(&pump.connection());
    // A second channel asks with a passive declaration, which reports the ready count without
    // creating the queue.
    checking.declareQueue(queue, passive).onSuccess([&](const std::string &, uint32_t ready, uint32_t) {
        record("ready " + std::to_string(ready));
    });
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(events, (std::vector<std::string>{"ready 0"}));
    EXPECT_EQ(received, messages + returned);
}

TEST_F(BrokerTest, DeliveryWhoseCallbackRunsOutOfMemoryComesAgainUnlessItWasSettled)
{
    // The message callback throws std::bad_alloc on the first delivery of
    // each message: one it settled before is not given back (a reject
    // after the ack would fail the channel), one it did not comes again.
    struct Case
    {
        const char *name;
        bool settleFirst;
        std::vector<std::string> expected;
    };
    // In the unsettled case the client gives the delivery back, so it comes again redelivered; in
    // the acknowledged case it does not come back.
    const Case cases[] = {
        {"unsettled", false, {"m fresh", "m redelivered", "ready 0"}},
        {"acknowledged first", true, {"m fresh", "ready 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Channel channel(&pump.connection());
        std::string queue = Support::uniqueName("oom-callback");
        channel.declareQueue(queue, exclusive);
        channel.onError([&](const char *message) { record(std::string("channel: ") + message); });
        Envelope envelope("m", 1);
        ASSERT_TRUE(channel.publish("", queue, envelope));
        channel.consume(queue).onReceived([&](const Message &message, uint64_t tag, bool redelivered) {
            record(std::string(message.body(), message.bodySize()) + (redelivered ? " redelivered" : " fresh"));
            // A redelivery is acknowledged and the callback returns normally, so each message is
            // thrown for at most once.
            if (redelivered) return (void)channel.ack(tag);
            if (c.settleFirst) channel.ack(tag);
            throw std::bad_alloc();
        });
        // One event fewer than expected: the deliveries, without the final "ready" line.
        ASSERT_TRUE(waitFor(c.expected.size() - 1)) << pump.error;
        // whatever was to come again has come: the queue is empty once the
        // broker has the acknowledgements, and the channel still answers
        channel.declareQueue(queue, passive).onSuccess([&](const std::string &, uint32_t ready, uint32_t) {
            record("ready " + std::to_string(ready));
        });
        ASSERT_TRUE(waitFor(c.expected.size())) << pump.error;
        EXPECT_EQ(events, c.expected);
        // A bad_alloc out of a message callback leaves the channel in use, unlike one out of a
        // request callback.
        EXPECT_TRUE(channel.usable());
        EXPECT_TRUE(pump.error.empty()) << pump.error;
    }
}

// The ack callback of the second publication throws; that publication alone is reported to onLost,
// and the first and third still reach their ack callbacks in order.
TEST_F(BrokerTest, ConfirmCallbackOutOfMemoryLosesThatPublicationOnlyAndTheOthersAreTold)
{
    Channel channel(&pump.connection());
    std::string queue = Support::uniqueName("oom-confirm");
    channel.declareQueue(queue, exclusive);
    Reliable<Tagger> publisher(channel);
    Envelope envelope("m", 1);
    for (int i = 1; i <= 3; ++i)
        publisher.publish("", queue, envelope)
            .onAck([&, i] {
                if (i == 2) throw std::bad_alloc();
                record("ack " + std::to_string(i));
            })
            .onLost([&, i] { record("lost " + std::to_string(i)); });
    ASSERT_TRUE(waitFor(3)) << pump.error;
    EXPECT_EQ(events, (std::vector<std::string>{"ack 1", "lost 2", "ack 3"}));
    EXPECT_EQ(publisher.unacknowledged(), 0u);
    // the connection and the channel go on
    publisher.publish("", queue, envelope).onAck([&] { record("ack 4"); });
    ASSERT_TRUE(waitFor(4)) << pump.error;
    EXPECT_TRUE(pump.error.empty()) << pump.error;
}

TEST_F(BrokerTest, OutOfMemoryInARequestCallbackGivesUpItsChannelWhoseDeliveriesComeAgain)
{
    // a message held unsettled on the first channel when a callback of that
    // channel runs out of memory: the channel is given up, the broker hands
    // the message to the consumer of a second channel on the same connection
    std::string queue = Support::uniqueName("oom-request");
    Channel first(&pump.connection());
    first.declareQueue(queue, exclusive);
    Envelope envelope("held", 4);
    ASSERT_TRUE(first.publish("", queue, envelope));
    first.onError([&](const char *message) { record(std::string("first: ") + message); });
    first.consume(queue).onReceived([&](const Message &, uint64_t, bool) {
        record("first holds it");
        // The callback that throws belongs to a request's reply, not to the delivery, and that is
        // what makes the client give up the whole channel.
        first.declareQueue(queue, passive).onSuccess([] { throw std::bad_alloc(); });
    });
    ASSERT_TRUE(waitFor(2)) << pump.error;
    EXPECT_EQ(events, (std::vector<std::string>{"first holds it", "first: out of memory"}));
    EXPECT_FALSE(first.usable());

    // A second channel on the same connection gets the message the broker took back from the
    // abandoned channel, marked as redelivered, hence "again".
    Channel second(&pump.connection());
    second.consume(queue).onReceived([&](const Message &message, uint64_t tag, bool redelivered) {
        record("second " + std::string(message.body(), message.bodySize()) + (redelivered ? " again" : ""));
        second.ack(tag);
    });
    ASSERT_TRUE(waitFor(3)) << pump.error;
    EXPECT_EQ(events.back(), "second held again");
    EXPECT_TRUE(pump.error.empty()) << pump.error;
}

// Each C++ numeric type assigned through the table proxy is sent as x-priority, and the broker
// must accept the field type it is encoded as. A fresh pump per case means that an encoding the
// broker refuses cannot spoil the cases after it.
TEST(BrokerTables, NumbersSetThroughTheProxyAreTakenByTheBroker)
{
    struct Case
    {
        const char *name;
        std::function<void(FieldProxy<Table, std::string>)> assign;
    };
    const Case cases[] = {
        {"short 5", [](auto proxy) { proxy = short(5); }},
        {"short -32768", [](auto proxy) { proxy = short(-32768); }},
        {"unsigned short 65535", [](auto proxy) { proxy = static_cast<unsigned short>(65535); }},
        {"signed char", [](auto proxy) { proxy = static_cast<signed char>(-5); }},
        {"unsigned char", [](auto proxy) { proxy = static_cast<unsigned char>(5); }},
        {"int", [](auto proxy) { proxy = 5; }},
        {"unsigned", [](auto proxy) { proxy = 5u; }},
        {"long", [](auto proxy) { proxy = 5L; }},
        {"unsigned long", [](auto proxy) { proxy = 5UL; }},
        {"double", [](auto proxy) { proxy = 0.5; }},
        {"float", [](auto proxy) { proxy = 0.5f; }},
        {"bool", [](auto proxy) { proxy = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AmqpPump pump;
        ASSERT_TRUE(pump.run([&] { return pump.ready; })) << pump.error;
        Channel channel(&pump.connection());
        Table arguments;
        // The table's subscript gives a FieldProxy; the case's lambda takes it by value and
        // assigns through it into the table.
        c.assign(arguments["x-priority"]);
        std::string outcome;
        channel.declareQueue(Support::uniqueName("proxy-number"), exclusive, arguments)
            .onSuccess([&] { outcome = "declared"; })
            .onError([&](const char *message) { outcome = message; });
        // The wait stops at the first answer or pump error, so a refusal shows up as the broker's
        // message in outcome.
        EXPECT_TRUE(pump.run([&] { return !outcome.empty() || !pump.error.empty(); })) << "no answer";
        EXPECT_EQ(outcome, "declared") << pump.error;
        pump.connection().close();
        // Waits for either end of the connection so that the next case starts on a new one.
        EXPECT_TRUE(pump.run([&] { return pump.closed || !pump.error.empty(); }));
    }
}
