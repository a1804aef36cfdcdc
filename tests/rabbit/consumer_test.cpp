// The consumer against the real broker: counters, the orderly stop with
// deliveries outstanding, a stop before consume-ok, channel errors, the
// prefetch the broker sees, endpoints, settlements gathered per loop turn,
// and consumers destroyed from inside their own callbacks.
#include "rabbit/consumer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/fields/message.h"
#include "amqp/fields/string_field.h"
#include "amqp/fields/table.h"
#include "amqp/transport/address.h"
#include "support/fixtures/eventually.h"
#include "support/rigs/broker_session.h"
#include "support/services/frame_relay.h"
#include "support/services/management.h"

using Zorvane::Rabbit::Consumer;
using Zorvane::Rabbit::Endpoint;

namespace {

struct Delivery
{
    std::string body;
    unsigned long tag;
    bool redelivered;
};

// Records what a consumer reports; a test acts in the hooks.
struct Reports : Consumer::Handler
{
    std::vector<Delivery> deliveries;
    std::vector<std::string> errors;
    int stopped = 0;
    int subscribed = 0;
    // the deliveries handed out before the subscription was told
    size_t deliveredBeforeSubscribed = 0;
    std::function<void(Consumer *, const Delivery &)> received;
    std::function<void(Consumer *)> stop;
    std::function<void(Consumer *, const char *)> error;

    void onReceived(Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                    bool redelivered) override
    {
        deliveries.push_back({std::string(message.body(), message.bodySize()), deliveryTag, redelivered});
        if (received) received(consumer, deliveries.back());
    }
    // a body memory could not hold is recorded by its size and key
    std::vector<std::pair<uint64_t, Zorvane::Rabbit::DeliveryTries::Delivery>> unheld;
    void onUnheld(Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                  const Zorvane::Rabbit::DeliveryTries::Delivery &delivery) override
    {
        unheld.emplace_back(message.bodySize(), delivery);
        deliveries.push_back({"", deliveryTag, delivery.redelivered});
        if (received) received(consumer, deliveries.back());
    }
    void onStopped(Consumer *consumer) override
    {
        stopped += 1;
        if (stop) stop(consumer);
    }
    void onError(Consumer *consumer, const char *message) override
    {
        errors.push_back(message);
        if (error) error(consumer, message);
    }
    void onSubscribed(Consumer *) override
    {
        subscribed += 1;
        deliveredBeforeSubscribed = deliveries.size();
    }
};

}

TEST(ConsumerBroker, CountersFollowDeliveriesAndSettlements)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-counters");
    for (int i = 1; i <= 5; ++i) session.publish(queue, "m" + std::to_string(i));
    Reports recorder;
    Consumer consumer(&session.connection, queue, 10, &recorder);
    consumer.settleEachTurn(session.rig.loop()->loop());
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 5; }));

    for (int i = 0; i < 3; ++i) consumer.ack(recorder.deliveries[i].tag);
    consumer.reject(recorder.deliveries[3].tag);
    EXPECT_EQ(consumer.consumed(), 5u);
    EXPECT_EQ(consumer.acked(), 3u);
    EXPECT_EQ(consumer.rejected(), 1u);
    EXPECT_EQ(consumer.active(), 1u);

    // the rejected message comes back, marked as redelivered
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 6; }));
    EXPECT_EQ(recorder.deliveries[5].body, "m4");
    EXPECT_TRUE(recorder.deliveries[5].redelivered);
    consumer.ack(recorder.deliveries[4].tag);
    consumer.ack(recorder.deliveries[5].tag);
    EXPECT_EQ(consumer.consumed(), 6u);
    EXPECT_EQ(consumer.active(), 0u);

    // without a stop, the last settlement leaves the channel open
    session.rig.runFor(0.2);
    EXPECT_TRUE(consumer.channel().usable());
    EXPECT_FALSE(consumer.tag().empty());
    EXPECT_EQ(recorder.stopped, 0);
    EXPECT_TRUE(recorder.errors.empty());
}

