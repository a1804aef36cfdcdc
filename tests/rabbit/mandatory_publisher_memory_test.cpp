// The mandatory publisher against the real broker while memory runs out:
// a message that comes back is told as returned however large it is,
// since it is matched as it arrives and never held whole.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "amqp/channel/deferred_recall.h"
#include "amqp/transport/tcp_channel.h"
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
