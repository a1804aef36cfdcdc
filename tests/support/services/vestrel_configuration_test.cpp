#include "support/services/vestrel_configuration.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/fixtures/child_process.h"
#include "support/services/vestrel_topology.h"

using namespace std::chrono_literals;
using Support::VestrelConfiguration;
using Support::VestrelTopology;

TEST(VestrelConfiguration, TheProgramRunsOnTheTopologyItDescribes)
{
    VestrelTopology topology;
    VestrelConfiguration configuration(topology);
    configuration.set("use-overflow-queues", "false");
    Support::ChildProcess vestrel(VESTREL_PROGRAM, configuration.arguments());
    ASSERT_TRUE(topology.waitForConsumers("calls", 1)) << vestrel.errors() << configuration.log();
    EXPECT_TRUE(topology.publish("not json"));
    auto deadline = std::chrono::steady_clock::now() + VestrelTopology::defaultLimit;
    while (configuration.log().find("Invalid JSON input not json") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(configuration.log().find("Invalid JSON input not json"), std::string::npos) << configuration.log();
    EXPECT_EQ(topology.count("calls"), 0u);
    EXPECT_EQ(vestrel.stop(), 0) << vestrel.errors();
}
