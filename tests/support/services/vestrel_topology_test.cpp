#include "support/services/vestrel_topology.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "amqp/channel/channel.h"
#include "amqp/fields/message.h"
#include "support/fixtures/thrown.h"
#include "support/rigs/amqp_pump.h"

using namespace std::chrono_literals;
using Support::VestrelTopology;

TEST(VestrelTopology, ResultKeysReachTheirQueuesWithTheirProperties)
{
    VestrelTopology topology;
    EXPECT_EQ(topology.address().substr(topology.address().size() - topology.vhost().size() - 1),
              "/" + topology.vhost());
    AMQP::MetaData properties;
    properties.setTimestamp(1765584300);
    EXPECT_TRUE(topology.publish(R"({"url":"x"})", "success", "delayed", properties));
    EXPECT_TRUE(topology.publish("failed", "failure", "delayed"));
    EXPECT_EQ(topology.count("success"), 1u);
    EXPECT_EQ(topology.count("failure"), 1u);
    EXPECT_EQ(topology.count("calls"), 0u);

    auto message = topology.get("success");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->body, R"({"url":"x"})");
    EXPECT_EQ(message->exchange, "delayed");
    EXPECT_EQ(message->routingKey, "success");
    EXPECT_FALSE(message->redelivered);
    EXPECT_TRUE(message->properties.hasTimestamp());
    EXPECT_EQ(message->properties.timestamp(), 1765584300u);
    EXPECT_FALSE(topology.get("success"));
    EXPECT_EQ(topology.count("success"), 0u);

    auto drained = topology.drain("failure");
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].body, "failed");
    EXPECT_FALSE(drained[0].properties.hasTimestamp());
}

TEST(VestrelTopology, ADelayedCopyIsKeptForTheTestAndReturnsToTheMainQueueAfterTheRetryDelay)
{
    VestrelTopology::Settings settings;
    // long enough that the counts below are read while the copy still waits,
    // also on a loaded machine
    settings.retryDelay = 5s;
    VestrelTopology topology(settings);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(topology.publish("again", "delayed", "delayed"));
    EXPECT_EQ(topology.count("delayed"), 1u);
    EXPECT_EQ(topology.count("calls"), 0u);
    ASSERT_TRUE(topology.waitForCount("calls", 1, 60s)) << "the copy's return to the main queue";
    EXPECT_GE(std::chrono::steady_clock::now() - start, settings.retryDelay);
    EXPECT_EQ(topology.count("retry"), 0u);
    auto back = topology.get("calls");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, "again");
    EXPECT_EQ(topology.get("delayed")->body, "again");
}

TEST(VestrelTopology, TheRejectKeyNacksItsPublications)
{
    VestrelTopology::Settings settings;
    settings.rejectKey = "delayed";
    VestrelTopology topology(settings);
    EXPECT_FALSE(topology.publish("refused", "delayed", "delayed"));
    EXPECT_TRUE(topology.publish("taken", "success", "delayed"));
    EXPECT_TRUE(topology.publish("instruction"));
    EXPECT_EQ(topology.count("calls"), 1u);
    EXPECT_TRUE(topology.publish("raw", VestrelTopology::sourceQueue));
    EXPECT_EQ(topology.count("source"), 1u);
}

TEST(VestrelTopology, CountsConsumersAndUnacknowledgedDeliveries)
{
    VestrelTopology topology;
    EXPECT_TRUE(topology.publish("one"));
    Support::AmqpPump pump(topology.address());
    ASSERT_TRUE(pump.run([&] { return pump.ready; })) << pump.error;
    AMQP::Channel channel(&pump.connection());
    bool received = false;
    channel.consume("calls").onReceived([&](const AMQP::Message &, uint64_t, bool) { received = true; });
    ASSERT_TRUE(pump.run([&] { return received; }));
    EXPECT_TRUE(topology.waitForConsumers("calls", 1, 1s));
    EXPECT_FALSE(topology.waitForConsumers("calls", 2, 200ms));
    EXPECT_EQ(topology.consumers("calls"), 1u);
    EXPECT_EQ(topology.count("calls"), 0u);
    // the management figures lag by the broker's statistics interval
    auto deadline = std::chrono::steady_clock::now() + 20s;
    long long unacknowledged = -1;
    while ((unacknowledged = topology.unacknowledged("calls")) != 1 && std::chrono::steady_clock::now() < deadline)
        pump.run([] { return false; }, 200ms);
    EXPECT_EQ(unacknowledged, 1);
    pump.connection().close();
    pump.run([&] { return pump.closed; });
}

TEST(VestrelTopology, FailuresNameTheStepAndTheVirtualHostGoesAway)
{
    std::string vhost;
    Support::Management management;
    {
        VestrelTopology topology;
        vhost = topology.vhost();
        EXPECT_EQ(management.request("GET", "/api/vhosts/" + vhost).status, 200);
        EXPECT_EQ(topology.managementUrl(), management.url());
        std::string text = Support::thrownText([&] { topology.get("missing"); });
        EXPECT_EQ(text.rfind("topology: getting from missing: NOT_FOUND", 0), 0u) << text;
        text = Support::thrownText([&] { topology.count("missing"); });
        EXPECT_EQ(text.rfind("topology: inspecting missing: NOT_FOUND", 0), 0u) << text;
    }
    EXPECT_EQ(management.request("GET", "/api/vhosts/" + vhost).status, 404);
}

TEST(Management, NumbersOfAJsonAnswer)
{
    EXPECT_EQ(Support::Management::number(R"({"messages_unacknowledged":3})", "messages_unacknowledged"), 3);
    EXPECT_EQ(Support::Management::number(R"({"messages":12,"consumers":0})", "consumers"), 0);
    EXPECT_EQ(Support::Management::number(R"({"messages":null})", "messages"), -1);
    EXPECT_EQ(Support::Management::number("", "messages"), -1);
}
