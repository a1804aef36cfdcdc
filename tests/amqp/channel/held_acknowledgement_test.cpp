// A consumer's acknowledgement held when memory ran out as it was written,
// against the real broker: the connection ends before it goes out, and the
// broker gives the message back on the next connection, once, while
// nothing else is lost or acknowledged twice.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/channel/deferred_consumer.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/transport/address.h"
#include "amqp/transport/libev_handler.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "support/fixtures/failing_new.h"
#include "support/rigs/broker_session.h"
#include "support/services/broker.h"

namespace {

// memory comes back once the connection has ended, and what ended it is kept
struct EndingHandler : AMQP::LibEvHandler
{
    explicit EndingHandler(LoopRig &rig) : LibEvHandler(rig.loop()->loop()) {}
    void onError(AMQP::TcpConnection *, const char *message) override
    {
        Support::allocationsLeft() = -1;
        errors.push_back(message);
    }
    void onLost(AMQP::TcpConnection *) override { Support::allocationsLeft() = -1; }
    void onDetached(AMQP::TcpConnection *connection) override
    {
        Support::allocationsLeft() = -1;
        detached = true;
        LibEvHandler::onDetached(connection);
    }
    std::vector<std::string> errors;
    bool detached = false;
};

struct Delivery
{
    std::string body;
    bool redelivered;
    bool operator==(const Delivery &) const = default;
};

}

TEST(HeldAcknowledgementBroker, MessageComesBackOnceWhenItsConnectionEndedBeforeTheAcknowledgementWentOut)
{
    struct Case
    {
        const char *name;
        // after its acknowledgement, the consumer publishes while memory has run out: the publication is
        // refused whole, the acknowledgement that had to go before it stays held
        bool publishes;
    };
    for (const Case &c :
         {Case{"held for the end of the read", false}, Case{"still held after a publication memory refused", true}}) {
        SCOPED_TRACE(c.name);
        BrokerSession session;
        const std::string queue = session.queue("amqp-held-ack");
        const std::string out = session.queue("amqp-held-ack-out");
        for (const char *body : {"first", "second", "third"}) session.publish(queue, body);

        // one at a time: the others stay with the broker while the first is unsettled
        std::vector<Delivery> before;
        const AMQP::Envelope envelope("published", 9);
        bool published = false;
        {
            EndingHandler handler(session.rig);
            AMQP::TcpConnection connection(&handler, AMQP::Address(Support::brokerAddress()));
            AMQP::TcpChannel channel(&connection);
            channel.setQos(1);
            channel.consume(queue).onReceived([&](const AMQP::Message &message, uint64_t tag, bool redelivered) {
                before.push_back({std::string(message.body(), message.bodySize()), redelivered});
                // held for the end of the read; memory runs out on this thread until the connection ended
                channel.ack(tag);
                Support::allocationsLeft() = 0;
                if (c.publishes) published = channel.publish("", out, envelope);
            });
            ASSERT_TRUE(session.rig.runUntil([&] { return !handler.errors.empty() || connection.closed(); }));
            Support::allocationsLeft() = -1;
            EXPECT_EQ(handler.errors, std::vector<std::string>{"out of memory"});
            EXPECT_FALSE(channel.usable());
        }
        EXPECT_EQ(before, (std::vector<Delivery>{{"first", false}}));
        EXPECT_FALSE(published);

        // a new connection: the first again, marked, then the others, each once
        std::vector<Delivery> after;
        std::string failure;
        {
            EndingHandler handler(session.rig);
            AMQP::TcpConnection connection(&handler, AMQP::Address(Support::brokerAddress()));
            AMQP::TcpChannel channel(&connection);
            channel.onError([&](const char *message) { failure = message; });
            channel.consume(queue).onReceived([&](const AMQP::Message &message, uint64_t tag, bool redelivered) {
                after.push_back({std::string(message.body(), message.bodySize()), redelivered});
                channel.ack(tag);
            });
            ASSERT_TRUE(session.rig.runUntil([&] { return after.size() >= 3 || !failure.empty(); }));
            // an acknowledgement of a tag the broker no longer knows would end the channel: none went twice
            bool closed = false;
            channel.close().onFinalize([&] { closed = true; });
            ASSERT_TRUE(session.rig.runUntil([&] { return closed; }));
            connection.close();
            ASSERT_TRUE(session.rig.runUntil([&] { return connection.closed(); }));
            EXPECT_EQ(handler.errors, std::vector<std::string>{});
        }
        EXPECT_EQ(failure, "");
        EXPECT_EQ(after, (std::vector<Delivery>{{"first", true}, {"second", false}, {"third", false}}));
        EXPECT_EQ(session.ready(queue), 0);
        // the refused publication went nowhere, not even in part
        EXPECT_EQ(session.ready(out), 0);
    }
}
