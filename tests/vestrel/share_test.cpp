// Two vestrel processes share a backlog left in overflow queues while one
// of them sits at its memory ceiling: the real broker in a private virtual
// host, a web hook on 127.0.0.2 that pins the held instance's calls.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rabbit/rest/client.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/eventually.h"
#include "support/fixtures/files.h"
#include "support/services/management.h"
#include "support/services/vestrel_configuration.h"
#include "support/services/vestrel_topology.h"
#include "support/services/webhook_peer.h"

using namespace std::chrono_literals;
using Support::ChildProcess;
using Support::eventually;
using Support::linesWith;
using Support::VestrelConfiguration;
using Support::VestrelTopology;
using Support::WebhookPeer;

namespace {

constexpr auto patience = 60s;

// the queue every running instance consumes, beside the main queue's subscription
const std::string instancesQueue = std::string(VestrelTopology::mainQueue) + " instances";

// a hook that holds the requests that come while it pins until it lets them go, and answers the others at once
struct PinningHook
{
    std::atomic<bool> pinning{true};
    std::atomic<bool> released{false};

    void serve(WebhookPeer &peer)
    {
        peer.answer([this](const Support::WebhookRequest &) {
            if (pinning)
                while (!released) std::this_thread::sleep_for(10ms);
            return Support::WebhookReply{};
        });
    }
};

// lets the pinned requests go when it ends: declared after the instances, so that no stop waits for them
struct Unpinned
{
    PinningHook &hook;
    ~Unpinned() { hook.released = true; }
};

// the "id" members of the form bodies the hook was sent
std::set<std::string> calledIds(const WebhookPeer &peer)
{
    std::set<std::string> ids;
    for (const auto &request : peer.requests()) {
        const size_t at = request.body.find("id=");
        if (at == std::string::npos) continue;
        const size_t end = request.body.find('&', at);
        ids.insert(request.body.substr(at + 3, end == std::string::npos ? end : end - at - 3));
    }
    return ids;
}

// a durable quorum queue of our name form with the host argument, declared through the management API
bool declareOverflowQueue(const VestrelTopology &topology, const std::string &name, const std::string &host)
{
    using Zorvane::Rabbit::Rest::Client;
    Support::Management management;
    const std::string path = "/api/queues/" + Client::segment(topology.vhost()) + "/" + Client::segment(name);
    const std::string body =
        R"({"durable": true, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host + "\"}}";
    return management.request("PUT", path, body).status == 201;
}

// the overflow queues still on the broker (the names asked for), by a passive declaration each
size_t queuesLeft(VestrelTopology &topology, const std::vector<std::string> &names)
{
    size_t left = 0;
    for (const std::string &name : names) {
        try {
            topology.count(name);
            ++left;
        } catch (const std::exception &) {
            // deleted once drained
        }
    }
    return left;
}

// the program with its configuration
struct Instance
{
    VestrelConfiguration &configuration;
    std::unique_ptr<ChildProcess> process = std::make_unique<ChildProcess>(VESTREL_PROGRAM, configuration.arguments());

    // a TERM ends it with status 0, whatever the case did to it
    ~Instance()
    {
        if (!process->running()) return;
        EXPECT_EQ(process->stop(), 0) << trace();
    }
    std::string trace() const { return configuration.log() + process->errors(); }
};

}

