// The mandatory publisher against the real broker: it owns the whole
// publication, so a message is persistent with the timestamp asked for,
// and a body larger than RabbitMQ takes is never sent but told as an
// outcome, the channel left working.
#include "rabbit/mandatory_publisher.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/channel/deferred_get.h"
#include "amqp/channel/flags.h"
#include "amqp/fields/message.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/transport/tcp_channel.h"
#include "support/rigs/broker_session.h"

using Zorvane::Rabbit::MandatoryPublisher;
using Outcome = MandatoryPublisher::Outcome;

namespace {

struct Got
{
    std::string body;
    uint8_t deliveryMode;
    uint64_t timestamp;
};

// one message off the queue with the properties it was published with
std::optional<Got> take(BrokerSession &session, AMQP::TcpChannel &channel, const std::string &queue)
{
    std::optional<Got> got;
    bool done = false;
    channel.get(queue, AMQP::noack)
        .onReceived([&](const AMQP::Message &message, uint64_t, bool) {
            got = Got{std::string(message.body(), message.bodySize()), message.deliveryMode(), message.timestamp()};
        })
        .onFinalize([&] { done = true; });
    session.rig.runUntil([&] { return done; });
    return got;
}

}

TEST(MandatoryPublisherBroker, MessagesArePersistentWithTheTimestampAskedFor)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-mandatory");
    AMQP::TcpChannel channel(&session.connection);
    MandatoryPublisher publisher(channel);
    std::vector<Outcome> outcomes;
    EXPECT_TRUE(publisher.publish(
        "", queue, "stamped", [&](Outcome outcome) { outcomes.push_back(outcome); }, 1234));
    EXPECT_TRUE(publisher.publish("", queue, "plain", [&](Outcome outcome) { outcomes.push_back(outcome); }));
    ASSERT_TRUE(session.rig.runUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::confirmed, Outcome::confirmed}));

    AMQP::TcpChannel reader(&session.connection);
    struct Case
    {
        const char *body;
        uint64_t timestamp;
    };
    for (const Case &c : {Case{"stamped", 1234}, Case{"plain", 0}}) {
        SCOPED_TRACE(c.body);
        auto got = take(session, reader, queue);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->body, c.body);
        EXPECT_EQ(got->deliveryMode, 2);
        EXPECT_EQ(got->timestamp, c.timestamp);
    }
}

// Before, each caller had to check the size itself, and the overflow
// copies did not: the broker closed the channel for one over its bound
TEST(MandatoryPublisherBroker, BodyOverTheLargestMessageIsToldTooLargeAndNeverSent)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-too-large");
    AMQP::TcpChannel channel(&session.connection);
    MandatoryPublisher publisher(channel);
    const std::string large(MandatoryPublisher::largestMessage + 1, 'x');
    std::vector<Outcome> outcomes;
    EXPECT_FALSE(publisher.publish("", queue, large, [&](Outcome outcome) { outcomes.push_back(outcome); }));
    // told before the call returned
    EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::tooLarge});
    EXPECT_EQ(publisher.pending(), 0u);

    // the largest one the broker takes still goes, and the channel stays
    EXPECT_TRUE(publisher.publish("", queue, "after", [&](Outcome outcome) { outcomes.push_back(outcome); }));
    ASSERT_TRUE(session.rig.runUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes.back(), Outcome::confirmed);
    EXPECT_TRUE(channel.usable());
    EXPECT_EQ(session.ready(queue), 1);
}

