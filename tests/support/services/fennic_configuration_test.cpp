/*
 * Starts the fennic program on a fresh topology with a filter set. It then checks that a message
 * published to the source queue reaches vestrel's main queue as an instruction for the endpoint,
 * with the filtered field gone and the program stopping with status zero.
 */
#include "support/services/fennic_configuration.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures/child_process.h"
#include "support/services/vestrel_topology.h"

using Support::FennicConfiguration;
using Support::VestrelTopology;

TEST(FennicConfiguration, TheProgramFeedsVestrelsQueueOnTheTopologyItDescribes)
{
    VestrelTopology topology;
    FennicConfiguration configuration(topology, "http://127.0.0.2:1/hook");
    // The published message carries a "secret" key, and the test later expects no "secret"
    // anywhere in the forwarded body.
    configuration.set("filter", "/secret");
    Support::ChildProcess fennic(FENNIC_PROGRAM, configuration.arguments());
    // Waiting for a consumer first keeps the publish from racing the program's startup.
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::sourceQueue, 1))
        << fennic.output() << fennic.errors() << configuration.log();
    EXPECT_TRUE(topology.publish(R"({"name":"ann","secret":"x"})", VestrelTopology::sourceQueue));
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::mainQueue, 1)) << configuration.log();
    auto instruction = topology.get(VestrelTopology::mainQueue);
    ASSERT_TRUE(instruction);
    EXPECT_NE(instruction->body.find(R"("url")"), std::string::npos) << instruction->body;
    // The endpoint is searched for with its slashes written as \/, the escaped form the JSON body
    // uses.
    EXPECT_NE(instruction->body.find("http:\\/\\/127.0.0.2:1\\/hook"), std::string::npos) << instruction->body;
    EXPECT_NE(instruction->body.find("ann"), std::string::npos) << instruction->body;
    EXPECT_EQ(instruction->body.find("secret"), std::string::npos) << instruction->body;
    // An empty source queue shows fennic took the message off it rather than leaving it ready
    // there.
    EXPECT_EQ(topology.count(VestrelTopology::sourceQueue), 0u);
    EXPECT_EQ(fennic.stop(), 0) << configuration.log();
}