// A handler that runs out of memory (std::bad_alloc) for a delivery it
// did not settle has it given back: rejected with requeue, counted, and
// delivered again; one it settled first stays settled. The channel goes on.
TEST(ConsumerBroker, HandlerOutOfMemoryGivesBackWhatItDidNotSettle)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-oom-handler");
    session.publish(queue, "unsettled");
    session.publish(queue, "acknowledged");
    Reports recorder;
    Consumer consumer(&session.connection, queue, 10, &recorder);
    consumer.settleEachTurn(session.rig.loop()->loop());
    recorder.received = [](Consumer *consumer, const Delivery &delivery) {
        if (delivery.redelivered) return consumer->ack(delivery.tag);
        if (delivery.body == "acknowledged") consumer->ack(delivery.tag);
        throw std::bad_alloc();
    };
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 3; }));
    EXPECT_EQ(recorder.deliveries[2].body, "unsettled");
    EXPECT_TRUE(recorder.deliveries[2].redelivered);
    EXPECT_EQ(consumer.consumed(), 3u);
    EXPECT_EQ(consumer.rejected(), 1u);
    EXPECT_EQ(consumer.acked(), 2u);
    EXPECT_EQ(consumer.active(), 0u);
    // nothing else comes again, and nothing failed
    session.rig.runFor(0.3);
    EXPECT_EQ(recorder.deliveries.size(), 3u);
    EXPECT_TRUE(consumer.channel().usable());
    EXPECT_TRUE(recorder.errors.empty());
}

// A paused consumer takes nothing more: the broker sees no subscription and
// keeps new messages ready; resumed, it takes them, and the handler hears
// of the subscription once. A resume before the pause's cancel-ok, and a
// stop while paused, end as they would without the pause.
TEST(ConsumerBroker, PauseTakesNothingUntilResumed)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-pause");
    for (int i = 0; i < 2; ++i) session.publish(queue, "early");
    Reports recorder;
    Consumer consumer(&session.connection, queue, 10, &recorder);
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 2; }));

    consumer.pause();
    EXPECT_TRUE(consumer.paused());
    ASSERT_TRUE(session.rig.runUntil([&] { return consumer.tag().empty(); }));
    EXPECT_EQ(session.consumers(queue), 0);
    session.publish(queue, "while paused");
    ASSERT_TRUE(Support::eventually([&] { return session.ready(queue) == 1; }, std::chrono::seconds(10)));
    session.rig.runFor(0.2);
    EXPECT_EQ(recorder.deliveries.size(), 2u);

    consumer.resume();
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 3; }));
    EXPECT_EQ(recorder.deliveries[2].body, "while paused");
    // paused and resumed within one turn: the subscription is made again after the cancel-ok
    consumer.pause();
    consumer.resume();
    ASSERT_TRUE(session.rig.runUntil([&] { return !consumer.tag().empty() && !consumer.paused(); }));
    session.publish(queue, "after");
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 4; }));
    EXPECT_EQ(recorder.subscribed, 1);

    consumer.pause();
    ASSERT_TRUE(session.rig.runUntil([&] { return consumer.tag().empty(); }));
    consumer.stop();
    for (size_t i = 0; i < 3; ++i) consumer.ack(recorder.deliveries[i].tag);
    session.rig.runFor(0.1);
    EXPECT_EQ(recorder.stopped, 0);
    consumer.ack(recorder.deliveries[3].tag);
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.stopped == 1; }));
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_EQ(consumer.acked(), 4u);
}

