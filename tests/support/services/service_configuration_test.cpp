#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/services/fennic_configuration.h"
#include "support/services/vestrel_configuration.h"
#include "support/services/vestrel_topology.h"
#include "toolbox/config_file.h"

using Support::VestrelConfiguration;
using Support::VestrelTopology;

TEST(VestrelConfiguration, TheFileNamesTheTopologyTheHookAndPlacesOfItsOwn)
{
    VestrelTopology topology;
    VestrelConfiguration configuration(topology);
    configuration.set("max-attempts", "3");
    configuration.set("max-attempts", "4");
    Zorvane::Toolbox::ConfigFile file;
    ASSERT_TRUE(file.parse(configuration.file())) << file.error();
    EXPECT_EQ(file["rabbitmq-amqp"], topology.address());
    EXPECT_EQ(file["rabbitmq-rest"], topology.managementUrl());
    EXPECT_EQ(file["whitelist"], "127.0.0.2/32");
    EXPECT_EQ(file["webserver"], std::to_string(configuration.metricsPort()));
    EXPECT_EQ(file["max-attempts"], "4");
    EXPECT_EQ(file["lock"], configuration.lockFile());
    EXPECT_EQ(file["log-path"] + "/" + file["log-name"], configuration.logFile());
    struct stat status;
    EXPECT_EQ(::stat(file["log-path"].c_str(), &status), 0);
    EXPECT_EQ(configuration.metricsUrl("/metrics"),
              "http://127.0.0.1:" + std::to_string(configuration.metricsPort()) + "/metrics");
    EXPECT_EQ(configuration.arguments(), (std::vector<std::string>{"--config-file", configuration.file()}));
    EXPECT_EQ(VestrelConfiguration(topology, "::1").get("whitelist"), "::1/128");
    EXPECT_THROW(configuration.get("queue"), std::out_of_range);
}

TEST(FennicConfiguration, TheFileFeedsVestrelsQueueFromTheSourceQueue)
{
    VestrelTopology topology;
    Support::FennicConfiguration configuration(topology, "http://127.0.0.2:1/hook");
    configuration.set("filter", "/secret");
    Zorvane::Toolbox::ConfigFile file;
    ASSERT_TRUE(file.parse(configuration.file())) << file.error();
    EXPECT_EQ(file.values().size(), 7u);
    EXPECT_EQ(file["address"], topology.address());
    EXPECT_EQ(file["from"], "source");
    EXPECT_EQ(file["routingkey"], "calls");
    EXPECT_FALSE(file.exists("exchange"));
    EXPECT_EQ(file["endpoint"], "http://127.0.0.2:1/hook");
    EXPECT_EQ(file["application-log"], configuration.logFile());
    EXPECT_EQ(file["port"], std::to_string(configuration.metricsPort()));
    EXPECT_EQ(file["filter"], "/secret");
    EXPECT_EQ(configuration.metricsUrl(),
              "http://127.0.0.1:" + std::to_string(configuration.metricsPort()) + "/metrics");
}
