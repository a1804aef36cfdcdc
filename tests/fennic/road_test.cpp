// The two programs in a row, as they are deployed: a message published to
// fennic's source queue is filtered, handed to vestrel as a call
// instruction and posted to the web hook; vestrel publishes the result.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "amqp/fields/meta_data.h"
#include "amqp/fields/table.h"
#include "amqp/fields/void_field.h"
#include "json/value.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/command.h"
#include "support/fixtures/eventually.h"
#include "support/services/fennic_configuration.h"
#include "support/services/vestrel_configuration.h"
#include "support/services/vestrel_topology.h"
#include "support/services/webhook_peer.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::eventually;
using Support::FennicConfiguration;
using Support::VestrelConfiguration;
using Support::VestrelTopology;
using Support::WebhookPeer;
using Zorvane::JSON::Type;
using Zorvane::JSON::Value;

namespace {

constexpr auto patience = 20s;

// one value line of fennic's metrics ("fennic_errors 1"), as curl fetches it
bool shows(const FennicConfiguration &configuration, const std::string &line)
{
    const std::string metrics = Support::command("curl -s --max-time 5 '" + configuration.metricsUrl() + "'");
    return metrics.find("\n" + line + "\n") != std::string::npos;
}

// message properties whose headers hold tables nested `depth` deep
AMQP::MetaData nestedHeaders(unsigned depth)
{
    AMQP::Table table;
    table.set("leaf", AMQP::VoidField());
    for (unsigned level = 0; level < depth; ++level) {
        AMQP::Table outer;
        outer.set("n", table);
        table = std::move(outer);
    }
    AMQP::MetaData properties;
    properties.setHeaders(table);
    return properties;
}

}