TEST(ConsumerBroker, StopWaitsForTheLastOutstandingDelivery)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-drain");
    for (int i = 0; i < 3; ++i) session.publish(queue, "held");
    Reports recorder;
    Consumer consumer(&session.connection, queue, 10, &recorder);
    consumer.settleEachTurn(session.rig.loop()->loop());
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 3; }));

    consumer.stop();
    ASSERT_TRUE(session.rig.runUntil([&] { return consumer.tag().empty(); }));
    // cancelled: the broker counts no consumer, and a new message stays in the queue
    EXPECT_EQ(session.consumers(queue), 0);
    session.publish(queue, "late");
    consumer.ack(recorder.deliveries[0].tag);
    consumer.stop();
    consumer.ack(recorder.deliveries[1].tag);
    session.rig.runFor(0.2);
    EXPECT_TRUE(consumer.channel().usable());
    EXPECT_EQ(recorder.stopped, 0);
    EXPECT_EQ(recorder.deliveries.size(), 3u);

    consumer.reject(recorder.deliveries[2].tag);
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.stopped == 1; }));
    EXPECT_FALSE(consumer.channel().usable());
    consumer.stop();
    session.rig.runFor(0.1);
    EXPECT_EQ(recorder.stopped, 1);
    EXPECT_EQ(consumer.stops(), 3u);
    // the rejected message was requeued beside the late one
    EXPECT_EQ(session.ready(queue), 2);
    EXPECT_TRUE(recorder.errors.empty());
}

namespace {

// what the broker holds once the consumer's channel is gone: the bodies it
// delivers again, sorted
std::vector<std::string> heldBack(BrokerSession &session, const std::string &queue, long expected)
{
    EXPECT_TRUE(session.rig.runUntil([&] { return session.ready(queue) >= expected; }, 30));
    std::vector<std::string> bodies;
    while (auto body = session.get(queue)) bodies.push_back(*body);
    std::sort(bodies.begin(), bodies.end());
    return bodies;
}

}

// A discarded delivery goes to the dead-letter queue its queue names, not
// back to the queue; every settlement counts, a discard as a rejection
TEST(ConsumerBroker, GatheredSettlementsAcknowledgeOnlyWhatWasSettled)
{
    // settlements made in one turn, by delivery (1-based): 'a' acknowledges, 'r' rejects, 'd' discards
    struct Case
    {
        const char *name;
        std::vector<std::pair<int, char>> settlements;
        std::vector<std::string> back;
        std::vector<std::string> deadLettered;
    } cases[] = {
        {"in order", {{1, 'a'}, {2, 'a'}, {3, 'a'}, {4, 'a'}}, {"m5", "m6"}, {}},
        {"out of order", {{3, 'a'}, {1, 'a'}, {6, 'a'}, {2, 'a'}}, {"m4", "m5"}, {}},
        {"lowest open", {{2, 'a'}, {3, 'a'}, {5, 'a'}}, {"m1", "m4", "m6"}, {}},
        {"rejections between", {{1, 'a'}, {2, 'r'}, {3, 'a'}, {5, 'r'}, {6, 'a'}}, {"m2", "m4", "m5"}, {}},
        {"rejection first", {{1, 'r'}, {2, 'a'}, {3, 'a'}}, {"m1", "m4", "m5", "m6"}, {}},
        {"discards between", {{1, 'a'}, {2, 'd'}, {3, 'a'}, {4, 'r'}, {6, 'd'}}, {"m4", "m5"}, {"m2", "m6"}},
        {"discard first", {{1, 'd'}, {2, 'a'}, {3, 'a'}}, {"m4", "m5", "m6"}, {"m1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BrokerSession session;
        const std::string deadLetters = session.queue("rabbit-gathered-dead");
        AMQP::Table arguments;
        arguments.set("x-dead-letter-exchange", AMQP::LongStringField(""));
        arguments.set("x-dead-letter-routing-key", AMQP::LongStringField(deadLetters));
        std::string queue = session.queue("rabbit-gathered", arguments);
        for (int i = 1; i <= 6; ++i) session.publish(queue, "m" + std::to_string(i));
        Reports recorder;
        auto consumer = std::make_unique<Consumer>(&session.connection, queue, 6, &recorder);
        consumer->settleEachTurn(session.rig.loop()->loop());
        ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 6; }));
        uint64_t rejections = 0;
        for (auto [delivery, how] : c.settlements) {
            unsigned long tag = recorder.deliveries[delivery - 1].tag;
            if (how == 'a') consumer->ack(tag);
            else if (how == 'r') consumer->reject(tag);
            else consumer->discard(tag);
            rejections += how == 'a' ? 0 : 1;
        }
        EXPECT_EQ(consumer->rejected(), rejections);
        EXPECT_EQ(consumer->acked(), c.settlements.size() - rejections);
        // the turn sends them; a channel error would tell of a tag settled twice
        session.rig.runFor(0.2);
        EXPECT_TRUE(recorder.errors.empty());
        EXPECT_TRUE(consumer->channel().usable());

        // the channel closes with the rest unsettled: the broker gives back
        // exactly what was not acknowledged (rejections may have come back
        // to this consumer meanwhile and return with the channel)
        bool closed = false;
        consumer->channel().close().onFinalize([&] { closed = true; });
        ASSERT_TRUE(session.rig.runUntil([&] { return closed; }));
        EXPECT_EQ(heldBack(session, queue, long(c.back.size())), c.back);
        EXPECT_EQ(heldBack(session, deadLetters, long(c.deadLettered.size())), c.deadLettered);
        consumer.reset();
        EXPECT_TRUE(session.handler.errors.empty());
    }
}