// An instance at its memory ceiling holds off its main subscription and its
// overflow queues' consumers. It still counts among the running instances
// (the broker lists its consumer of the instances' queue), it adopts nothing
// while held, and it gives back what it cannot consume to the other, which
// takes it up: every instruction is called. Before, the held instance was
// counted by nobody (the other took its share as if alone) and kept its
// queues for as long as its ceiling held. Then either the ceiling lifts and
// it consumes the main queue again, or a TERM ends it while held: both end
// cleanly.
TEST(Share, AnInstanceAtItsCeilingCountsAndGivesBackWhatItCannotConsume)
{
    constexpr int queues = 6, each = 10;
    // about a third of the ceiling each, as the ceiling counts a delivery's text
    constexpr size_t size = 100000;
    struct Case
    {
        const char *name;
        bool term;
    };
    for (const Case c : {Case{"the ceiling lifts", false}, Case{"a TERM while held", true}}) {
        SCOPED_TRACE(c.name);
        VestrelTopology topology;
        WebhookPeer peer;
        PinningHook hook;
        hook.serve(peer);
        std::vector<std::string> names;
        std::set<std::string> ids;
        for (int i = 0; i < queues; ++i) {
            const std::string host = "held" + std::to_string(i) + ".test";
            names.push_back(host + " [0000000" + std::to_string(i) + "]");
            ASSERT_TRUE(declareOverflowQueue(topology, names.back(), host));
            std::vector<std::string> bodies;
            for (int j = 0; j < each; ++j) {
                const std::string id = std::to_string(i) + "-" + std::to_string(j);
                ids.insert(id);
                std::string body = R"({"url": ")" + peer.url("/held") + R"(", "data": {"id": ")" + id +
                                   R"(", "text": ")" + std::string(size, 'x') + "\"}}";
                bodies.push_back(std::move(body));
            }
            ASSERT_EQ(topology.publish(bodies, names.back()), bodies.size());
        }
        VestrelConfiguration heldConfiguration{topology}, otherConfiguration{topology};
        for (auto *configuration : {&heldConfiguration, &otherConfiguration})
            configuration->set("adoption-interval", "1");
        heldConfiguration.set("instruction-memory", "1");
        // its pinned calls never time out: it stays at its ceiling until they are let go
        heldConfiguration.set("timeout", "300");

        // alone, it adopts every queue and fills its ceiling with calls the hook pins
        auto held = std::make_unique<Instance>(heldConfiguration);
        ASSERT_TRUE(
            eventually([&] { return linesWith(heldConfiguration.log(), "Instructions held reach") > 0; }, patience))
            << held->trace();
        // what it holds is all at the hook before the other comes: the other's calls are answered
        ASSERT_TRUE(eventually(
            [&] {
                size_t before = peer.count();
                std::this_thread::sleep_for(2s);
                return peer.count() == before && before > 0;
            },
            patience));
        hook.pinning = false;
        // a queue moves once the calls it handed out are settled: those of the pinned calls stay until then
        std::set<std::string> movable = ids;
        for (const std::string &id : calledIds(peer))
            std::erase_if(movable, [&](const std::string &other) {
                return other.substr(0, other.find('-')) == id.substr(0, id.find('-'));
            });
        // the broker's own view: its subscription of the main queue is cancelled, its presence is not
        EXPECT_TRUE(eventually([&] { return topology.consumers(VestrelTopology::mainQueue) == 0; }, patience));
        EXPECT_EQ(topology.consumers(instancesQueue), 1u);

        auto other = std::make_unique<Instance>(otherConfiguration);
        Unpinned unpinned{hook};
        ASSERT_TRUE(topology.waitForConsumers(instancesQueue, 2, patience)) << other->trace();
        // counted, it gives back what it cannot consume, and the other shares them with it
        EXPECT_TRUE(eventually(
            [&] {
                return linesWith(heldConfiguration.log(),
                                 "Overflow queues given back to the other instances at the memory ceiling") > 0;
            },
            patience))
            << held->trace();
        EXPECT_TRUE(eventually(
            [&] { return linesWith(otherConfiguration.log(), "Overflow queues left to the other instances") > 0; },
            patience))
            << other->trace();
        // and takes them up while the held one still holds
        EXPECT_TRUE(eventually(
            [&] {
                std::set<std::string> called = calledIds(peer);
                return std::includes(called.begin(), called.end(), movable.begin(), movable.end());
            },
            patience))
            << calledIds(peer).size() << " of " << ids.size() << ", " << movable.size() << " movable\n"
            << held->trace() << other->trace();
        EXPECT_EQ(topology.consumers(instancesQueue), 2u);
        EXPECT_EQ(topology.consumers(VestrelTopology::mainQueue), 1u);

        if (c.term) {
            ASSERT_TRUE(held->process->signal(SIGTERM));
        }
        hook.released = true;
        if (c.term) {
            EXPECT_EQ(held->process->wait(patience), 0) << held->trace();
        } else {
            // room again: it consumes the main queue once more, and counts as before
            EXPECT_TRUE(topology.waitForConsumers(VestrelTopology::mainQueue, 2, patience)) << held->trace();
            EXPECT_EQ(topology.consumers(instancesQueue), 2u);
        }
        EXPECT_TRUE(eventually([&] { return calledIds(peer) == ids; }, 2 * patience))
            << calledIds(peer).size() << " of " << ids.size() << "\n"
            << held->trace() << other->trace();
        EXPECT_TRUE(topology.waitForCount(VestrelTopology::successKey, queues * each, patience))
            << "every result published";
        EXPECT_TRUE(eventually([&] { return queuesLeft(topology, names) == 0; }, 2 * patience))
            << queuesLeft(topology, names) << " overflow queues left\n"
            << held->trace() << other->trace();
        const std::string log = heldConfiguration.log() + otherConfiguration.log();
        EXPECT_EQ(log.find("Presence queue"), std::string::npos) << log;
    }
}