TEST(MandatoryPublisherBroker, PublicationRefusedBeforeItWasSentNamesWhyWhileItsOutcomeIsTold)
{
    // a caller's log line names the cause; one that RabbitMQ had and refused
    // (a full queue that rejects publications) has no such reason
    BrokerSession session;
    std::string queue = session.queue("rabbit-refusal");
    AMQP::TcpChannel channel(&session.connection);
    AMQP::Table arguments;
    arguments.set("x-max-length", AMQP::Int32Field(0));
    arguments["x-overflow"] = "reject-publish";
    bool declared = false;
    std::string full = queue + "-full";
    channel.declareQueue(full, AMQP::exclusive, arguments).onSuccess([&] { declared = true; });
    ASSERT_TRUE(session.rig.runUntil([&] { return declared; }));
    MandatoryPublisher publisher(channel);
    struct Told
    {
        Outcome outcome;
        std::string reason;
    };
    std::vector<Told> told;
    auto settle = [&](Outcome outcome) {
        const char *reason = publisher.refusal();
        told.push_back({outcome, reason ? reason : ""});
    };
    EXPECT_TRUE(publisher.publish("", std::string(256, 'k'), "long key", settle));
    EXPECT_TRUE(publisher.publish("", full, "to a full queue", settle));
    ASSERT_TRUE(session.rig.runUntil([&] { return told.size() == 2; }));
    publisher.close();
    EXPECT_TRUE(publisher.publish("", queue, "after the close", settle));
    ASSERT_EQ(told.size(), 3u);
    const Told expected[] = {{Outcome::refused, "exchange or routing key longer than 255 bytes"},
                             {Outcome::refused, ""},
                             {Outcome::refused, "the publisher is closing"}};
    for (size_t index = 0; index < told.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(told[index].outcome, expected[index].outcome);
        EXPECT_EQ(told[index].reason, expected[index].reason);
    }
    EXPECT_EQ(publisher.refusal(), nullptr);
}

namespace {

// a body of megabytes, then one byte changed at the place given
std::string large(size_t size, std::optional<size_t> changed = std::nullopt)
{
    std::string body(size, '\0');
    for (size_t at = 0; at < size; ++at) body[at] = char('a' + (at * 13 + at / 509) % 26);
    if (changed) body[*changed] = '!';
    return body;
}

}

// Bodies of megabytes of one place and size, routed and returned in turn
// (the binding taken away and given back between them on the publishing
// channel, which the broker applies in order), that differ in one byte
// only, late or early: each return settles its own publication as
// returned, taken frame by frame as it arrives, whether the publisher kept
// the bodies or digested them
TEST(MandatoryPublisherBroker, LargeReturnedMessagesAreEachMatchedToTheirOwnPublication)
{
    constexpr size_t size = (3 << 20) + 17;
    const std::string bodies[] = {large(size), large(size, size - 1), large(size, 0), large(size, size / 2)};
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept by their owners" : "digested as published");
        BrokerSession session;
        const std::string exchange = session.exchange("rabbit-returns");
        const std::string queue = session.queue("rabbit-returns");
        const std::string key = "returns";
        session.bind(exchange, queue, key);
        AMQP::TcpChannel channel(&session.connection);
        MandatoryPublisher publisher(channel);
        std::vector<std::optional<Outcome>> outcomes(5);
        auto publish = [&](size_t index, const std::string &routingKey, const std::string &body) {
            auto owner = kept ? std::make_shared<const std::string>(body) : nullptr;
            const std::string_view text = owner ? std::string_view(*owner) : std::string_view(body);
            EXPECT_TRUE(publisher.publish(
                exchange, routingKey, text, [&outcomes, index](Outcome outcome) { outcomes[index] = outcome; }, 0,
                owner));
        };
        publish(0, key, bodies[0]);
        channel.unbindQueue(exchange, queue, key);
        publish(1, key, bodies[1]);
        // another place, the same size
        publish(2, "elsewhere", bodies[1]);
        publish(3, key, bodies[2]);
        channel.bindQueue(exchange, queue, key);
        publish(4, key, bodies[3]);
        ASSERT_TRUE(session.rig.runUntil(
            [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](auto &told) { return told.has_value(); }); },
            300));
        const Outcome expected[] = {Outcome::confirmed, Outcome::returned, Outcome::returned, Outcome::returned,
                                    Outcome::confirmed};
        for (size_t index = 0; index < outcomes.size(); ++index) EXPECT_EQ(*outcomes[index], expected[index]) << index;
        // the routed ones are those in the queue
        EXPECT_EQ(session.get(queue), bodies[0]);
        EXPECT_EQ(session.get(queue), bodies[3]);
        EXPECT_EQ(session.get(queue), std::nullopt);
        EXPECT_EQ(publisher.pending(), 0u);
        EXPECT_TRUE(channel.usable());
    }
}