TEST(ConsumerBroker, SettlementsOfTheLastTurnGoOutBeforeTheConsumerIsDestroyed)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-gathered-destroy");
    for (int i = 1; i <= 4; ++i) session.publish(queue, "m" + std::to_string(i));
    Reports recorder;
    auto consumer = std::make_unique<Consumer>(&session.connection, queue, 4, &recorder);
    consumer->settleEachTurn(session.rig.loop()->loop());
    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 4; }));
    consumer->ack(recorder.deliveries[2].tag);
    consumer->ack(recorder.deliveries[0].tag);
    consumer->reject(recorder.deliveries[1].tag);
    // destroyed in the same turn: the destructor sends what the turn would have
    consumer.reset();
    EXPECT_EQ(heldBack(session, queue, 2), (std::vector<std::string>{"m2", "m4"}));
    EXPECT_TRUE(session.handler.errors.empty());
}

TEST(ConsumerBroker, StopBeforeConsumeOkCancelsOnceTheTagArrives)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-early-stop");
    for (int i = 0; i < 3; ++i) session.publish(queue, "early");
    Reports recorder;
    // what arrives between consume-ok and cancel-ok is handed out and settled like any other
    recorder.received = [](Consumer *consumer, const Delivery &delivery) { consumer->ack(delivery.tag); };
    Consumer consumer(&session.connection, queue, 1, &recorder);
    consumer.stop();
    EXPECT_TRUE(consumer.tag().empty());

    ASSERT_TRUE(session.rig.runUntil([&] { return recorder.stopped == 1; }));
    EXPECT_TRUE(consumer.tag().empty());
    EXPECT_EQ(consumer.active(), 0u);
    EXPECT_EQ(consumer.acked(), recorder.deliveries.size());
    EXPECT_EQ(session.ready(queue) + long(consumer.acked()), 3);
    EXPECT_EQ(session.consumers(queue), 0);
    // the owner starts nothing more on a subscription that is already being cancelled
    EXPECT_EQ(recorder.subscribed, 0);
}

TEST(ConsumerBroker, SubscriptionIsToldOnlyOnceTheExchangeIsConfirmed)
{
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "exchange exists" : "exchange missing");
        BrokerSession session;
        std::string queue = session.queue("rabbit-subscribed");
        std::string exchange = exists ? session.exchange("rabbit-subscribed") : Support::uniqueName("rabbit-none");
        for (int i = 0; i < 3; ++i) session.publish(queue, "waiting");
        Reports recorder;
        Consumer consumer(&session.connection, queue, 10, &recorder, exchange);
        ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 3 || !recorder.errors.empty(); }));
        session.rig.runFor(0.2);
        EXPECT_EQ(recorder.subscribed, exists ? 1 : 0);
        EXPECT_EQ(recorder.deliveredBeforeSubscribed, 0u);
        EXPECT_EQ(recorder.deliveries.size(), exists ? 3u : 0u);
        EXPECT_EQ(recorder.errors.size(), exists ? 0u : 1u);
        for (const auto &delivery : recorder.deliveries) consumer.ack(delivery.tag);
    }
}

