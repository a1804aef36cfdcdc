// The vestrel program against a broker of the test's own, which the test
// restarts or starts with a channel limit; the shared broker is not touched.
#include "support/services/private_broker.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/eventually.h"
#include "support/services/vestrel_configuration.h"
#include "support/services/vestrel_topology.h"
#include "support/services/webhook_peer.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::eventually;
using Support::PrivateBroker;
using Support::VestrelConfiguration;
using Support::VestrelTopology;
using Support::WebhookPeer;
using Zorvane::JSON::Value;

namespace {

constexpr auto patience = 30s;

std::string instruction(const std::string &url, const std::string &id)
{
    return R"({"url": ")" + url + R"(", "data": {"id": ")" + id + R"("}})";
}

std::set<std::string> ids(const std::vector<Support::FetchedMessage> &messages)
{
    std::set<std::string> found;
    for (const auto &message : messages) found.insert(Value::parse(message.body)["data"]["id"].c_str());
    return found;
}

std::set<std::string> range(int count)
{
    std::set<std::string> found;
    for (int i = 0; i < count; ++i) found.insert(std::to_string(i));
    return found;
}

}

TEST(PrivateBroker, ResultsAndDelayedCopiesSurviveABrokerRestart)
{
    PrivateBroker broker;
    broker.use();
    constexpr int count = 5;
    // the copies wait in the retry queue for longer than the test runs
    VestrelTopology topology(VestrelTopology::Settings{std::chrono::milliseconds(600000), ""});
    WebhookPeer peer;
    VestrelConfiguration configuration(topology);
    configuration.set("use-overflow-queues", "false");
    ChildProcess vestrel(VESTREL_PROGRAM, configuration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience))
        << configuration.log() << vestrel.errors();
    for (int i = 0; i < count; ++i) ASSERT_TRUE(topology.publish(instruction(peer.url("/ok"), std::to_string(i))));
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::successKey, count, patience)) << configuration.log();
    // a failed call leaves a result and a delayed copy
    peer.answer(500);
    ASSERT_TRUE(topology.publish(instruction(peer.url("/fail"), "failed")));
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::failureKey, 1, patience)) << configuration.log();
    ASSERT_TRUE(topology.waitForCount(VestrelTopology::retryQueue, 1, patience)) << configuration.log();
    ASSERT_EQ(vestrel.stop(), 0) << configuration.log() << vestrel.errors();
    // every source was acknowledged: the results are all that is left of them
    ASSERT_EQ(topology.count(VestrelTopology::mainQueue), 0u);

    broker.restart();
    EXPECT_EQ(ids(topology.drain(VestrelTopology::successKey)), range(count));
    EXPECT_EQ(ids(topology.drain(VestrelTopology::failureKey)), std::set<std::string>{"failed"});
    EXPECT_EQ(ids(topology.drain(VestrelTopology::retryQueue)), std::set<std::string>{"failed"});
}

TEST(PrivateBroker, InstructionThatCannotBeParkedIsRequeued)
{
    // room for the consumer's and the publisher's channel only: no overflow queue can open one
    PrivateBroker broker("channel_max = 2");
    broker.use();
    constexpr int count = 4;
    VestrelTopology topology;
    WebhookPeer peer;
    // one call at a time, each a while: the third instruction finds the host busy
    peer.answer(200, 1s);
    VestrelConfiguration configuration(topology);
    configuration.set("max-simultaneous", "1");
    ChildProcess vestrel(VESTREL_PROGRAM, configuration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience))
        << configuration.log() << vestrel.errors();
    for (int i = 0; i < count; ++i) ASSERT_TRUE(topology.publish(instruction(peer.url("/busy"), std::to_string(i))));

    // none is lost: those that could not be parked come back and are performed
    std::set<std::string> succeeded;
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto &id : ids(topology.drain(VestrelTopology::successKey))) succeeded.insert(id);
            return succeeded == range(count);
        },
        90s))
        << configuration.log();
    std::string log = configuration.log();
    EXPECT_NE(log.find("Unable to park call to: " + peer.url("/busy")), std::string::npos) << log;
    EXPECT_NE(log.find("its delivery is requeued"), std::string::npos) << log;
    EXPECT_EQ(log.find("Invalid JSON input"), std::string::npos) << log;
    EXPECT_EQ(vestrel.stop(), 0) << configuration.log() << vestrel.errors();
}