TEST(Road, FennicFiltersAndVestrelPostsTheJsonToTheHook)
{
    VestrelTopology topology;
    WebhookPeer peer;
    const std::string hook = peer.url("/road");

    VestrelConfiguration vestrelConfiguration(topology);
    ChildProcess vestrel(VESTREL_PROGRAM, vestrelConfiguration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience))
        << vestrelConfiguration.log() << vestrel.errors();

    FennicConfiguration fennicConfiguration(topology, hook);
    fennicConfiguration.set("filter", "/secret /a/*");
    ChildProcess fennic(FENNIC_PROGRAM, fennicConfiguration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::sourceQueue, 1, patience))
        << fennicConfiguration.log() << fennic.output() << fennic.errors();

    // what is not JSON is counted as an error and dropped before it reaches vestrel
    ASSERT_TRUE(topology.publish("not json", VestrelTopology::sourceQueue));
    ASSERT_TRUE(eventually([&] { return shows(fennicConfiguration, "fennic_errors 1"); }, patience))
        << fennicConfiguration.log();

    ASSERT_TRUE(topology.publish(R"({"a":[1,{"b":2},3],"secret":"s","keep":{"k":"v","secret":"inner"}})",
                                 VestrelTopology::sourceQueue));
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::successKey, 1, patience))
        << fennicConfiguration.log() << vestrelConfiguration.log() << vestrel.errors();

    // the hook saw only the filtered JSON: "/a/*" emptied the array, "/secret" took the top-level member only
    const std::string filtered = R"({ "a": [ ], "keep": { "k": "v", "secret": "inner" } })";
    ASSERT_EQ(peer.count(), 1u);
    const auto request = peer.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/road");
    EXPECT_EQ(request.body, filtered);
    EXPECT_EQ(Value::parse(request.body).json(), Value::parse(filtered).json());
    EXPECT_NE(request.head.find("\r\nContent-type: application/json\r\n"), std::string::npos) << request.head;
    EXPECT_EQ(request.values("Content-type").size(), 1u) << request.head;
    EXPECT_EQ(request.header("Content-length"), std::to_string(filtered.size()));

    // the success result carries fennic's instruction and the hook's answer
    auto success = topology.get(VestrelTopology::successKey);
    ASSERT_TRUE(success);
    const Value result = Value::parse(success->body);
    EXPECT_EQ(std::string(result["url"].c_str()), hook);
    EXPECT_EQ(std::string(result["content-type"].c_str()), "application/json");
    EXPECT_EQ(std::string(result["data"].c_str()), filtered);
    const Value results = result["results"];
    ASSERT_EQ(results.type(), Type::Array) << success->body;
    ASSERT_EQ(results.size(), 1u) << success->body;
    EXPECT_EQ(results.element(0)["code"].numeric(), 200);
    EXPECT_TRUE(results.element(0)["error"].isNull()) << success->body;

    // every message was settled: nothing waits, nothing failed, nothing else was posted
    EXPECT_TRUE(eventually([&] { return topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    EXPECT_TRUE(eventually([&] { return topology.unacknowledged(VestrelTopology::sourceQueue) == 0; }, patience));
    EXPECT_EQ(topology.count(VestrelTopology::sourceQueue), 0u);
    EXPECT_EQ(topology.count(VestrelTopology::mainQueue), 0u);
    EXPECT_EQ(topology.count(VestrelTopology::successKey), 0u);
    EXPECT_EQ(topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_EQ(topology.count(VestrelTopology::delayedKey), 0u);
    EXPECT_EQ(peer.count(), 1u);
    // fennic counts its acknowledgement when the confirm arrives, which may trail vestrel's work a little
    for (const char *line : {"fennic_consumed 2", "fennic_acked 2", "fennic_processed 1", "fennic_errors 1",
                             "fennic_unacked 0", "fennic_rejected 0", "fennic_lost 0"}) {
        EXPECT_TRUE(eventually([&] { return shows(fennicConfiguration, line); }, patience)) << line;
    }

    // both stop in order
    EXPECT_EQ(fennic.stop(), 0) << fennicConfiguration.log();
    EXPECT_EQ(vestrel.stop(), 0) << vestrelConfiguration.log() << vestrel.errors();
}

// A producer may nest its headers deeper than the AMQP client reads (the
// broker takes thousands of levels): such a message is forwarded and called
// as any other, and the ones behind it are too. Before, its delivery ended
// the service's connection, and every start of an instance ended alike
TEST(Road, MessagesWithHeadersNestedDeeperThanTheClientReadsAreForwardedAndCalled)
{
    VestrelTopology topology;
    WebhookPeer peer;
    VestrelConfiguration vestrelConfiguration(topology);
    ChildProcess vestrel(VESTREL_PROGRAM, vestrelConfiguration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience))
        << vestrelConfiguration.log() << vestrel.errors();
    FennicConfiguration fennicConfiguration(topology, peer.url("/forwarded"));
    ChildProcess fennic(FENNIC_PROGRAM, fennicConfiguration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::sourceQueue, 1, patience))
        << fennicConfiguration.log() << fennic.output() << fennic.errors();

    const AMQP::MetaData deep = nestedHeaders(200);
    const std::string direct = R"({"url": ")" + peer.url("/direct") + R"(", "data": {"a": "1"}})";
    ASSERT_TRUE(topology.publish(R"({"n":1})", VestrelTopology::sourceQueue, "", deep));
    ASSERT_TRUE(topology.publish(direct, VestrelTopology::mainQueue, "", deep));
    ASSERT_TRUE(topology.publish(R"({"n":2})", VestrelTopology::sourceQueue));
    ASSERT_TRUE(topology.publish(direct, VestrelTopology::mainQueue));

    ASSERT_TRUE(topology.waitForCount(VestrelTopology::successKey, 4, patience))
        << fennicConfiguration.log() << fennic.errors() << vestrelConfiguration.log() << vestrel.errors();
    EXPECT_EQ(peer.count(), 4u);
    EXPECT_TRUE(eventually([&] { return shows(fennicConfiguration, "fennic_processed 2"); }, patience));
    EXPECT_TRUE(eventually([&] { return topology.unacknowledged(VestrelTopology::mainQueue) == 0; }, patience));
    EXPECT_TRUE(eventually([&] { return topology.unacknowledged(VestrelTopology::sourceQueue) == 0; }, patience));
    EXPECT_EQ(topology.count(VestrelTopology::failureKey), 0u);
    EXPECT_EQ(fennic.stop(), 0) << fennicConfiguration.log();
    EXPECT_EQ(vestrel.stop(), 0) << vestrelConfiguration.log() << vestrel.errors();
}