TEST(ConsumerBroker, MissingQueueReportsTheChannelErrorAndNeverStops)
{
    BrokerSession session;
    Reports recorder;
    Consumer consumer(&session.connection, Support::uniqueName("rabbit-missing"), &recorder);
    ASSERT_TRUE(session.rig.runUntil([&] { return !recorder.errors.empty(); }));
    EXPECT_NE(recorder.errors[0].find("NOT_FOUND"), std::string::npos) << recorder.errors[0];

    // settlements still count, but nothing is sent and nothing more is reported
    consumer.stop();
    consumer.ack(7);
    consumer.close();
    session.rig.runFor(0.2);
    EXPECT_EQ(consumer.acked(), 1u);
    EXPECT_EQ(consumer.active(), 0u);
    EXPECT_EQ(recorder.stopped, 0);
    EXPECT_EQ(recorder.errors.size(), 1u);
    EXPECT_TRUE(session.handler.errors.empty());
}

TEST(ConsumerBroker, BrokerCancellationOfADeletedQueueIsReportedWithTheBrokersReason)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed in onError" : "kept");
        BrokerSession session;
        std::string queue = session.queue("rabbit-deleted");
        Reports recorder;
        auto *consumer = new Consumer(&session.connection, queue, &recorder);
        if (destroy)
            recorder.error = [&](Consumer *reporter, const char *) {
                delete reporter;
                consumer = nullptr;
            };
        ASSERT_TRUE(session.rig.runUntil([&] { return !consumer->tag().empty(); }));
        // deleting the queue makes the broker cancel the subscription; the passive declare that asks why fails
        session.remove(queue);
        ASSERT_TRUE(session.rig.runUntil([&] { return !recorder.errors.empty(); }));
        ASSERT_EQ(recorder.errors.size(), 1u);
        EXPECT_EQ(recorder.errors.front().rfind("NOT_FOUND - no queue '" + queue + "'", 0), 0u)
            << recorder.errors.front();
        if (consumer) {
            EXPECT_TRUE(consumer->tag().empty());
            EXPECT_FALSE(consumer->channel().usable());
        }
        delete consumer;
        session.rig.runFor(0.1);
        EXPECT_TRUE(session.handler.errors.empty());
    }
}

TEST(ConsumerBroker, EndpointBindsAPrivateQueueToTheExchange)
{
    struct Case
    {
        const char *routingKey;
    } cases[] = {{"orders"}, {""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.routingKey);
        BrokerSession session;
        std::string exchange = session.exchange("rabbit-endpoint");
        Reports recorder;
        recorder.received = [](Consumer *consumer, const Delivery &delivery) { consumer->ack(delivery.tag); };
        Consumer consumer(&session.connection, Endpoint(exchange + ":" + c.routingKey), 5, &recorder);
        ASSERT_TRUE(session.rig.runUntil([&] { return !consumer.tag().empty(); }));
        session.publish(exchange, "other", "not for us");
        session.publish(exchange, c.routingKey, "routed");
        ASSERT_TRUE(session.rig.runUntil([&] { return recorder.deliveries.size() == 1; }));
        session.rig.runFor(0.1);
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        EXPECT_EQ(recorder.deliveries[0].body, "routed");
        consumer.stop();
        ASSERT_TRUE(session.rig.runUntil([&] { return recorder.stopped == 1; }));
    }
}