TEST(PrivateBroker, StopDuringAMemoryAlarmEndsAndLeavesTheUnconfirmedToTheBroker)
{
    PrivateBroker broker;
    broker.use();
    constexpr int count = 5;
    // the stop may take the call time limit and a few seconds; without a bound it lasts as long as the alarm
    constexpr int timeout = 5;
    constexpr auto bound = std::chrono::seconds(timeout + 5) + 20s;
    VestrelTopology topology;
    WebhookPeer peer;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(topology.publish(instruction(peer.url("/hook"), std::to_string(i))));
    // a threshold of 0 raises the memory alarm at once: the broker reads nothing more from a connection that
    // publishes, so the results of the calls find vestrel's connection blocked
    broker.control("set_vm_memory_high_watermark 0");
    VestrelConfiguration configuration(topology);
    configuration.set("use-overflow-queues", "false");
    configuration.set("timeout", std::to_string(timeout));
    ChildProcess vestrel(VESTREL_PROGRAM, configuration.arguments());
    ASSERT_TRUE(peer.waitFor(count, patience)) << configuration.log() << vestrel.errors();
    // the answers are in: their results wait in the blocked connection
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(vestrel.signal(SIGTERM));
    auto start = std::chrono::steady_clock::now();
    auto status = vestrel.wait(bound);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    broker.control("set_vm_memory_high_watermark 0.4");
    ASSERT_TRUE(status) << "the stop did not end\n" << configuration.log() << vestrel.errors();
    EXPECT_EQ(*status, 0) << configuration.log() << vestrel.errors();
    EXPECT_LT(took, bound);
    std::string log = configuration.log();
    EXPECT_NE(log.find("deliveries are left unacknowledged"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Critical]"), std::string::npos) << log;

    // nothing is lost: what was not confirmed is back in its queue for the next consumer, the rest has its result
    std::set<std::string> back, answered;
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto &id : ids(topology.drain(VestrelTopology::mainQueue))) back.insert(id);
            for (const auto &id : ids(topology.drain(VestrelTopology::successKey))) answered.insert(id);
            std::set<std::string> all = back;
            all.insert(answered.begin(), answered.end());
            return all == range(count);
        },
        patience))
        << log;
    EXPECT_FALSE(back.empty()) << log;
    EXPECT_EQ(topology.count(VestrelTopology::failureKey), 0u);
}

TEST(PrivateBroker, ConnectionOutlivesReadsLongerThanTheBrokersSendTimeout)
{
    // the broker closes a connection whose socket takes nothing for a second
    PrivateBroker broker("tcp_listen_options.send_timeout = 1000");
    broker.use();
    // near a million values, the most the reader takes (with room for the result): seconds to read, to
    // write and to free, even in a release build
    constexpr size_t values = 999900;
    constexpr size_t large = 4;
    // behind them, more than the sockets between the broker and vestrel hold, so that the broker keeps writing
    constexpr size_t padding = 8;
    constexpr size_t paddingBytes = size_t(2) << 20;
    VestrelTopology topology;
    WebhookPeer peer;
    VestrelConfiguration configuration(topology);
    configuration.set("use-overflow-queues", "false");
    ChildProcess vestrel(VESTREL_PROGRAM, configuration.arguments());
    ASSERT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 1, patience))
        << configuration.log() << vestrel.errors();
    std::string zeros = "0";
    zeros.reserve(2 * values);
    for (size_t i = 1; i < values; ++i) zeros += ",0";
    std::vector<std::string> bodies;
    for (size_t i = 0; i < large; ++i)
        bodies.push_back(R"({"url": ")" + peer.url("/large") + R"(", "data": {"id": ")" + std::to_string(i) +
                         R"("}, "values": [)" + zeros + "]}");
    const std::string pad(paddingBytes, 'p');
    for (size_t i = large; i < large + padding; ++i)
        bodies.push_back(R"({"url": ")" + peer.url("/padded") + R"(", "data": {"id": ")" + std::to_string(i) +
                         R"("}, "padding": ")" + pad + "\"}");
    ASSERT_EQ(topology.publish(bodies), bodies.size());

    // each called once and its result published; the connection the broker would have closed stays
    const std::string idMember = R"("id": ")";
    std::set<std::string> succeeded;
    EXPECT_TRUE(eventually(
        [&] {
            // the id is found in the text: reading a million values here would only slow the test down
            for (const auto &message : topology.drain(VestrelTopology::successKey)) {
                const size_t at = message.body.find(idMember);
                if (at != std::string::npos)
                    succeeded.insert(message.body.substr(
                        at + idMember.size(), message.body.find('"', at + idMember.size()) - at - idMember.size()));
            }
            return succeeded.size() == bodies.size() || !vestrel.running();
        },
        300s));
    EXPECT_EQ(succeeded, range(static_cast<int>(bodies.size())));
    EXPECT_TRUE(vestrel.running()) << configuration.log() << vestrel.errors();
    EXPECT_EQ(peer.count(), bodies.size());
    const std::string log = configuration.log();
    EXPECT_EQ(log.find("connection lost"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Critical]"), std::string::npos) << log;
    EXPECT_EQ(vestrel.stop(60s), 0) << configuration.log() << vestrel.errors();
    EXPECT_EQ(topology.count(VestrelTopology::mainQueue), 0u);
}
