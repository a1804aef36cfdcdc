/*
 * Checks the configuration helper twice: once by parsing the written file with the toolbox's own
 * ConfigFile reader and comparing each option with what the topology and the helper report, and
 * once by running vestrel on it and watching it consume from "calls", log a rejected message and
 * exit with status 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <chrono>
#include <string>
#include <thread>
#include "support/child_process.h"
#include "support/vestrel_configuration.h"
#include "support/vestrel_topology.h"
#include "toolbox/config_file.h"

using namespace std::chrono_literals;
using Support::VestrelConfiguration;
using Support::VestrelTopology;

TEST(VestrelConfiguration, TheFileNamesTheTopologyTheHookAndPlacesOfItsOwn)
{
    VestrelTopology topology;
    VestrelConfiguration configuration(topology);
    // Setting one option twice must leave only the later value, "4", in the file.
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
    // The constructor made the log directory, so it exists before vestrel ever runs.
    EXPECT_EQ(::stat(file["log-path"].c_str(), &status), 0);
    EXPECT_EQ(configuration.metricsUrl("/metrics"),
              "http://127.0.0.1:" + std::to_string(configuration.metricsPort()) + "/metrics");
    EXPECT_EQ(configuration.arguments(), (std::vector<std::string>{"--config-file", configuration.file()}));
    // A temporary configuration with an IPv6 hook address shows the /128 suffix.
    EXPECT_EQ(VestrelConfiguration(topology, "::1").get("whitelist"), "::1/128");
}

TEST(VestrelConfiguration, TheProgramRunsOnTheTopologyItDescribes)
{
    VestrelTopology topology;
    VestrelConfiguration configuration(topology);
    configuration.set("use-overflow-queues", "false");
    Support::ChildProcess vestrel(VESTREL_PROGRAM, configuration.arguments());
    // Vestrel counts as started once one consumer is on "calls"; on failure its stderr and log
    // explain why.
    ASSERT_TRUE(topology.waitForConsumers("calls", 1)) << vestrel.errors() << configuration.log();
    EXPECT_TRUE(topology.publish("not json"));
    // The log line appears some time after publishing, so the log is polled every 20 ms until it
    // shows or 10 s pass.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (configuration.log().find("Invalid JSON input not json") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(configuration.log().find("Invalid JSON input not json"), std::string::npos) << configuration.log();
    // The rejected message must not stay on the queue.
    EXPECT_EQ(topology.count("calls"), 0u);
    EXPECT_EQ(vestrel.stop(), 0) << vestrel.errors();
}
