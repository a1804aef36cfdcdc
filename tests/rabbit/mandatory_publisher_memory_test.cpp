// The mandatory publisher against the real broker while memory runs out:
// a message that comes back is told as returned however large it is,
// since it is matched as it arrives and never held whole.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/channel/deferred_recall.h"
#include "amqp/fields/message.h"
#include "amqp/transport/tcp_channel.h"
#include "rabbit/consumer.h"
#include "rabbit/mandatory_publisher.h"
#include "support/fixtures/failing_new.h"
#include "support/rigs/broker_session.h"

using Zorvane::Rabbit::MandatoryPublisher;
using Outcome = MandatoryPublisher::Outcome;

// Before, the returned message was assembled whole to be digested: when
// its body could not be held, the return was dropped, and the broker's
// confirm that follows settled the publication as routed, its source
// acknowledged for a message that went nowhere
TEST(MandatoryPublisherMemory, LargeReturnIsToldWhenItsBodyCouldNotBeHeld)
{
    BrokerSession session;
    AMQP::TcpChannel channel(&session.connection);
    MandatoryPublisher publisher(channel);
    const std::string unbound = Support::uniqueName("rabbit-nowhere");
    auto body = std::make_shared<const std::string>(size_t(4) << 20, 'r');
    std::optional<Outcome> outcome;
    std::string failure;
    publisher.onError([&](const char *message) { failure = message; });
    ASSERT_TRUE(publisher.publish(
        "", unbound, *body,
        [&](Outcome told) {
            outcome = told;
            if (publisher.refusal()) failure = publisher.refusal();
        },
        0, body));
    // from the moment it comes back, nothing as large as a quarter of its body can be had
    std::optional<Support::FailingNew> failing;
    channel.recall().onReturned([&](int16_t, const std::string &) { failing.emplace(size_t(1) << 20); });
    ASSERT_TRUE(session.rig.runUntil([&] { return outcome.has_value(); }, 300));
    EXPECT_TRUE(failing);
    failing.reset();
    for (auto &error : session.handler.errors) ADD_FAILURE() << error;
    EXPECT_EQ(failure, "");
    EXPECT_EQ(*outcome, Outcome::returned);
    EXPECT_TRUE(channel.usable());
    EXPECT_EQ(publisher.pending(), 0u);
}

namespace {

// records the consumer's deliveries, held or not; rejects each unheld one, settles the rest
struct Unheld : Zorvane::Rabbit::Consumer::Handler
{
    std::vector<std::string> told;
    std::vector<uint64_t> keys;
    void onReceived(Zorvane::Rabbit::Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                    bool) override
    {
        told.push_back("held " + std::to_string(message.bodySize()));
        consumer->ack(deliveryTag);
    }
    void onUnheld(Zorvane::Rabbit::Consumer *consumer, const AMQP::Message &message, unsigned long deliveryTag,
                  const Zorvane::Rabbit::DeliveryTries::Delivery &delivery) override
    {
        told.push_back("unheld " + std::to_string(message.bodySize()) + (message.body() ? " with a body" : "") +
                       (delivery.redelivered ? " redelivered" : ""));
        keys.push_back(delivery.body);
        // the second time it is let go for good
        if (delivery.redelivered) consumer->discard(deliveryTag);
        else consumer->reject(deliveryTag);
    }
    void onStopped(Zorvane::Rabbit::Consumer *) override {}
    void onError(Zorvane::Rabbit::Consumer *, const char *message) override { told.push_back(message); }
};

}

// A delivery whose body memory cannot hold reaches the consumer's handler
// as such, each time the broker delivers it, known by the key of its body
// (made of its frames as they passed) and with the broker's redelivered
// flag, so that a service can count it; it is settled as the handler
// decides. Before, the AMQP client requeued it at once and nobody heard.
TEST(ConsumerMemory, DeliveryWhoseBodyCannotBeHeldIsToldToTheHandlerByItsKey)
{
    BrokerSession session;
    const std::string queue = session.queue("rabbit-unheld");
    // several frames of the broker's 128 KiB: collected in one block, which cannot be had
    std::string body(size_t(4) << 20, '\0');
    for (size_t at = 0; at < body.size(); ++at) body[at] = static_cast<char>(at % 251);
    session.publish(queue, body);
    session.publish(queue, "after");
    Unheld handler;
    std::optional<Support::FailingNew> failing(std::in_place, size_t(1) << 20);
    Zorvane::Rabbit::Consumer consumer(&session.connection, queue, 1, &handler);
    ASSERT_TRUE(session.rig.runUntil([&] { return handler.told.size() >= 3; }, 120));
    failing.reset();
    // where the broker puts a requeued message back differs by queue type; the first delivery comes first
    ASSERT_EQ(handler.told.size(), 3u);
    EXPECT_EQ(handler.told[0], "unheld 4194304");
    EXPECT_EQ(std::multiset<std::string>(handler.told.begin() + 1, handler.told.end()),
              (std::multiset<std::string>{"held 5", "unheld 4194304 redelivered"}));
    EXPECT_EQ(handler.keys, (std::vector<uint64_t>(2, Zorvane::Rabbit::DeliveryTries::key(body))));
    EXPECT_EQ(consumer.consumed(), 3u);
    EXPECT_EQ(consumer.rejected(), 2u);
    EXPECT_EQ(consumer.acked(), 1u);
    for (auto &error : session.handler.errors) ADD_FAILURE() << error;
}
