// The fennic program against a broker of the test's own, which the test
// restarts; the shared broker is not touched.
#include "support/child_process.h"
#include "support/fennic_configuration.h"
#include "support/private_broker.h"
#include "support/vestrel_topology.h"
#include <chrono>
#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::FennicConfiguration;
using Support::PrivateBroker;
using Support::VestrelTopology;

namespace {

constexpr auto patience = 30s;

}

TEST(PrivateBroker, ForwardedInstructionsSurviveABrokerRestart)
{
    PrivateBroker broker;
    broker.use();
    constexpr uint32_t count = 5;
    VestrelTopology topology;
    FennicConfiguration configuration(topology, "http://127.0.0.1:9/hook");
    ChildProcess fennic(FENNIC_PROGRAM, configuration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::sourceQueue, 1, patience))
        << configuration.log() << fennic.errors();
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_TRUE(topology.publish(R"({"n": )" + std::to_string(i) + "}", VestrelTopology::sourceQueue));
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::mainQueue, count, patience)) << configuration.log();
    ASSERT_EQ(fennic.stop(), 0) << configuration.log() << fennic.errors();
    // every source was acknowledged: the forwarded instructions are all that is left of them
    ASSERT_EQ(topology.count(VestrelTopology::sourceQueue), 0u);

    broker.restart();
    EXPECT_EQ(topology.count(VestrelTopology::mainQueue), count);
}