TEST(ConsumerBroker, BrokerSeesThePrefetchCount)
{
    struct Case
    {
        unsigned long prefetch;
        const char *seen;
    } cases[] = {{100, "\"prefetch_count\":100,"}, {65536, "\"prefetch_count\":65535,"}, {0, "\"prefetch_count\":0,"}};
    BrokerSession session;
    Reports recorder;
    std::vector<std::string> queues;
    std::vector<std::unique_ptr<Consumer>> consumers;
    for (const Case &c : cases) {
        queues.push_back(session.queue("rabbit-prefetch"));
        consumers.push_back(std::make_unique<Consumer>(&session.connection, queues.back(), c.prefetch, &recorder));
    }
    ASSERT_TRUE(session.rig.runUntil([&] {
        for (auto &consumer : consumers)
            if (consumer->tag().empty()) return false;
        return true;
    }));
    for (size_t i = 0; i < consumers.size(); ++i) {
        SCOPED_TRACE(cases[i].prefetch);
        std::string details;
        EXPECT_TRUE(Support::eventually(
            [&] {
                details = Support::Management().request("GET", "/api/queues/%2F/" + queues[i]).body;
                return details.find("\"consumer_details\":[{") != std::string::npos;
            },
            std::chrono::seconds(15)))
            << details;
        EXPECT_NE(details.find(cases[i].seen), std::string::npos) << details;
    }
    EXPECT_TRUE(recorder.errors.empty());
}

