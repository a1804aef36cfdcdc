// The fennic program against a broker of the test's own, which the test
// restarts or raises an alarm on; the shared broker is not touched.
#include "support/services/private_broker.h"

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/eventually.h"
#include "support/services/fennic_configuration.h"
#include "support/services/vestrel_topology.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::eventually;
using Support::FennicConfiguration;
using Support::PrivateBroker;
using Support::VestrelTopology;
using Zorvane::JSON::Value;

namespace {

constexpr auto patience = 30s;

std::string source(int n) { return R"({"n": )" + std::to_string(n) + "}"; }

// the numbers of source messages as they are in their queue
std::set<int64_t> numbers(const std::vector<Support::FetchedMessage> &messages)
{
    std::set<int64_t> found;
    for (const auto &message : messages) found.insert(Value::parse(message.body)["n"].numeric());
    return found;
}

// the numbers of the source messages that forwarded call instructions carry as their data
std::set<int64_t> forwarded(const std::vector<Support::FetchedMessage> &messages)
{
    std::set<int64_t> found;
    for (const auto &message : messages)
        found.insert(Value::parse(Value::parse(message.body)["data"].c_str())["n"].numeric());
    return found;
}

std::set<int64_t> range(int count)
{
    std::set<int64_t> found;
    for (int i = 0; i < count; ++i) found.insert(i);
    return found;
}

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
        ASSERT_TRUE(topology.publish(source(static_cast<int>(i)), VestrelTopology::sourceQueue));
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::mainQueue, count, patience)) << configuration.log();
    ASSERT_EQ(fennic.stop(), 0) << configuration.log() << fennic.errors();
    // every source was acknowledged: the forwarded instructions are all that is left of them
    ASSERT_EQ(topology.count(VestrelTopology::sourceQueue), 0u);

    broker.restart();
    EXPECT_EQ(topology.count(VestrelTopology::mainQueue), count);
}

TEST(PrivateBroker, StopDuringAMemoryAlarmEndsAndLeavesTheUnconfirmedToTheBroker)
{
    PrivateBroker broker;
    broker.use();
    constexpr int count = 5;
    // the stop may take a few seconds; without a bound it lasts as long as the alarm
    constexpr auto bound = 10s + 20s;
    VestrelTopology topology;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(topology.publish(source(i), VestrelTopology::sourceQueue));
    // a threshold of 0 raises the memory alarm at once: the broker reads nothing more from a connection that
    // publishes, so fennic's forwards, their confirms and the acknowledgements of their sources hang
    broker.control("set_vm_memory_high_watermark 0");
    FennicConfiguration configuration(topology, "http://127.0.0.1:9/hook");
    ChildProcess fennic(FENNIC_PROGRAM, configuration.arguments());
    ASSERT_TRUE(eventually([&] { return topology.count(VestrelTopology::sourceQueue) == 0; }, patience))
        << configuration.log() << fennic.errors();
    // the forwards are written: they wait in the blocked connection
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(fennic.signal(SIGTERM));
    auto start = std::chrono::steady_clock::now();
    auto status = fennic.wait(bound);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    broker.control("set_vm_memory_high_watermark 0.4");
    ASSERT_TRUE(status) << "the stop did not end\n" << configuration.log() << fennic.errors();
    EXPECT_EQ(*status, 0) << configuration.log() << fennic.errors();
    EXPECT_LT(took, bound);
    std::string log = configuration.log();
    EXPECT_NE(log.find("] Warning: Stop did not end within"), std::string::npos) << log;
    EXPECT_NE(log.find("deliveries are left unacknowledged"), std::string::npos) << log;
    EXPECT_EQ(log.find("RabbitMQ connection error"), std::string::npos) << log;
    EXPECT_EQ(log.find("RabbitMQ consumer error"), std::string::npos) << log;

    // nothing is lost: what was not confirmed is back in its queue for the next consumer, the rest was forwarded
    std::set<int64_t> back, sent;
    EXPECT_TRUE(eventually(
        [&] {
            for (auto n : numbers(topology.drain(VestrelTopology::sourceQueue))) back.insert(n);
            for (auto n : forwarded(topology.drain(VestrelTopology::mainQueue))) sent.insert(n);
            std::set<int64_t> all = back;
            all.insert(sent.begin(), sent.end());
            return all == range(count);
        },
        patience))
        << log;
    EXPECT_FALSE(back.empty()) << log;
}

// A message that takes fennic far longer to read, filter and wrap than the
// broker waits for a socket that takes nothing (a second here), with
// megabytes behind it: the broker keeps writing them meanwhile, and fennic's
// loop reads them on, so the connection stays and every one is forwarded.
// Before, the loop read the large one itself, the broker closed the
// connection, and fennic ended "connection lost" with all of them back in
// their queue, the large one first, to do the same again
TEST(PrivateBroker, ConnectionOutlivesReadsLongerThanTheBrokersSendTimeout)
{
    PrivateBroker broker("tcp_listen_options.send_timeout = 1000");
    broker.use();
    // the example filter's shape: seconds to read, filter and write, even in a release build
    constexpr size_t cards = 300000;
    // behind it, more than the sockets between the broker and fennic hold, so that the broker keeps writing
    constexpr int padding = 8;
    constexpr size_t paddingBytes = size_t(2) << 20;
    VestrelTopology topology;
    FennicConfiguration configuration(topology, "http://127.0.0.1:9/hook");
    configuration.set("filter", "/cards/*/number");
    ChildProcess fennic(FENNIC_PROGRAM, configuration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::sourceQueue, 1, patience))
        << configuration.log() << fennic.errors();
    std::string large = R"({"n": 0, "cards": [)";
    for (size_t i = 0; i < cards; ++i)
        large += std::string(i ? "," : "") + R"({"number": )" + std::to_string(4000000000000000 + i) + R"(, "v": 1})";
    large += "]}";
    std::vector<std::string> bodies{large};
    const std::string pad(paddingBytes, 'p');
    for (int i = 1; i <= padding; ++i)
        bodies.push_back(R"({"n": )" + std::to_string(i) + R"(, "padding": ")" + pad + "\"}");
    ASSERT_EQ(topology.publish(bodies, VestrelTopology::sourceQueue), bodies.size());

    // each forwarded once, with the numbers filtered out; the connection the broker would have closed stays
    std::set<int64_t> sent;
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto &message : topology.drain(VestrelTopology::mainQueue)) {
                const Value data = Value::parse(Value::parse(message.body)["data"].c_str());
                if (data["n"].numeric() == 0) {
                    EXPECT_EQ(data.json().find("number"), std::string::npos);
                }
                sent.insert(data["n"].numeric());
            }
            return sent.size() == bodies.size() || !fennic.running();
        },
        300s));
    EXPECT_EQ(sent, range(static_cast<int>(bodies.size())));
    EXPECT_TRUE(fennic.running()) << configuration.log() << fennic.errors();
    const std::string log = configuration.log();
    EXPECT_EQ(log.find("connection lost"), std::string::npos) << log;
    EXPECT_EQ(fennic.stop(), 0) << configuration.log() << fennic.errors();
    EXPECT_EQ(topology.count(VestrelTopology::sourceQueue), 0u);
}