TEST(ConsumerBroker, ConsumerDestroyedFromItsOwnCallbacks)
{
    enum class Where { received, stopped, error };
    struct Case
    {
        Where where;
        const char *name;
    } cases[] = {{Where::received, "received"}, {Where::stopped, "stopped"}, {Where::error, "error"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BrokerSession session;
        std::string queue = session.queue("rabbit-destroy");
        session.publish(queue, "one");
        session.publish(queue, "two");
        Reports recorder;
        Consumer *consumer = nullptr;
        bool destroyed = false;
        auto destroy = [&](Consumer *reporter) {
            EXPECT_EQ(reporter, consumer);
            delete reporter;
            destroyed = true;
        };
        if (c.where == Where::received) recorder.received = [&](Consumer *r, const Delivery &) { destroy(r); };
        if (c.where == Where::stopped) {
            recorder.received = [](Consumer *r, const Delivery &d) {
                r->ack(d.tag);
                r->stop();
            };
            recorder.stop = destroy;
        }
        if (c.where == Where::error) recorder.error = [&](Consumer *r, const char *) { destroy(r); };
        std::string source = c.where == Where::error ? Support::uniqueName("rabbit-none") : queue;
        consumer = new Consumer(&session.connection, source, 1, &recorder);
        ASSERT_TRUE(session.rig.runUntil([&] { return destroyed; }));
        session.rig.runFor(0.2);
        // the connection serves on; a delivery left unsettled went back to the queue
        EXPECT_TRUE(session.handler.errors.empty());
        if (c.where != Where::stopped) {
            EXPECT_GE(session.ready(queue), 1);
        }
    }
}

namespace {

// Where the broker's frames carry what a proxy in between may change.
constexpr size_t payloadAt = 7;
constexpr uint8_t methodType = 1;
constexpr uint8_t headerType = 2;

// A content header announcing this body size announces twice as much.
Support::FrameRelay::Rewrite announcingDouble(uint64_t bodySize)
{
    // class id and weight before the body size
    constexpr size_t sizeAt = payloadAt + 4;
    return [bodySize](std::string &frame) {
        if (static_cast<uint8_t>(frame[0]) == headerType && Support::FrameRelay::number(frame, sizeAt, 8) == bodySize)
            Support::FrameRelay::setNumber(frame, sizeAt, 8, 2 * bodySize);
    };
}

// The basic.deliver of this delivery tag goes to a consumer tag nobody holds.
Support::FrameRelay::Rewrite deliveringElsewhere(uint64_t deliveryTag)
{
    constexpr size_t tagAt = payloadAt + 4;
    return [deliveryTag](std::string &frame) {
        if (static_cast<uint8_t>(frame[0]) != methodType ||
            Support::FrameRelay::number(frame, payloadAt, 4) != (60u << 16 | 60u))
            return;
        const size_t length = static_cast<uint8_t>(frame[tagAt]);
        if (length == 0 || Support::FrameRelay::number(frame, tagAt + 1 + length, 8) != deliveryTag) return;
        frame[tagAt + 1] = frame[tagAt + 1] == 'x' ? 'y' : 'x';
    };
}

}

// A proxy between the consumer and the broker that breaks the order of a
// message's frames, or hands a delivery to nobody: no message is ever
// settled without the handler having had it. What the handler never had
// goes back to the queue (the broker's own count says so), and the
// message cut short ends the connection with UNEXPECTED_FRAME.
TEST(ConsumerBroker, NoDeliveryTheHandlerNeverHadIsAcknowledged)
{
    const std::string big(200 * 1000, 'b');
    const std::vector<std::string> bodies{"m1", big, "m3", "m4"};
    struct Case
    {
        const char *name;
        Support::FrameRelay::Rewrite rewrite;
        // the start of the error of the connection, "" for none
        const char *error;
    };
    const Case cases[] = {
        {"body announced larger than sent, then the next delivery", announcingDouble(big.size()),
         "unexpected method frame class 60 method 60 on channel 1: the message before it is incomplete"},
        {"a delivery to a consumer tag nobody holds", deliveringElsewhere(2), ""},
    };
    const uint16_t brokerPort = AMQP::Address(Support::brokerAddress()).port();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BrokerSession session;
        std::string queue = session.queue("rabbit-order");
        for (const auto &body : bodies) session.publish(queue, body);

        Support::FrameRelay relay(brokerPort, c.rewrite);
        BrokerSession::Handler handler(session.rig);
        AMQP::TcpConnection relayed(
            &handler, AMQP::Address("amqp://guest:guest@127.0.0.1:" + std::to_string(relay.port()) + "/"));
        Reports recorder;
        auto consumer = std::make_unique<Consumer>(&relayed, queue, 10, &recorder);
        consumer->settleEachTurn(session.rig.loop()->loop());
        // every other message comes whole: they are settled together, in one multiple acknowledgement where it may
        recorder.received = [&](Consumer *consumer, const Delivery &) {
            if (recorder.deliveries.size() < bodies.size() - 1) return;
            for (const auto &delivery : recorder.deliveries) consumer->ack(delivery.tag);
        };

        if (std::string(c.error).empty()) {
            ASSERT_TRUE(session.rig.runUntil([&] { return consumer->acked() == bodies.size() - 1; }, 60));
            // the acknowledgements go before the channel's close, which the broker takes in order
            consumer.reset();
            relayed.close();
            ASSERT_TRUE(session.rig.runUntil([&] { return relayed.closed(); }, 60));
            EXPECT_TRUE(handler.errors.empty());
        } else {
            ASSERT_TRUE(session.rig.runUntil([&] { return !recorder.errors.empty(); }, 60));
            EXPECT_EQ(recorder.errors[0].substr(0, std::string(c.error).size()), c.error);
            ASSERT_FALSE(handler.errors.empty());
            EXPECT_EQ(handler.errors[0], recorder.errors[0]);
            consumer.reset();
        }
        ASSERT_TRUE(session.rig.runUntil([&] { return relay.clientGone(); }, 60));

        // every message was either handed to the handler or is back in the queue
        std::vector<std::string> handed;
        for (const auto &delivery : recorder.deliveries) handed.push_back(delivery.body);
        EXPECT_TRUE(std::find(handed.begin(), handed.end(), big) == handed.end() || std::string(c.error).empty());
        const size_t notHanded = static_cast<size_t>(std::count_if(bodies.begin(), bodies.end(), [&](const auto &body) {
            return std::find(handed.begin(), handed.end(), body) == handed.end();
        }));
        ASSERT_GT(notHanded, 0u);
        bool back = false;
        for (int look = 0; look < 600 && !back; ++look) {
            back = session.ready(queue) >= static_cast<long>(notHanded);
            if (!back) session.rig.runFor(0.1);
        }
        EXPECT_TRUE(back) << session.ready(queue) << " ready, " << notHanded << " never handed";
        std::vector<std::string> queued;
        while (auto body = session.get(queue)) queued.push_back(*body);
        for (const auto &body : bodies) {
            SCOPED_TRACE(body.size() > 2 ? "the large one" : body);
            bool wasHanded = std::find(handed.begin(), handed.end(), body) != handed.end();
            bool isQueued = std::find(queued.begin(), queued.end(), body) != queued.end();
            EXPECT_TRUE(wasHanded || isQueued);
        }
    }
}
