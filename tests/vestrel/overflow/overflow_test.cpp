#include "vestrel/overflow/overflow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../captured_log.h"
#include "../recording_parent.h"
#include "json/value.h"
#include "logging/stream.h"
#include "rabbit/rest/client.h"
#include "resolver/jobs/resolver.h"
#include "support/fixtures/free_port.h"
#include "support/rigs/broker_session.h"
#include "support/services/management.h"
#include "support/services/private_broker.h"
#include "support/services/vestrel_topology.h"
#include "support/services/webhook_peer.h"
#include "vestrel/global_log.h"
#include "vestrel/overflow/queue.h"

using Zorvane::JSON::Value;

namespace {

// a host name no other test run uses
std::string uniqueHost(const char *prefix) { return std::string(prefix) + std::to_string(getpid()) + ".test"; }

// the application as the manager sees it: holds what it receives until told to let go
struct Application : Overflow::Parent
{
    bool hold = true;
    // runs in onUnused, for a parent that destroys the manager there
    std::function<void()> whenUnused;
    // runs in onReceived, before the instruction is let go
    std::function<void()> whenReceived;
    std::vector<std::shared_ptr<Instruction>> held;
    // the "id" of each instruction received, in order
    std::vector<std::string> received;
    int unused = 0;

    void onReceived(Overflow *, const std::shared_ptr<Instruction> &instruction) override
    {
        received.push_back(instruction->message()["id"].c_str());
        if (hold) held.push_back(instruction);
        if (whenReceived) whenReceived();
    }
    void onProcessed(Overflow *, const std::shared_ptr<const PublishedText> &, bool,
                     const std::shared_ptr<Instruction::Settlement> &) override
    {}
    void onUnused(Overflow *) override
    {
        ++unused;
        if (whenUnused) whenUnused();
    }
    void onRequeued(Overflow *, std::function<void()> reject) override { reject(); }

    // lets every held instruction go: their deliveries are acknowledged
    void release()
    {
        hold = false;
        held.clear();
    }
};

struct OverflowRig
{
    BrokerSession session;
    InstructionReader reader{"/nonexistent"};
    // the source deliveries on the main queue: acknowledged or requeued
    RecordingParent main;
    Application application;
    std::unique_ptr<Overflow> overflow =
        std::make_unique<Overflow>(session.rig.loop(), &application, &session.connection, reader);

    // queue objects refer to the manager until the instructions they handed out are gone
    ~OverflowRig()
    {
        application.release();
        if (overflow) run([&] { return overflow->count() == 0; }, 5);
    }

    std::shared_ptr<Instruction> instruction(const std::string &host, uint64_t tag)
    {
        std::string text = R"({"url": "http://)" + host + R"(/hook", "id": ")" + std::to_string(tag) + R"("})";
        return std::make_shared<Instruction>(&main, Value::parse(text), tag, reader.keys());
    }

    bool run(const std::function<bool()> &done, double seconds = 20.) { return session.rig.runUntil(done, seconds); }

    size_t events(const std::string &prefix) const
    {
        return std::count_if(main.events.begin(), main.events.end(),
                             [&](const std::string &event) { return event.rfind(prefix, 0) == 0; });
    }
};

// whether the queue is gone, or goes within some seconds: the broker applies a deletion on its own time
bool gone(OverflowRig &rig, const std::string &queue)
{
    for (int wait = 0; wait < 50 && rig.session.consumers(queue) != -1; ++wait) rig.session.rig.runFor(0.1);
    return rig.session.consumers(queue) == -1;
}

// the management API's description of a queue of the default virtual host
std::string describe(const std::string &name)
{
    Support::Management management;
    return management.request("GET", "/api/queues/%2F/" + Zorvane::Rabbit::Rest::Client::segment(name)).body;
}

}

TEST(OverflowQueue, PrefetchIsAtLeastOneAndFitsSixteenBits)
{
    EXPECT_EQ(Queue::prefetchCount(0), 1);
    EXPECT_EQ(Queue::prefetchCount(1), 1);
    EXPECT_EQ(Queue::prefetchCount(15), 15);
    EXPECT_EQ(Queue::prefetchCount(65535), 65535);
    EXPECT_EQ(Queue::prefetchCount(65536), 65535);
    EXPECT_EQ(Queue::prefetchCount(UINT64_MAX), 65535);
}

// A copy parked just before the last delivery is settled is on its way
// when the settlement counts the queue, and may not be counted yet: the
// queue goes on with its consumer instead of being left as drained to a
// second queue of the host, which would double the host's prefetch. Each
// copy is diverted as the one before it comes back
TEST(OverflowQueue, ACopyOnItsWayKeepsTheHostToOneQueue)
{
    OverflowRig rig;
    rig.application.hold = false;
    const std::string host = uniqueHost("onitsway");
    constexpr uint64_t count = 100;
    uint64_t tag = 1;
    uint64_t most = 0;
    rig.application.whenReceived = [&] {
        if (tag < count) rig.overflow->divert(rig.instruction(host, ++tag), 2);
        most = std::max(most, rig.overflow->count());
    };
    rig.overflow->divert(rig.instruction(host, tag), 2);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == count; }, 120))
        << rig.application.received.size() << " of " << count;
    EXPECT_EQ(most, 1u) << "a second queue was made for the host";
    EXPECT_EQ(rig.events("requeued "), 0u);
    // drained once the last copy is settled: deleted
    EXPECT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30));
}

TEST(OverflowQueue, ParksConsumesBackAndDeletesTheDrainedQueue)
{
    OverflowRig rig;
    std::string host = uniqueHost("drained");
    // diverted before the declaration is confirmed: parked in order once it is
    for (uint64_t tag = 1; tag <= 3; ++tag) rig.overflow->divert(rig.instruction(host, tag), 2);
    Queue *queue = rig.overflow->find(host.c_str());
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(rig.overflow->size(), 1u);
    EXPECT_EQ(rig.overflow->count(), 1u);
    EXPECT_EQ(rig.overflow->counters().waiting, 3u);
    // the sources are settled only once the broker confirmed their copies
    EXPECT_TRUE(rig.main.events.empty());

    // the copies come back on their own channel, and may do so before the
    // broker's confirms of them reach the publisher: both are waited for
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 3 && rig.events("destructed ") == 3; }))
        << rig.application.received.size() << " received, " << rig.events("destructed ") << " destructed";
    EXPECT_EQ(rig.events("requeued "), 0u);
    EXPECT_EQ(rig.application.received, (std::vector<std::string>{"1", "2", "3"}));
    std::string name = queue->name();
    // "<host> [xxxxxxxx]": the host, a blank and 8 hexadecimal digits in brackets
    ASSERT_EQ(name.size(), host.size() + 11) << name;
    EXPECT_EQ(name.substr(0, host.size() + 2), host + " [") << name;
    EXPECT_EQ(name.back(), ']') << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", host.size() + 2), name.size() - 1) << name;
    EXPECT_EQ(rig.overflow->published(), 3u);
    EXPECT_EQ(rig.overflow->consumed(), 3u);
    EXPECT_EQ(rig.overflow->acked(), 0u);
    EXPECT_EQ(rig.overflow->counters().active, 3u);
    EXPECT_EQ(rig.overflow->counters().waiting, 0u);

    std::string description = describe(name);
    EXPECT_NE(description.find(R"("type":"quorum")"), std::string::npos) << description;
    EXPECT_NE(description.find(R"("durable":true)"), std::string::npos) << description;
    EXPECT_NE(description.find(R"("vestrel-hostname":")" + host + "\""), std::string::npos) << description;

    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
    EXPECT_EQ(rig.overflow->count(), 0u);
    EXPECT_EQ(rig.overflow->size(), 0u);
    EXPECT_EQ(rig.overflow->acked(), 3u);
    EXPECT_EQ(rig.session.consumers(name), -1) << "the drained queue is deleted";

    // the next instruction for the host makes a queue of a new name
    rig.overflow->divert(rig.instruction(host, 4), 2);
    ASSERT_NE(rig.overflow->find(host.c_str()), nullptr);
    EXPECT_NE(rig.overflow->find(host.c_str())->name(), name);
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 2; }));
}

TEST(OverflowQueue, HostsCompareWithoutCase)
{
    OverflowRig rig;
    std::string host = uniqueHost("casing");
    std::string upper = host;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    Queue &first = rig.overflow->divert(rig.instruction(host, 1), 1);
    Queue &second = rig.overflow->divert(rig.instruction(upper, 2), 1);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(rig.overflow->size(), 1u);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1; }));
    EXPECT_EQ(rig.overflow->messages(upper.c_str()), 1u);
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
}

TEST(OverflowQueue, StopLeavesTheMessagesAndARestartAdoptsThem)
{
    std::string host = uniqueHost("stopped");
    std::string name;
    {
        OverflowRig rig;
        for (uint64_t tag = 1; tag <= 5; ++tag) rig.overflow->divert(rig.instruction(host, tag), 1);
        ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1 && rig.events("destructed ") == 5; }));
        name = rig.overflow->find(host.c_str())->name();

        EXPECT_FALSE(rig.overflow->stop());
        // an instruction in flight keeps the queue object
        rig.session.rig.runFor(0.3);
        EXPECT_EQ(rig.overflow->count(), 1u);
        EXPECT_EQ(rig.application.unused, 0);
        rig.application.release();
        ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
        EXPECT_EQ(rig.application.received.size(), 1u);
        EXPECT_EQ(rig.overflow->acked(), 1u);
        // the broker applies the last acknowledgement on its own time
        EXPECT_TRUE(rig.run([&] { return rig.session.ready(name) == 4; }, 5)) << rig.session.ready(name);
    }
    OverflowRig rig;
    CapturedLog log;
    // the broker lets go of the first run's consumer on its own time; a
    // queue it still counts a consumer on is left alone
    for (int wait = 0; wait < 300 && rig.session.consumers(name) != 0; ++wait) rig.session.rig.runFor(0.1);
    ASSERT_EQ(rig.session.consumers(name), 0);
    std::string listing = R"([{"name": ")" + name +
                          R"(", "consumers": 0, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host +
                          R"("}}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
    EXPECT_EQ(rig.overflow->count(), 1u);
    // the host's queue once it is sure to be this one's: with its first delivery
    EXPECT_EQ(rig.overflow->find(host.c_str()), nullptr);
    ASSERT_TRUE(rig.run([&] { return !rig.application.received.empty(); }));
    ASSERT_NE(rig.overflow->find(host.c_str()), nullptr);
    EXPECT_NE(log.lines().find("Overflow queue " + name + " adopted with 4 messages"), std::string::npos)
        << log.lines();
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
    EXPECT_EQ(rig.application.received, (std::vector<std::string>{"2", "3", "4", "5"}));
    EXPECT_EQ(rig.overflow->acked(), 4u);
    EXPECT_EQ(rig.session.consumers(name), -1) << "the adopted queue is deleted once drained";
}

TEST(OverflowQueue, ListedQueuesInUseOrWithoutHostAreLeftAlone)
{
    struct Case
    {
        const char *element;
        bool adopted;
        // listed beside the queue's claim: an instance runs it
        bool claimed = true;
    };
    // names that no queue has: an adopted one fails its passive declaration and ends
    const Case cases[] = {
        {R"({"name": "q", "consumers": 1, "arguments": {"vestrel-hostname": "h.test"}})", false},
        {R"({"name": "q", "consumers": true, "arguments": {"vestrel-hostname": "h.test"}})", false},
        {R"({"name": "q", "consumers": "2", "arguments": {"vestrel-hostname": "h.test"}})", false},
        {R"({"name": "q", "consumers": 0, "arguments": {"x-queue-type": "quorum"}})", false},
        {R"({"name": "q", "consumers": 0, "arguments": {"vestrel-hostname": null}})", false},
        {R"({"name": "q", "consumers": 0})", false},
        {R"({"consumers": 0, "arguments": {"vestrel-hostname": "h.test"}})", false},
        {R"({"name": "q", "consumers": 0, "arguments": {"vestrel-hostname": "h.test"}})", true},
        {R"({"name": "q", "consumers": false, "arguments": {"vestrel-hostname": "h.test"}})", true},
        {R"({"name": "q", "consumers": null, "arguments": {"vestrel-hostname": "h.test"}})", true},
        {R"({"name": "q", "arguments": {"vestrel-hostname": "h.test"}})", true},
        // counted consumed, but no instance holds the claim
        {R"({"name": "q", "consumers": 1, "arguments": {"vestrel-hostname": "h.test"}})", true, false},
    };
    OverflowRig rig;
    CapturedLog log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.element);
        std::string element = c.element;
        size_t at = element.find(R"("q")");
        std::string name = Support::uniqueName("missing-overflow");
        if (at != std::string::npos) element.replace(at, 3, "\"" + name + "\"");
        if (c.claimed) element += R"(, {"name": ")" + QueueName::claim(name) + R"("})";
        rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse("[" + element + "]")));
        EXPECT_EQ(rig.overflow->count(), c.adopted ? 1u : 0u);
        // a queue that does not exist fails its channel, and the object ends
        ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }));
    }
    // gone since it was listed (drained and deleted by the instance that consumed it): no Warning
    EXPECT_NE(log.lines().find(" is not adopted: NOT_FOUND"), std::string::npos) << log.lines();
    EXPECT_EQ(log.lines().find("[Warning]"), std::string::npos) << log.lines();
    // a listing that is no array adopts nothing
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(R"({"name": "q"})")));
    EXPECT_EQ(rig.overflow->count(), 0u);
}

TEST(OverflowQueue, AQueueAnotherInstanceHoldsIsLeftToItWithoutAWarning)
{
    OverflowRig rig;
    std::string host = uniqueHost("claimed");
    // claimed as it is made, before it is consumed
    rig.overflow->divert(rig.instruction(host, 1), 1);
    std::string name = rig.overflow->find(host.c_str())->name();
    std::string listing =
        R"([{"name": ")" + name + R"(", "consumers": 0, "arguments": {"vestrel-hostname": ")" + host + R"("}}])";

    // a second instance (another connection) sees it listed without consumers
    // while the first one makes or consumes it: the claim decides, at once
    for (bool consumed : {false, true}) {
        SCOPED_TRACE(consumed);
        if (consumed) {
            ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1; }));
        } else {
            // declared, so claimed before: the claim goes out first on the queue's channel
            ASSERT_TRUE(rig.run([&] { return rig.overflow->counters().waiting == 0; }));
        }
        OverflowRig other;
        CapturedLog log;
        other.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
        EXPECT_EQ(other.overflow->count(), 1u);
        ASSERT_TRUE(other.run([&] { return other.application.unused == 1; }, 10));
        EXPECT_TRUE(other.application.received.empty());
        EXPECT_NE(log.lines().find("Overflow queue " + name + " is not adopted: RESOURCE_LOCKED"), std::string::npos)
            << log.lines();
        EXPECT_EQ(log.lines().find("[Warning]"), std::string::npos) << log.lines();
    }
    EXPECT_EQ(rig.session.consumers(QueueName::claim(name)), 0) << "the claim is an empty queue of the first";

    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
    EXPECT_EQ(rig.session.consumers(name), -1);
    EXPECT_TRUE(gone(rig, QueueName::claim(name))) << "the claim goes with the queue";
}

TEST(OverflowQueue, AQueueWithAForeignConsumerIsLeftToItWithAWarning)
{
    OverflowRig rig;
    std::string host = uniqueHost("foreign");
    std::string name = rig.session.queue("foreign");
    rig.session.publish(name, R"({"url": "http://)" + host + R"(/", "id": "1"})");
    // a consumer that is no vestrel's holds no claim, and stays
    AMQP::TcpChannel foreign(&rig.session.connection);
    foreign.setQos(1);
    bool holding = false;
    foreign.consume(name).onReceived([&](const AMQP::Message &, uint64_t, bool) { holding = true; });
    ASSERT_TRUE(rig.run([&] { return holding; }));

    // listed without consumers (a stale listing): the broker's count decides,
    // once it has stayed through every repeated check
    CapturedLog log;
    std::string listing =
        R"([{"name": ")" + name + R"(", "consumers": 0, "arguments": {"vestrel-hostname": ")" + host + R"("}}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }, 60));
    EXPECT_TRUE(rig.application.received.empty());
    EXPECT_NE(log.lines().find("Overflow queue " + name + " has another consumer; it is left to it with 0 messages"),
              std::string::npos)
        << log.lines();
    EXPECT_TRUE(gone(rig, QueueName::claim(name))) << "the claim is given back";
    foreign.close();
}

TEST(OverflowQueue, AConsumerThatGoesAwayLeavesNoQueueStranded)
{
    OverflowRig rig;
    std::string host = uniqueHost("vanishing");
    std::string name = rig.session.queue("vanishing");
    for (const char *id : {"1", "2"})
        rig.session.publish(name, R"({"url": "http://)" + host + R"(/", "id": ")" + id + "\"}");
    // another consumer holds one delivery, as the broker still counts a
    // consumer for a moment after it was cancelled
    AMQP::TcpChannel foreign(&rig.session.connection);
    foreign.setQos(1);
    bool holding = false;
    foreign.consume(name).onReceived([&](const AMQP::Message &, uint64_t, bool) { holding = true; });
    ASSERT_TRUE(rig.run([&] { return holding; }));

    std::string listing =
        R"([{"name": ")" + name + R"(", "consumers": 0, "arguments": {"vestrel-hostname": ")" + host + R"("}}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
    // the adopted queue consumes what waits beside the other consumer
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1 || rig.application.unused == 1; }));
    ASSERT_EQ(rig.application.received, std::vector<std::string>{"2"});
    // the consumer goes, and its delivery returns to the queue
    foreign.close();

    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }, 60));
    std::vector<std::string> received = rig.application.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rig.overflow->acked(), 2u);
    EXPECT_EQ(rig.session.consumers(name), -1) << "the drained queue is deleted";
}

namespace {

// A consumer on another connection that holds one delivery and then reads
// nothing more, its loop no longer run: the broker counts it as a quorum
// queue counts one whose node is down, and it holds no claim.
struct StalledConsumer
{
    std::unique_ptr<BrokerSession> session = std::make_unique<BrokerSession>();
    std::unique_ptr<AMQP::TcpChannel> channel = std::make_unique<AMQP::TcpChannel>(&session->connection);
    bool holding = false;

    explicit StalledConsumer(const std::string &queue)
    {
        channel->setQos(1);
        channel->consume(queue).onReceived([this](const AMQP::Message &, uint64_t, bool) { holding = true; });
    }
    // true once it holds its delivery
    bool hold()
    {
        return session->rig.runUntil([&] { return holding; }, 20);
    }
    // its connection ends: the broker gives its delivery back
    void end()
    {
        channel.reset();
        session.reset();
    }
};

}

TEST(OverflowQueue, TheClaimantConsumesAQueueWhoseOtherConsumerStalls)
{
    OverflowRig rig;
    CapturedLog log;
    std::string host = uniqueHost("stalled");
    std::string name = rig.session.queue("stalled");
    const std::vector<std::string> ids{"1", "2", "3", "4", "5", "6"};
    for (const std::string &id : ids)
        rig.session.publish(name, R"({"url": "http://)" + host + R"(/", "id": ")" + id + "\"}");
    StalledConsumer stalled(name);
    ASSERT_TRUE(stalled.hold());

    std::string listing =
        R"([{"name": ")" + name + R"(", "consumers": 0, "arguments": {"vestrel-hostname": ")" + host + R"("}}])";
    // a prefetch of 6: all that waits is handed out, and held
    rig.overflow->perhost(4);
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
    // the claim decides: what waits is consumed while the broker counts the other consumer
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 5 || rig.application.unused == 1; }, 60))
        << log.lines();
    ASSERT_EQ(rig.application.received.size(), 5u) << log.lines();
    EXPECT_EQ(rig.session.consumers(name), 2);
    EXPECT_NE(log.lines().find("Overflow queue " + name + " adopted with 5 messages"), std::string::npos)
        << log.lines();

    // the stalled connection ends: its delivery comes back, to the claimant
    stalled.end();
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }, 60)) << log.lines();
    std::vector<std::string> received = rig.application.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, ids);
    EXPECT_EQ(rig.overflow->acked(), ids.size());
    EXPECT_EQ(rig.session.consumers(name), -1) << "the drained queue is deleted";
    EXPECT_EQ(log.lines().find("has another consumer"), std::string::npos) << log.lines();
}

TEST(OverflowQueue, QueueDeletedByHandLosesNothingInFlight)
{
    OverflowRig rig;
    CapturedLog log;
    std::string host = uniqueHost("deleted");
    for (uint64_t tag = 1; tag <= 3; ++tag) rig.overflow->divert(rig.instruction(host, tag), 1);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1 && rig.events("destructed ") == 3; }));
    std::string name = rig.overflow->find(host.c_str())->name();

    // deleted behind the service's back, and instructions diverted before it heard of it
    Support::Management management;
    ASSERT_EQ(management.request("DELETE", "/api/queues/%2F/" + Zorvane::Rabbit::Rest::Client::segment(name)).status,
              204);
    for (uint64_t tag = 4; tag <= 6; ++tag) rig.overflow->divert(rig.instruction(host, tag), 1);
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0 && rig.events("") == 6; }));

    // the broker returned the copies it could not route: their own sources go back to the main queue, and
    // nothing else does; each source is settled once
    for (uint64_t tag = 1; tag <= 6; ++tag) {
        SCOPED_TRACE(tag);
        bool returned = tag >= 4;
        EXPECT_EQ(std::count(rig.main.events.begin(), rig.main.events.end(), "requeued " + std::to_string(tag)),
                  returned ? 1 : 0);
        EXPECT_EQ(std::count(rig.main.events.begin(), rig.main.events.end(), "destructed " + std::to_string(tag)),
                  returned ? 0 : 1);
    }
    EXPECT_EQ(rig.application.received, std::vector<std::string>{"1"});
    std::string lines = log.lines();
    EXPECT_NE(lines.find("did not take an instruction; its delivery is requeued"), std::string::npos) << lines;

    // the next instruction for the host goes to a new queue
    rig.overflow->divert(rig.instruction(host, 7), 1);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 2 && rig.overflow->count() == 0; }));
    EXPECT_EQ(rig.application.received.back(), "7");
}

TEST(OverflowQueue, AFailedListingIsLoggedAndAskedForAgain)
{
    OverflowRig rig;
    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    uint16_t port = Support::freePort();
    rig.overflow->load(std::make_unique<Zorvane::Rabbit::Rest::Client>(rig.session.rig.loop(), resolver,
                                                                       Zorvane::Dns::Hostname("127.0.0.1", false), port,
                                                                       "guest", "guest", false),
                       "/");
    auto failures = [&] {
        std::string lines = log.lines();
        size_t count = 0;
        for (size_t at = lines.find("Error loading queues: "); at != std::string::npos;
             at = lines.find("Error loading queues: ", at + 1))
            ++count;
        return count;
    };
    // the first retry comes after a second, the next after two
    ASSERT_TRUE(rig.run([&] { return failures() >= 2; }, 10));
    EXPECT_TRUE(rig.overflow->stop());
    size_t seen = failures();
    rig.session.rig.runFor(2.5);
    EXPECT_EQ(failures(), seen) << "no listing is asked for once the stop began";
    rig.overflow.reset();
}

TEST(OverflowQueue, ManagerDestroyedWhenItsLastQueueIsGone)
{
    OverflowRig rig;
    rig.application.hold = false;
    rig.application.whenUnused = [&] { rig.overflow.reset(); };
    std::string host = uniqueHost("destroyed");
    rig.overflow->divert(rig.instruction(host, 1), 1);
    ASSERT_TRUE(rig.run([&] { return rig.overflow == nullptr; }));
    EXPECT_EQ(rig.application.received, std::vector<std::string>{"1"});
    EXPECT_EQ(rig.events("destructed "), 1u);
}

TEST(OverflowQueue, ChannelErrorKeepsTheQueueUntilItsInstructionsAreReleased)
{
    OverflowRig rig;
    CapturedLog log;
    std::string host = uniqueHost("failing");
    // prefetch 3: all three are handed out and held
    for (uint64_t tag = 1; tag <= 3; ++tag) rig.overflow->divert(rig.instruction(host, tag), 2);
    ASSERT_TRUE(rig.run([&] { return rig.application.held.size() == 3; }));
    Queue *queue = rig.overflow->find(host.c_str());
    ASSERT_NE(queue, nullptr);
    rig.session.remove(queue->name());
    ASSERT_TRUE(rig.run([&] { return log.lines().find("was cancelled by the broker") != std::string::npos; }));
    // a check of the queue that is gone fails the channel while the calls still run
    queue->check();
    ASSERT_TRUE(
        rig.run([&] { return log.lines().find("AMQP channel error for overflow queue ") != std::string::npos; }));
    EXPECT_EQ(rig.overflow->count(), 1u) << "the instructions in flight keep their queue";
    EXPECT_EQ(rig.overflow->size(), 0u) << "the next instruction for the host needs a new queue";
    EXPECT_EQ(queue->active(), 3u);

    // releasing them under the sanitizers touches a live object; the last one ends it
    rig.application.held.pop_back();
    rig.application.held.pop_back();
    EXPECT_EQ(rig.overflow->count(), 1u);
    rig.application.release();
    EXPECT_EQ(rig.overflow->count(), 0u);
    EXPECT_EQ(rig.application.unused, 1);
}

namespace {

// A classic overflow queue of the host, as an earlier run leaves it behind,
// holding an instruction for each id.
bool leaveBehind(Support::VestrelTopology &topology, const std::string &host, const std::vector<std::string> &ids)
{
    Support::Management management;
    std::string left = host + " [4567cdef]";
    std::string path = "/api/queues/" + Zorvane::Rabbit::Rest::Client::segment(topology.vhost()) + "/" +
                       Zorvane::Rabbit::Rest::Client::segment(left);
    if (management.request("PUT", path, R"({"durable": true, "arguments": {"vestrel-hostname": ")" + host + "\"}}")
            .status != 201)
        return false;
    for (const std::string &id : ids)
        if (!topology.publish(R"({"url": "http://)" + host + R"(/", "id": ")" + id + "\"}", left)) return false;
    return true;
}

// A manager on a connection of its own to the topology's virtual host,
// which adopts what a management API lists there.
struct AdoptionRig
{
    LoopRig loop;
    BrokerSession::Handler handler{loop};
    AMQP::TcpConnection connection;
    InstructionReader reader{"/nonexistent"};
    Application application;
    Zorvane::Dns::Resolver resolver{loop.loop(), true};
    std::string vhost;

    explicit AdoptionRig(const Support::VestrelTopology &topology)
        : connection(&handler, AMQP::Address(topology.address())), vhost(topology.vhost())
    {
        application.hold = false;
    }
    ~AdoptionRig()
    {
        connection.close();
        loop.runUntil([&] { return connection.closed(); }, 5);
    }

    // lists the queues of the API at host and port, and runs until the manager's last queue has ended
    void adopt(const std::string &host, uint16_t port, const std::string &user, const std::string &password,
               const std::function<void(const Overflow &)> &ended = {})
    {
        Overflow overflow(loop.loop(), &application, &connection, reader);
        overflow.load(std::make_unique<Zorvane::Rabbit::Rest::Client>(loop.loop(), resolver,
                                                                      Zorvane::Dns::Hostname(host.c_str(), false), port,
                                                                      user, password, false),
                      vhost);
        ASSERT_TRUE(loop.runUntil([&] { return application.unused == 1; }, 60));
        if (ended) ended(overflow);
    }
};

}

TEST(OverflowQueue, AdoptsWhatTheManagementListingShowsLeftBehind)
{
    Support::VestrelTopology topology;
    Support::Management management;
    std::string host = uniqueHost("adopted");
    std::string vhost = Zorvane::Rabbit::Rest::Client::segment(topology.vhost());
    std::string left = host + " [0123abcd]";
    std::string foreign = "foreign-quorum";
    auto put = [&](const std::string &name, const std::string &arguments) {
        return management
            .request("PUT", "/api/queues/" + vhost + "/" + Zorvane::Rabbit::Rest::Client::segment(name),
                     R"({"durable": true, "arguments": {"x-queue-type": "quorum")" + arguments + "}}")
            .status;
    };
    ASSERT_EQ(put(left, R"(, "vestrel-hostname": ")" + host + "\""), 201);
    ASSERT_EQ(put(foreign, ""), 201);
    for (const char *id : {"1", "2"})
        ASSERT_TRUE(topology.publish(R"({"url": "http://)" + host + R"(/", "id": ")" + id + "\"}", left));
    ASSERT_TRUE(topology.publish(R"({"url": "http://)" + host + R"(/", "id": "9"})", foreign));

    AdoptionRig rig(topology);
    rig.adopt(management.host(), uint16_t(management.port()), management.user(), management.password(),
              [&](const Overflow &overflow) { EXPECT_EQ(overflow.acked(), 2u); });
    EXPECT_EQ(rig.application.received, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(
        management.request("GET", "/api/queues/" + vhost + "/" + Zorvane::Rabbit::Rest::Client::segment(left)).status,
        404)
        << "the drained queue is deleted";
    EXPECT_EQ(topology.count(foreign), 1u) << "a queue without the host argument is left alone";
}

TEST(OverflowQueue, ListingBeyondTheJsonReaderIsAskedAgainForOnlyTheMembersAdoptionReads)
{
    Support::VestrelTopology topology;
    Support::Management management;
    std::string vhost = Zorvane::Rabbit::Rest::Client::segment(topology.vhost());
    ASSERT_TRUE(leaveBehind(topology, uniqueHost("narrow"), {"1", "2"}));

    // Stands in for the management API of a virtual host of so many queues
    // that its whole listing is more values than the JSON reader takes; a
    // listing of chosen columns goes to the broker's own API unchanged.
    std::string whole = "[0";
    for (int value = 0; value < 1'000'000; ++value) whole += ",0";
    whole += "]";
    Support::WebhookPeer api("127.0.0.1");
    api.answer([&](const Support::WebhookRequest &request) {
        Support::WebhookReply reply;
        if (request.target.find('?') == std::string::npos) {
            reply.body = whole;
            return reply;
        }
        Support::Management::Answer answer = management.request("GET", request.target);
        reply.status = answer.status;
        reply.body = answer.body;
        return reply;
    });

    CapturedLog log;
    AdoptionRig rig(topology);
    rig.adopt(api.address(), api.port(), "guest", "guest");
    EXPECT_EQ(rig.application.received, (std::vector<std::string>{"1", "2"}));
    std::string lines = log.lines();
    EXPECT_NE(lines.find("Error loading queues: JSON refused: "), std::string::npos) << lines;
    std::vector<Support::WebhookRequest> requests = api.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/queues/" + vhost);
    EXPECT_EQ(requests[1].target, "/api/queues/" + vhost + "?columns=name,consumers,arguments,leader,online");
}

TEST(OverflowQueue, QueuesBeyondTheChannelLimitAreAdoptedOnceChannelsAreFree)
{
    // a broker of its own with few channels: the shared one's 2,047 would load it for the other tests
    Support::PrivateBroker broker("channel_max = 4");
    broker.use();
    Support::VestrelTopology topology;
    Support::Management management;
    for (const char *id : {"1", "2", "3"})
        ASSERT_TRUE(leaveBehind(topology, uniqueHost((std::string("channels") + id).c_str()), {id}));

    CapturedLog log;
    AdoptionRig rig(topology);
    // every channel of the connection taken but one: a queue at a time can be adopted
    std::vector<std::unique_ptr<AMQP::TcpChannel>> taken;
    taken.push_back(std::make_unique<AMQP::TcpChannel>(&rig.connection));
    bool ready = false;
    taken.back()->onReady([&] { ready = true; });
    ASSERT_TRUE(rig.loop.runUntil([&] { return ready; }, 60));
    try {
        for (;;) taken.push_back(std::make_unique<AMQP::TcpChannel>(&rig.connection));
    } catch (const std::exception &) {
        // the broker's channel limit reached
    }
    bool freed = false;
    taken.back()->close().onFinalize([&] { freed = true; });
    ASSERT_TRUE(rig.loop.runUntil([&] { return freed; }, 60));

    Overflow overflow(rig.loop.loop(), &rig.application, &rig.connection, rig.reader);
    overflow.load(std::make_unique<Zorvane::Rabbit::Rest::Client>(
                      rig.loop.loop(), rig.resolver, Zorvane::Dns::Hostname(management.host().c_str(), false),
                      uint16_t(management.port()), management.user(), management.password(), false),
                  rig.vhost);
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.application.received.size() == 3; }, 180)) << log.lines();
    std::vector<std::string> received = rig.application.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"1", "2", "3"}));
    std::string lines = log.lines();
    EXPECT_NE(lines.find("Unable to adopt 2 overflow queue(s), failed to open channel: "), std::string::npos) << lines;
    ASSERT_TRUE(rig.loop.runUntil([&] { return overflow.count() == 0; }, 60));
    taken.clear();
}

namespace {

// a quorum overflow queue of the default virtual host left behind with an instruction per id
bool quorumLeftBehind(OverflowRig &rig, const std::string &host, const std::string &name,
                      const std::vector<std::string> &ids)
{
    Support::Management management;
    std::string path = "/api/queues/%2F/" + Zorvane::Rabbit::Rest::Client::segment(name);
    std::string body =
        R"({"durable": true, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host + "\"}}";
    if (management.request("PUT", path, body).status != 201) return false;
    for (const std::string &id : ids)
        rig.session.publish(name, R"({"url": "http://)" + host + R"(/", "id": ")" + id + "\"}");
    return true;
}

// suspends or resumes the Raft leader of a quorum queue of the default virtual
// host: while suspended it answers nothing, as on a node that is frozen
void leader(Support::PrivateBroker &broker, const std::string &queue, const char *action)
{
    broker.control("eval '{ok, Q} = rabbit_amqqueue:lookup(rabbit_misc:r(<<\"/\">>, queue, <<\"" + queue +
                   "\">>)), {Name, _} = amqqueue:get_pid(Q), sys:" + action + "(whereis(Name)).'");
}

// a socket of the loopback interface that listens and never accepts; -1 when there is none
int silentListener(sockaddr_in &address)
{
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    if (silent < 0) return -1;
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(silent, reinterpret_cast<sockaddr *>(&address), size) == 0 && listen(silent, 16) == 0 &&
        getsockname(silent, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        return silent;
    close(silent);
    return -1;
}

}

TEST(OverflowQueue, AQueueKnownOfIsTakenUpWhileTheListingHangs)
{
    // a management API whose node is frozen: its kernel takes the connection, nobody answers
    sockaddr_in address{};
    int silent = silentListener(address);
    ASSERT_GE(silent, 0);

    std::string host = uniqueHost("known");
    std::string name = host + " [01234567]";
    OverflowRig rig;
    ASSERT_TRUE(quorumLeftBehind(rig, host, name, {"1", "2"}));
    rig.application.hold = false;
    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    auto client = std::make_unique<Zorvane::Rabbit::Rest::Client>(rig.session.rig.loop(), resolver,
                                                                  Zorvane::Dns::Hostname("127.0.0.1", false),
                                                                  ntohs(address.sin_port), "guest", "guest", false);
    client->context().timelimit(1);
    rig.overflow->load(std::move(client), "/");
    // the last listing that came through showed the queue in use with its claim (another instance's, whose
    // node then froze) and one that its instance has drained and deleted since
    std::string listing = R"([{"name": ")" + name +
                          R"(", "consumers": 1, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host +
                          R"("}}, {"name": ")" + name +
                          R"( gone", "consumers": 1, "arguments": {"vestrel-hostname": ")" + host +
                          R"("}}, {"name": ")" + QueueName::claim(name) + R"("}, {"name": ")" +
                          QueueName::claim(name + " gone") + R"("}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
    EXPECT_EQ(rig.overflow->count(), 0u);

    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 2; }, 60)) << log.lines();
    EXPECT_NE(log.lines().find("Error loading queues: "), std::string::npos) << log.lines();
    EXPECT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30)) << log.lines();
    EXPECT_TRUE(gone(rig, name)) << "drained, as its leader says";
    auto count = [&](const std::string &text) {
        std::string lines = log.lines();
        size_t found = 0;
        for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++found;
        return found;
    };
    // a queue found missing is known of no more: later failures do not ask for it again
    ASSERT_TRUE(rig.run([&] { return count("Error loading queues: ") >= 3; }, 60)) << log.lines();
    EXPECT_EQ(count("Overflow queue " + name + " gone is not adopted: NOT_FOUND"), 1u) << log.lines();
    rig.overflow->stop();
    rig.overflow.reset();
    close(silent);
}

TEST(OverflowQueue, CountsOfASilentLeaderDeleteNothing)
{
    // a leader that does not answer within a quarter of a second has the
    // broker report 0 messages and 0 consumers for its queue
    Support::PrivateBroker broker;
    broker.use();
    std::string host = uniqueHost("silent");
    std::string name = host + " [89abcdef]";
    OverflowRig rig;
    ASSERT_TRUE(quorumLeftBehind(rig, host, name, {"1", "2", "3"}));
    ASSERT_TRUE(rig.run([&] { return rig.session.ready(name) == 3; }, 20));

    CapturedLog log;
    // settled as they come: prefetch 1
    rig.application.hold = false;
    leader(broker, name, "suspend");
    EXPECT_EQ(rig.session.ready(name), 0) << "the broker's stand-in for a silent leader";
    EXPECT_EQ(rig.session.consumers(name), 0);
    std::string listing = R"([{"name": ")" + name +
                          R"(", "consumers": 0, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host +
                          R"("}}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
    // as long as a node stays frozen before the others give up on it
    rig.session.rig.runFor(3);
    leader(broker, name, "resume");

    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 3; }, 60))
        << rig.application.received.size() << " received; " << log.lines();
    std::vector<std::string> received = rig.application.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"1", "2", "3"}));
    // drained now, as its leader says: deleted
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }, 60)) << log.lines();
    EXPECT_TRUE(gone(rig, name));
    EXPECT_TRUE(rig.session.handler.errors.empty());
    EXPECT_EQ(log.lines().find(" was deleted with "), std::string::npos) << log.lines();
}

namespace {

// quorum overflow queues left behind for hosts of the prefix, one instruction
// each (its id the queue's number); their names
std::vector<std::string> leftBehind(OverflowRig &rig, const std::string &prefix, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string host = uniqueHost((prefix + std::to_string(i) + "-").c_str());
        std::string name = host + " [0000000" + std::to_string(i) + "]";
        if (!quorumLeftBehind(rig, host, name, {std::to_string(i)})) return {};
        names.push_back(name);
    }
    return names;
}

// the listing of the queues as the broker counts their consumers now, with the
// main queue's consumers: the running instances
std::string listingOf(OverflowRig &rig, const std::string &main, int instances, const std::vector<std::string> &names)
{
    std::string listing = R"([{"name": ")" + main + R"(", "consumers": )" + std::to_string(instances) + "}";
    for (const std::string &name : names) {
        std::string host = name.substr(0, name.find(' '));
        int consumers = rig.session.consumers(name);
        listing += R"(, {"name": ")" + name + R"(", "consumers": )" + std::to_string(consumers) +
                   R"(, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host + R"("}})";
        // an instance that consumes a queue holds its claim
        if (consumers > 0) listing += R"(, {"name": ")" + QueueName::claim(name) + R"("})";
    }
    return listing + "]";
}

}

TEST(OverflowQueue, InstancesShareWhatWasLeftBehind)
{
    std::string main = Support::uniqueName("fair-main");
    OverflowRig first;
    OverflowRig second;
    first.overflow->mainQueue(main);
    second.overflow->mainQueue(main);
    std::vector<std::string> names = leftBehind(first, "fair", 4);
    ASSERT_EQ(names.size(), 4u);

    // two running instances: the first to list takes half and leaves the rest
    first.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(first, main, 2, names))));
    EXPECT_EQ(first.overflow->count(), 2u);
    ASSERT_TRUE(first.run([&] { return first.application.received.size() == 2; }));
    // the other's listing shows them consumed: it takes the two left
    second.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(second, main, 2, names))));
    EXPECT_EQ(second.overflow->count(), 2u);
    ASSERT_TRUE(second.run([&] { return second.application.received.size() == 2; }));
    std::vector<std::string> all = first.application.received;
    all.insert(all.end(), second.application.received.begin(), second.application.received.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(OverflowQueue, WhatTheOtherInstancesLeaveIsTakenAtTheNextListing)
{
    std::string main = Support::uniqueName("fair-main");
    OverflowRig rig;
    rig.overflow->mainQueue(main);
    std::vector<std::string> names = leftBehind(rig, "overdue", 2);
    ASSERT_EQ(names.size(), 2u);
    CapturedLog log;

    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(rig, main, 2, names))));
    EXPECT_EQ(rig.overflow->count(), 1u);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1; }));
    EXPECT_NE(log.lines().find("Overflow queues left to the other instances for now: 1"), std::string::npos)
        << log.lines();
    // nobody took the other one meanwhile: it is overdue, taken beyond the share
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(rig, main, 2, names))));
    EXPECT_EQ(rig.overflow->count(), 2u);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 2; }));
}

namespace {

// A proxy for one client of the broker on loopback that, the first time the
// broker tells the client a basic.get found its queue empty, runs a step of
// the test before it passes on anything more the client sends: what the
// client does on that word reaches the broker only after the step.
class GetEmptyGate
{
public:
    GetEmptyGate(uint16_t broker, std::function<void()> step) : _broker(broker), _step(std::move(step))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(_listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(_listener, 1);
        ::getsockname(_listener, reinterpret_cast<sockaddr *>(&address), &size);
        _port = ntohs(address.sin_port);
        _thread = std::thread([this] { run(); });
    }
    ~GetEmptyGate()
    {
        _stop = true;
        _thread.join();
        ::close(_listener);
    }
    GetEmptyGate(const GetEmptyGate &) = delete;
    GetEmptyGate &operator=(const GetEmptyGate &) = delete;

    uint16_t port() const { return _port; }
    bool passed() const { return _passed; }

private:
    static constexpr size_t frameHead = 7;
    static constexpr uint8_t methodFrame = 1;
    // basic.get-empty: class 60, method 72
    static constexpr uint8_t getEmpty[] = {0x00, 0x3C, 0x00, 0x48};

    bool ready(int fd) const
    {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, 100) > 0;
    }

    // true when the bytes from the broker completed a basic.get-empty frame
    bool scan(const char *data, ssize_t size)
    {
        _frames.append(data, size);
        bool found = false;
        while (_frames.size() >= frameHead) {
            auto byte = [&](size_t at) { return static_cast<uint8_t>(_frames[at]); };
            size_t length = (size_t{byte(3)} << 24) | (size_t{byte(4)} << 16) | (size_t{byte(5)} << 8) | byte(6);
            if (_frames.size() < frameHead + length + 1) break;
            if (byte(0) == methodFrame && length >= 4 && std::memcmp(&_frames[frameHead], getEmpty, 4) == 0)
                found = true;
            _frames.erase(0, frameHead + length + 1);
        }
        return found;
    }

    void run()
    {
        while (!_stop && !ready(_listener)) {}
        if (_stop) return;
        int client = ::accept(_listener, nullptr, nullptr);
        int broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(_broker);
        if (::connect(broker, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) forward(client, broker);
        ::close(client);
        ::close(broker);
    }

    void forward(int client, int broker)
    {
        char buffer[65536];
        while (!_stop) {
            pollfd entries[] = {{client, POLLIN, 0}, {broker, POLLIN, 0}};
            if (::poll(entries, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = ::read(entries[i].fd, buffer, sizeof buffer);
                if (got <= 0) return;
                if (::send(entries[1 - i].fd, buffer, got, MSG_NOSIGNAL) != got) return;
                if (i == 1 && !_passed && scan(buffer, got)) {
                    _step();
                    _passed = true;
                }
            }
        }
    }

    uint16_t _broker;
    std::function<void()> _step;
    int _listener;
    uint16_t _port;
    std::string _frames;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _passed{false};
    std::thread _thread;
};

}

TEST(OverflowQueue, AMessageThatCameAfterTheEmptyGetIsReportedWithTheDelete)
{
    Support::Management management;
    AMQP::Address broker(Support::brokerAddress());
    std::string host = uniqueHost("slipped");
    std::string name = host + " [89abcdef]";
    OverflowRig rig;
    ASSERT_TRUE(quorumLeftBehind(rig, host, name, {"1"}));
    rig.application.hold = false;
    // another instance publishes into the queue between the leader's word and the delete
    std::string path = "/api/exchanges/%2F/amq.default/publish";
    std::string body = R"({"properties": {}, "routing_key": ")" + name + R"(", "payload": "{\"url\": \"http://)" +
                       host + R"(/\", \"id\": \"2\"}", "payload_encoding": "string"})";
    GetEmptyGate gate(broker.port(), [&] { management.request("POST", path, body); });
    BrokerSession::Handler handler{rig.session.rig};
    AMQP::TcpConnection connection(&handler,
                                   AMQP::Address("amqp://" + broker.login().user() + ":" + broker.login().password() +
                                                 "@127.0.0.1:" + std::to_string(gate.port()) + "/"));
    CapturedLog log;
    {
        Overflow overflow(rig.session.rig.loop(), &rig.application, &connection, rig.reader);
        std::string listing =
            R"([{"name": ")" + name + R"(", "consumers": 0, "arguments": {"vestrel-hostname": ")" + host + R"("}}])";
        overflow.onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
        ASSERT_TRUE(rig.run([&] { return overflow.count() == 0; }, 60)) << log.lines();
    }
    EXPECT_TRUE(gate.passed());
    EXPECT_EQ(rig.application.received, (std::vector<std::string>{"1"}));
    EXPECT_NE(log.lines().find("[Critical] "), std::string::npos) << log.lines();
    EXPECT_NE(log.lines().find("Overflow queue " + name + " was deleted with 1 messages"), std::string::npos)
        << log.lines();
    connection.close();
    rig.run([&] { return connection.closed(); }, 5);
}

TEST(OverflowQueue, AQueueCountedConsumedWithoutItsClaimListedIsAdopted)
{
    OverflowRig rig;
    CapturedLog log;
    std::string host = uniqueHost("unclaimed");
    std::string name = rig.session.queue("unclaimed");
    for (const char *id : {"1", "2", "3"})
        rig.session.publish(name, R"({"url": "http://)" + host + R"(/", "id": ")" + id + "\"}");
    // as a quorum queue goes on counting a consumer whose connection went with a frozen node
    StalledConsumer stalled(name);
    ASSERT_TRUE(stalled.hold());
    std::string element =
        R"({"name": ")" + name + R"(", "consumers": 1, "arguments": {"vestrel-hostname": ")" + host + R"("}})";

    // listed beside its claim: a running instance's, left alone
    std::string claimed = "[" + element + R"(, {"name": ")" + QueueName::claim(name) + R"(", "consumers": 0}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(claimed)));
    EXPECT_EQ(rig.overflow->count(), 0u);
    // listed without it: taken up, and what waits is consumed (a prefetch of 6: both at once)
    rig.overflow->perhost(4);
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse("[" + element + "]")));
    EXPECT_EQ(rig.overflow->count(), 1u);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 2; }, 60)) << log.lines();

    stalled.end();
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }, 60)) << log.lines();
    std::vector<std::string> received = rig.application.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"1", "2", "3"}));
}

namespace {

// a management API that is not there: a port nobody listens on
std::unique_ptr<Zorvane::Rabbit::Rest::Client> absentApi(OverflowRig &rig, Zorvane::Dns::Resolver &resolver)
{
    return std::make_unique<Zorvane::Rabbit::Rest::Client>(rig.session.rig.loop(), resolver,
                                                           Zorvane::Dns::Hostname("127.0.0.1", false),
                                                           Support::freePort(), "guest", "guest", false);
}

// reads the record of that stream while the management API is absent
void loadWithoutApi(OverflowRig &rig, const std::string &stream, Zorvane::Dns::Resolver &resolver)
{
    rig.overflow->record(stream, AMQP::Address(Support::brokerAddress()));
    rig.overflow->load(absentApi(rig, resolver), "/");
}

// how often the text is in the lines
size_t occurrences(const std::string &lines, const std::string &text)
{
    size_t found = 0;
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++found;
    return found;
}

}

TEST(OverflowQueue, AListingInFlightTellsNothingOnceTheManagerIsGone)
{
    // a management API whose node is frozen: its kernel takes the connection, nobody answers
    sockaddr_in address{};
    int silent = silentListener(address);
    ASSERT_GE(silent, 0);

    OverflowRig rig;
    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    // a request still waiting for its connection: the client cancels it from a later turn of the loop
    rig.overflow->load(absentApi(rig, resolver), "/");
    rig.overflow.reset();
    rig.session.rig.runFor(1);
    // one connected and waiting for its answer: the client lets it run to its time limit
    rig.overflow =
        std::make_unique<Overflow>(rig.session.rig.loop(), &rig.application, &rig.session.connection, rig.reader);
    auto client = std::make_unique<Zorvane::Rabbit::Rest::Client>(rig.session.rig.loop(), resolver,
                                                                  Zorvane::Dns::Hostname("127.0.0.1", false),
                                                                  ntohs(address.sin_port), "guest", "guest", false);
    client->context().timelimit(1);
    rig.overflow->load(std::move(client), "/");
    rig.session.rig.runFor(0.5);
    rig.overflow.reset();
    rig.session.rig.runFor(2);
    // neither reached the manager after it was gone (the sanitizer build reports a use after free)
    EXPECT_EQ(log.lines().find("Error loading queues: "), std::string::npos) << log.lines();
    close(silent);
}

// A record longer than any instance writes (a queue's name and host, each
// escaped to its last byte, fit well within the bound) is passed over
// unread: whoever may write to the stream cannot make each reader parse
// megabytes on its loop. The records around it are read as ever
TEST(OverflowRecord, ARecordLongerThanAnyInstanceWritesIsPassedOver)
{
    struct Parent : Record::Parent
    {
        int caughtUp = 0;
        void onCaughtUp() override { ++caughtUp; }
    };
    const std::string stream = Support::uniqueName("record");
    OverflowRig rig;
    Parent parent;
    const AMQP::Address address(Support::brokerAddress());
    {
        // declares the stream
        Record writer(rig.session.rig.loop(), address, stream, &parent);
        writer.open();
        ASSERT_TRUE(rig.run([&] { return parent.caughtUp == 1; }));
    }
    // valid JSON whatever its length: spaces after the array
    rig.session.publish(stream,
                        R"(["queue", "long [00000000]", "long.test"])" + std::string(Record::longestRecord, ' '));
    rig.session.publish(stream, R"(["queue", "short [00000000]", "short.test"])");
    Record reader(rig.session.rig.loop(), address, stream, &parent);
    reader.open();
    ASSERT_TRUE(rig.run([&] { return parent.caughtUp == 2; }));
    EXPECT_EQ(reader.names().count("short [00000000]"), 1u);
    EXPECT_EQ(reader.names().count("long [00000000]"), 0u);
    rig.session.remove(stream);
}

TEST(OverflowQueue, ARestartTakesUpWhatOnlyTheRecordNamesWhileTheListingFails)
{
    std::string record = Support::uniqueName("record");
    std::string host = uniqueHost("recorded");
    std::string name;
    CapturedLog log;
    {
        // the first run: its queue is recorded before anything is parked in it
        OverflowRig rig;
        Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
        rig.overflow->record(record, AMQP::Address(Support::brokerAddress()));
        rig.overflow->load(absentApi(rig, resolver), "/");
        for (uint64_t tag = 1; tag <= 4; ++tag) rig.overflow->divert(rig.instruction(host, tag), 1);
        ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1 && rig.events("destructed ") == 4; }))
            << log.lines();
        Queue *parked = rig.overflow->find(host.c_str());
        ASSERT_NE(parked, nullptr) << log.lines();
        name = parked->name();
        rig.overflow->stop();
        rig.application.release();
        ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
        EXPECT_TRUE(rig.run([&] { return rig.session.ready(name) == 3; }, 5)) << rig.session.ready(name);
    }
    // the next run learns of the queue from the record alone: the management API is absent
    OverflowRig rig;
    rig.application.hold = false;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    for (int wait = 0; wait < 300 && rig.session.consumers(name) != 0; ++wait) rig.session.rig.runFor(0.1);
    rig.overflow->record(record, AMQP::Address(Support::brokerAddress()));
    rig.overflow->load(absentApi(rig, resolver), "/");
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 3; }, 60)) << log.lines();
    EXPECT_EQ(rig.application.received, (std::vector<std::string>{"2", "3", "4"}));
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30)) << log.lines();
    EXPECT_TRUE(gone(rig, name)) << "drained and deleted";
    EXPECT_NE(log.lines().find("Error loading queues: "), std::string::npos) << log.lines();
    // its name is retired: a later run reads the record and adopts nothing
    {
        OverflowRig later;
        Zorvane::Dns::Resolver resolver{later.session.rig.loop(), true};
        later.overflow->record(record, AMQP::Address(Support::brokerAddress()));
        later.overflow->load(absentApi(later, resolver), "/");
        ASSERT_TRUE(later.run([&] { return occurrences(log.lines(), "Error loading queues: ") >= 4; }, 30));
        EXPECT_EQ(later.overflow->count(), 0u) << log.lines();
        EXPECT_EQ(occurrences(log.lines(), "Overflow queue " + name + " is not adopted"), 0u) << log.lines();
        later.overflow->stop();
    }
    rig.overflow->stop();
    rig.session.remove(record);
}

TEST(OverflowQueue, AListedQueueWithoutALeaderIsPassedOverWithAWarning)
{
    struct Case
    {
        const char *name;
        std::string members;
    };
    const std::vector<Case> cases = {
        {"empty leader", R"("leader": "", "online": ["rabbit@a"])"},
        {"leader offline", R"("leader": "rabbit@a", "online": ["rabbit@b", "rabbit@c"])"},
        {"no leader, none online", R"("online": [])"},
    };
    OverflowRig rig;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        CapturedLog log;
        std::string host = uniqueHost("leaderless");
        std::string name = host + " [" + std::to_string(&test - cases.data()) + "eaderless]";
        std::string listing = R"([{"name": ")" + name + R"(", "consumers": 0, )" + test.members +
                              R"(, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host + R"("}}])";
        rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
        EXPECT_EQ(rig.overflow->count(), 0u);
        EXPECT_NE(log.lines().find("Overflow queue " + name + " has no leader; it is passed over"), std::string::npos)
            << log.lines();
    }
    // a leader among the online members: adopted
    std::string host = uniqueHost("led");
    std::string name = host + " [0000led0]";
    ASSERT_TRUE(quorumLeftBehind(rig, host, name, {"1"}));
    rig.application.hold = false;
    std::string listing = R"([{"name": ")" + name +
                          R"(", "consumers": 0, "leader": "rabbit@a", "online": ["rabbit@b", "rabbit@a"], )"
                          R"("arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" +
                          host + R"("}}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing)));
    EXPECT_EQ(rig.overflow->count(), 1u);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1; }));
}

namespace {

// stops the Raft server of a quorum queue of the default virtual host: the
// queue is left without a leader, as on the side of a partition where it was deleted
void stopLeader(Support::PrivateBroker &broker, const std::string &queue)
{
    broker.control("eval '{ok, Q} = rabbit_amqqueue:lookup(rabbit_misc:r(<<\"/\">>, queue, <<\"" + queue +
                   "\">>)), {Name, _} = amqqueue:get_pid(Q), ra:stop_server(quorum_queues, {Name, node()}).'");
}

}

TEST(OverflowQueue, AQueueWithoutALeaderCostsTheProbeConnectionNotTheServicesOne)
{
    Support::PrivateBroker broker;
    broker.use();
    std::string host = uniqueHost("noleader");
    std::string name = host + " [0no1eade]";
    std::string live = uniqueHost("leader");
    std::string liveName = live + " [01eader0]";
    std::string record = Support::uniqueName("record");
    OverflowRig rig;
    ASSERT_TRUE(quorumLeftBehind(rig, host, name, {}));
    ASSERT_TRUE(quorumLeftBehind(rig, live, liveName, {}));
    stopLeader(broker, name);
    CapturedLog log;
    rig.application.hold = false;
    rig.overflow->probes(AMQP::Address(Support::brokerAddress()));
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    rig.overflow->record(record, AMQP::Address(Support::brokerAddress()));
    rig.overflow->load(absentApi(rig, resolver), "/");
    // both known from a listing that did not say who leads them; both empty and uncertain
    std::string listing = "[";
    for (const auto &[queue, queueHost] : {std::pair{name, host}, std::pair{liveName, live}})
        listing += std::string(listing.size() > 1 ? ", " : "") + R"({"name": ")" + queue +
                   R"(", "consumers": 0, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + queueHost +
                   R"("}})";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing + "]")));
    EXPECT_EQ(rig.overflow->count(), 2u);
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 90)) << log.lines();
    std::string lines = log.lines();
    EXPECT_NE(lines.find("Overflow queue " + name + " ended a connection when consumed; it is not adopted for 60 s"),
              std::string::npos)
        << lines;
    EXPECT_TRUE(rig.session.handler.errors.empty()) << "the service's connection lives on";
    EXPECT_TRUE(rig.session.connection.usable());
    EXPECT_TRUE(gone(rig, liveName)) << "the queue with a leader was consumed, found drained and deleted";
    // a listing now and a failed one's take-up leave the blocked queue alone
    size_t ended = occurrences(lines, " ended a connection when consumed");
    std::string blocked = R"([{"name": ")" + name +
                          R"(", "consumers": 0, "arguments": {"x-queue-type": "quorum", "vestrel-hostname": ")" + host +
                          R"("}}])";
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(blocked)));
    EXPECT_EQ(rig.overflow->count(), 0u);
    rig.overflow->onError("the API hangs");
    EXPECT_EQ(rig.overflow->count(), 0u);
    rig.session.rig.runFor(1);
    EXPECT_EQ(occurrences(log.lines(), " ended a connection when consumed"), ended) << log.lines();
    // and so does a restart, which reads the block off the record
    {
        OverflowRig restarted;
        Zorvane::Dns::Resolver resolver{restarted.session.rig.loop(), true};
        restarted.overflow->probes(AMQP::Address(Support::brokerAddress()));
        restarted.overflow->record(record, AMQP::Address(Support::brokerAddress()));
        size_t failures = occurrences(log.lines(), "Error loading queues: ");
        restarted.overflow->load(absentApi(restarted, resolver), "/");
        ASSERT_TRUE(
            restarted.run([&] { return occurrences(log.lines(), "Error loading queues: ") >= failures + 2; }, 30));
        EXPECT_EQ(restarted.overflow->count(), 0u);
        EXPECT_EQ(occurrences(log.lines(), " ended a connection when consumed"), ended) << log.lines();
        restarted.overflow->stop();
    }
    rig.overflow->stop();
}

namespace {

// what a record of the stream holds once read to its end (declared as an instance declares it); nothing
// when it could not be read
std::optional<std::map<std::string, Record::Entry>> readRecord(OverflowRig &rig, const std::string &stream)
{
    struct Parent : Record::Parent
    {
        bool caughtUp = false;
        void onCaughtUp() override { caughtUp = true; }
    } parent;
    Record reader(rig.session.rig.loop(), AMQP::Address(Support::brokerAddress()), stream, &parent);
    reader.open();
    if (!rig.run([&] { return parent.caughtUp; })) return std::nullopt;
    return reader.names();
}

// quorum overflow queues left behind for hosts of the prefix, two instructions each (ids "N" and "N again")
std::vector<std::string> twiceLeftBehind(OverflowRig &rig, const std::string &prefix, int count)
{
    std::vector<std::string> names = leftBehind(rig, prefix, count);
    for (size_t i = 0; i < names.size(); ++i)
        rig.session.publish(names[i], R"({"url": "http://)" + names[i].substr(0, names[i].find(' ')) +
                                          R"(/", "id": ")" + std::to_string(i) + " again\"}");
    return names;
}

}

TEST(OverflowQueue, WhatTheRecordNamesIsTakenUpToTheShareWhileTheListingFails)
{
    std::string record = Support::uniqueName("record");
    OverflowRig rig;
    // the main queue with two consumers: two running instances, this one among them
    std::string main = rig.session.queue("share-main");
    AMQP::TcpChannel consumers(&rig.session.connection);
    int started = 0;
    for (int i = 0; i < 2; ++i) consumers.consume(main, "", AMQP::noack).onSuccess([&] { ++started; });
    ASSERT_TRUE(rig.run([&] { return started == 2; }));
    std::vector<std::string> names = twiceLeftBehind(rig, "share", 4);
    ASSERT_EQ(names.size(), 4u);
    {
        // an earlier run adopted them from a listing, which put them on the record, and stopped
        OverflowRig writer;
        Zorvane::Dns::Resolver resolver{writer.session.rig.loop(), true};
        writer.overflow->record(record, AMQP::Address(Support::brokerAddress()));
        writer.overflow->load(absentApi(writer, resolver), "/");
        writer.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(writer, main, 1, names))));
        ASSERT_TRUE(writer.run([&] { return writer.application.received.size() == 4; }, 60));
        // its records are on the stream before it stops: a record channel still opening on a loaded
        // machine would go with it
        std::optional<std::map<std::string, Record::Entry>> recorded;
        for (int tries = 0; tries < 60 && (!recorded || recorded->size() < names.size()); ++tries)
            recorded = readRecord(writer, record);
        ASSERT_TRUE(recorded && recorded->size() == names.size());
        writer.overflow->stop();
        writer.application.release();
        ASSERT_TRUE(writer.run([&] { return writer.application.unused == 1; }));
    }
    for (const std::string &name : names)
        for (int wait = 0; wait < 300 && rig.session.consumers(name) != 0; ++wait) rig.session.rig.runFor(0.1);

    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    rig.overflow->mainQueue(main);
    rig.overflow->record(record, AMQP::Address(Support::brokerAddress()));
    rig.overflow->load(absentApi(rig, resolver), "/");
    // the take-up that leaves two to the others holds the share: counted as it is told, since the next
    // failed listing (a second or two later, sooner than a loaded machine may deliver) takes the rest up
    ASSERT_TRUE(rig.run(
        [&] { return log.lines().find("Overflow queues left to the other instances for now: 2") != std::string::npos; },
        60))
        << log.lines();
    EXPECT_EQ(rig.overflow->count(), 2u) << log.lines();
    EXPECT_LE(rig.application.received.size(), 2u);
    // the other instance (a consumer that takes nothing up) left them: they are overdue at the next take-up,
    // which comes while the listing keeps failing
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 4; }, 60)) << log.lines();
    EXPECT_EQ(rig.overflow->count(), 4u);
    rig.overflow->stop();
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30));
    for (const std::string &name : names) rig.session.remove(name);
    rig.session.remove(record);
}

namespace {

// four queues left behind for an instance that takes them alone, each
// handing out one of its two instructions, held; another instance comes and
// half of them go back with their messages, and once the held instructions
// are let go the two kept are drained and deleted
struct GiveBackRig
{
    std::string main = Support::uniqueName("share-main");
    OverflowRig rig;
    CapturedLog log;
    std::vector<std::string> names;

    // the queues given back: one message each and no consumer
    std::vector<std::string> giveBackHalf(const std::string &prefix)
    {
        rig.overflow->mainQueue(main);
        names = twiceLeftBehind(rig, prefix, 4);
        EXPECT_EQ(names.size(), 4u);
        list(1, names);
        EXPECT_TRUE(rig.run([&] { return rig.application.received.size() == 4; }, 60));
        for (const std::string &name : names)
            EXPECT_TRUE(rig.run([&] { return rig.session.consumers(name) == 1; }, 20)) << name;
        list(2, names);
        EXPECT_NE(log.lines().find("Overflow queues given back to the other instances: 2"), std::string::npos)
            << log.lines();
        rig.application.release();
        EXPECT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 60)) << log.lines();
        std::vector<std::string> given;
        for (const std::string &name : names)
            if (rig.session.ready(name) == 1 && rig.session.consumers(name) == 0) given.push_back(name);
        return given;
    }

    // a listing of these queues with the main queue consumed by that many instances
    void list(int instances, const std::vector<std::string> &listed)
    {
        rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(rig, main, instances, listed))));
    }

    ~GiveBackRig()
    {
        for (const std::string &name : names) rig.session.remove(name);
    }
};

}

TEST(OverflowQueue, AnInstanceBeyondItsShareGivesQueuesBackAsAnotherComes)
{
    GiveBackRig share;
    std::vector<std::string> given = share.giveBackHalf("giveback");
    EXPECT_EQ(share.rig.application.received.size(), 6u);
    // the two given back stay with one message each, unconsumed; the two kept are gone
    EXPECT_EQ(given.size(), 2u);
    for (const std::string &name : share.names) {
        if (std::find(given.begin(), given.end(), name) == given.end()) {
            EXPECT_TRUE(gone(share.rig, name)) << name;
        }
    }
}

TEST(OverflowQueue, QueuesGivenBackAreLeftToTheOthersForFourPeriodsAndOnlyThenTakenBack)
{
    constexpr double period = 2.5;
    GiveBackRig share;
    share.rig.overflow->period(period);
    std::vector<std::string> given = share.giveBackHalf("takeback");
    ASSERT_EQ(given.size(), 2u);

    // the other instance has not taken them yet: it has its chance, they are not taken back
    share.list(2, given);
    EXPECT_EQ(share.rig.overflow->count(), 0u) << share.log.lines();
    // four periods after they went back nobody took them: the count of instances was wrong, and they come back
    share.rig.session.rig.runFor(4 * period + 0.5);
    share.list(2, given);
    EXPECT_EQ(share.rig.overflow->count(), 2u) << share.log.lines();
    ASSERT_TRUE(share.rig.run([&] { return share.rig.overflow->count() == 0; }, 60)) << share.log.lines();
    EXPECT_EQ(share.rig.application.received.size(), 8u);
    for (const std::string &name : share.names) EXPECT_TRUE(gone(share.rig, name)) << name;
}

namespace {

// a stream for the record holding the records given
std::string recordHolding(OverflowRig &rig, const std::vector<std::string> &records)
{
    std::string stream = Support::uniqueName("record");
    if (!readRecord(rig, stream)) return {};
    for (const std::string &record : records) rig.session.publish(stream, record);
    return stream;
}

// a queue of the default virtual host made by the management API, holding the messages given
bool madeWith(const std::string &name, const std::string &arguments, const std::vector<std::string> &messages,
              OverflowRig &rig)
{
    Support::Management management;
    std::string path = "/api/queues/%2F/" + Zorvane::Rabbit::Rest::Client::segment(name);
    if (management.request("PUT", path, R"({"durable": true, "arguments": )" + arguments + "}").status != 201)
        return false;
    for (const std::string &message : messages) rig.session.publish(name, message);
    return true;
}

}

// Anyone who may publish to the default exchange may append to the record: a
// record that names a queue which is no overflow queue of its host (another
// program's input, a queue of the form for another host, one the listing
// shows without the argument) is passed over with a Warning; the queue is
// neither consumed nor deleted
TEST(OverflowRecord, ARecordNamingAQueueThatIsNoOverflowQueueLeavesItAlone)
{
    struct Case
    {
        const char *what;
        std::string name;
        const char *arguments;
        std::string host;
        // the listing before the record is read shows it, without the argument
        bool listed;
    };
    const std::vector<Case> cases = {
        {"another program's input", Support::uniqueName("source"), R"({})", uniqueHost("source"), false},
        {"a quorum queue of another program", Support::uniqueName("calls"), R"({"x-queue-type": "quorum"})",
         uniqueHost("calls"), false},
        {"the form for another host", uniqueHost("other") + " [0123abcd]", R"({"x-queue-type": "quorum"})",
         uniqueHost("named"), false},
        {"the form but no argument", uniqueHost("plain") + " [89abcdef]", R"({"x-queue-type": "quorum"})",
         uniqueHost("plain"), true},
    };
    OverflowRig rig;
    std::vector<std::string> records;
    std::string listing = "[";
    const std::vector<std::string> messages = {R"({"url": "http://a.test/", "id": "1"})", "not an instruction",
                                               R"({"url": "http://a.test/", "id": "3"})"};
    for (const Case &test : cases) {
        ASSERT_TRUE(madeWith(test.name, test.arguments, messages, rig)) << test.what;
        Value record(Zorvane::JSON::Type::Array);
        record.append(Value("queue"));
        record.append(Value(test.name));
        record.append(Value(test.host));
        records.push_back(record.json());
        if (test.listed)
            listing += std::string(listing.size() > 1 ? ", " : "") + R"({"name": )" + Value(test.name).json() +
                       R"(, "consumers": 0, "arguments": {"x-queue-type": "quorum"}})";
    }
    std::string stream = recordHolding(rig, records);
    ASSERT_FALSE(stream.empty());
    CapturedLog log;
    // what a listing showed before the management API went
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listing + "]")));
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    loadWithoutApi(rig, stream, resolver);
    // the record was read, and taken up at each failed listing since
    ASSERT_TRUE(rig.run([&] { return occurrences(log.lines(), "Error loading queues: ") >= 3; }, 60)) << log.lines();
    EXPECT_EQ(rig.overflow->count(), 0u) << log.lines();
    EXPECT_TRUE(rig.application.received.empty());
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(rig.session.ready(test.name), 3) << log.lines();
        EXPECT_EQ(rig.session.consumers(test.name), 0);
    }
    EXPECT_NE(log.lines().find("record(s) of queues no instance of this service makes"), std::string::npos)
        << log.lines();
    // the queues of the form that the record alone names are told in one line
    EXPECT_NE(log.lines().find("Overflow record names 2 queue(s) that are no overflow queues of this service"),
              std::string::npos)
        << log.lines();
    rig.overflow->stop();
    for (const Case &test : cases) rig.session.remove(test.name);
    rig.session.remove(stream);
}

namespace {

// the overflow queues of the host (their claims aside), as the management API lists them now
size_t listedFor(const std::string &host)
{
    Support::Management management;
    Value listed = Value::parse(management.request("GET", "/api/queues/%2F?columns=name").body);
    size_t found = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        std::string name = listed.element(i)["name"].c_str();
        if (name.rfind(host + " [", 0) == 0 && name.back() == ']') ++found;
    }
    return found;
}

}

// An operator deletes the stream while instructions are diverted: the record
// notices (the broker returns what it writes, and cancels its consume),
// declares it again after a wait, and puts the names of the live queues back
// on it. Meanwhile a host has one overflow queue at most (the one made for a
// record that failed is deleted), and what cannot be parked is requeued
TEST(OverflowRecord, AStreamDeletedUnderABurstCostsNoQueuesAndComesBack)
{
    OverflowRig rig;
    CapturedLog log;
    const std::string before = uniqueHost("beforedelete"), burst = uniqueHost("burst");
    std::string stream = recordHolding(rig, {});
    ASSERT_FALSE(stream.empty());
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    loadWithoutApi(rig, stream, resolver);
    rig.overflow->divert(rig.instruction(before, 1), 1);
    ASSERT_TRUE(rig.run([&] { return rig.events("destructed ") == 1; })) << log.lines();
    const std::string kept = rig.overflow->find(before.c_str())->name();
    rig.session.remove(stream);

    // a burst for a host without a queue, a few instructions each turn, until one is parked in the new stream's time
    constexpr uint64_t most = 400;
    uint64_t tag = 1, refused = 0;
    while (tag < most && rig.events("destructed ") < 2) {
        for (int i = 0; i < 4 && tag < most; ++i) {
            std::shared_ptr<Instruction> instruction = rig.instruction(burst, ++tag);
            try {
                rig.overflow->divert(instruction, 1);
            } catch (const std::runtime_error &) {
                // as the application does: back to the main queue
                ++refused;
                instruction->settlement()->requeue();
            }
        }
        rig.session.rig.runFor(0.05);
    }
    ASSERT_GE(rig.events("destructed "), 2u) << log.lines();
    // every instruction of the burst was parked (its source acknowledged) or requeued: none is lost
    ASSERT_TRUE(rig.run([&] { return rig.events("destructed ") + rig.events("requeued ") == tag; }, 30))
        << rig.events("destructed ") << " + " << rig.events("requeued ") << " of " << tag;
    EXPECT_GT(refused + rig.events("requeued "), 0u);
    EXPECT_NE(log.lines().find("Overflow record " + stream + " failed: "), std::string::npos) << log.lines();
    // one queue for the burst's host, none left over from the failed record
    EXPECT_TRUE(rig.run([&] { return listedFor(burst) == 1; }, 30)) << listedFor(burst) << log.lines();
    // the stream is back and names both live queues, once the manager read it to its end
    const std::string made = rig.overflow->find(burst.c_str())->name();
    std::optional<std::map<std::string, Record::Entry>> names;
    for (int read = 0; read < 30 && !(names && names->count(kept) && names->count(made)); ++read) {
        rig.session.rig.runFor(0.2);
        names = readRecord(rig, stream);
    }
    ASSERT_TRUE(names);
    EXPECT_EQ(names->count(kept), 1u);
    EXPECT_EQ(names->count(made), 1u);
    rig.overflow->stop();
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30));
    for (const std::string &queue : {kept, made, stream}) rig.session.remove(queue);
}

// A flood of the record (30,000 records of names no instance writes, or of
// queues whose host is no name, each some hundreds of bytes) is kept within
// a few megabytes, takes up no queue and is never written back to the stream
TEST(OverflowRecord, AFloodOfTheRecordIsBoundedAndNotWrittenBack)
{
    constexpr int flood = 30000;
    const std::string filler(200, 'x');
    OverflowRig rig;
    std::vector<std::string> records;
    records.reserve(flood);
    for (int i = 0; i < flood; ++i) {
        std::string host = "bad.." + filler + std::to_string(i);
        std::string name = i % 2 ? filler + std::to_string(i) + ".test" : host + " [0000abcd]";
        records.push_back(R"(["queue", ")" + name + R"(", ")" + host + R"("])");
    }
    std::string stream = recordHolding(rig, records);
    ASSERT_FALSE(stream.empty());
    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    loadWithoutApi(rig, stream, resolver);
    // read to its end and taken up, then rewritten at each failed listing if it were
    ASSERT_TRUE(rig.run([&] { return occurrences(log.lines(), "Error loading queues: ") >= 5; }, 90)) << log.lines();
    EXPECT_EQ(rig.overflow->count(), 0u);
    // a line for the bound, one for what is passed over as read and one as taken up: not one per record
    EXPECT_LE(occurrences(log.lines(), "Overflow record "), 3u) << log.lines().substr(0, 8192);
    std::optional<std::map<std::string, Record::Entry>> names = readRecord(rig, stream);
    ASSERT_TRUE(names);
    size_t bytes = 0;
    uint64_t last = 0;
    for (const auto &[name, entry] : *names) {
        bytes += name.size() + entry.host.size();
        last = std::max(last, entry.seen);
    }
    EXPECT_LT(names->size(), size_t(flood / 2));
    EXPECT_LE(bytes, size_t(4) << 20);
    // nothing after the flood but the readers' marks
    EXPECT_LE(last, uint64_t(flood) + 1);
    rig.overflow->stop();
    rig.session.remove(stream);
}

namespace {

// what befalls an instance whose two adopted queues are held at the memory ceiling
enum class Event { hold, settle, room, giveBack, stop };

const char *name(Event event)
{
    switch (event) {
    case Event::hold: return "hold";
    case Event::settle: return "settle";
    case Event::room: return "room";
    case Event::giveBack: return "give back";
    default: return "stop";
    }
}

// an instance that adopted two queues alone, each handing out one of its two instructions, held
struct CeilingRig
{
    std::string main = Support::uniqueName("ceiling-main");
    OverflowRig rig;
    CapturedLog log;
    Zorvane::Rabbit::MemoryCeiling ceiling{size_t(1) << 20, [] {}, [] {}};
    std::unique_ptr<Zorvane::Rabbit::MemoryCeiling::Claim> claim;
    std::vector<std::string> names;

    bool adopt(const std::string &prefix)
    {
        rig.reader.ceiling(&ceiling);
        rig.overflow->mainQueue(main);
        names = twiceLeftBehind(rig, prefix, 2);
        if (names.size() != 2) return false;
        list(1);
        return rig.run([&] { return rig.application.received.size() == 2; }, 60);
    }

    void list(int instances)
    {
        rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(rig, main, instances, names))));
    }

    // as the application does when its ceiling fills, and when room frees
    void apply(Event event)
    {
        switch (event) {
        case Event::hold:
            claim = ceiling.claim(ceiling.ceiling());
            ceiling.block();
            rig.overflow->hold(true);
            // both consumers' cancels came back: each queue waits for room (or was stopped)
            for (const std::string &name : names)
                EXPECT_TRUE(rig.run([&] {
                    Queue *queue = rig.overflow->find(name.substr(0, name.find(' ')).c_str());
                    return queue == nullptr || queue->tag().empty();
                })) << name;
            break;
        // the instructions handed out are let go: their deliveries are acknowledged
        case Event::settle:
            rig.application.release();
            // and the checks their settlements ask for have come back
            rig.session.rig.runFor(1);
            break;
        case Event::room:
            claim.reset();
            rig.overflow->hold(false);
            break;
        case Event::giveBack: list(2); break;
        case Event::stop: rig.overflow->stop(); break;
        }
    }

    ~CeilingRig()
    {
        for (const std::string &name : names) rig.session.remove(name);
    }
};

}

// A queue stopped or given back while the memory ceiling holds it ends once
// what it handed out is settled, and its claim goes with it, whatever the
// order of the events; a running instance adopts what it left, and every
// instruction is called. Before, a queue held at the ceiling ignored the
// stop: it kept its claim for good and a TERM waited the whole stop limit
struct CeilingCase
{
    std::vector<Event> events;
    // queue objects left while the ceiling is still full, once the instructions handed out are let go
    uint64_t left;
};

TEST(OverflowQueue, AQueueHeldAtTheCeilingEndsWhenStoppedOrGivenBackInAnyOrder)
{
    const std::vector<CeilingCase> cases = {
        {{Event::hold, Event::settle, Event::stop}, 0},
        {{Event::hold, Event::stop, Event::settle}, 0},
        {{Event::stop, Event::hold, Event::settle}, 0},
        {{Event::hold, Event::settle, Event::giveBack}, 1},
        {{Event::hold, Event::giveBack, Event::settle}, 1},
        {{Event::giveBack, Event::hold, Event::settle}, 1},
        {{Event::hold, Event::settle, Event::room, Event::hold, Event::stop}, 0},
        {{Event::hold, Event::settle, Event::giveBack, Event::stop}, 0},
    };
    int number = 0;
    for (const CeilingCase &test : cases) {
        std::string trace;
        for (Event event : test.events) trace += std::string(trace.empty() ? "" : ", ") + name(event);
        SCOPED_TRACE(trace);
        CeilingRig held;
        ASSERT_TRUE(held.adopt("ceiling" + std::to_string(number++))) << held.log.lines();
        for (Event event : test.events) held.apply(event);
        held.rig.application.release();
        ASSERT_TRUE(held.rig.run([&] { return held.rig.overflow->count() == test.left; }, 30))
            << held.rig.overflow->count() << held.log.lines();
        // what is left takes the rest once room frees, and the instance stops
        if (held.claim) held.apply(Event::room);
        held.rig.overflow->stop();
        ASSERT_TRUE(held.rig.run([&] { return held.rig.overflow->count() == 0; }, 30)) << held.log.lines();
        for (const std::string &name : held.names) EXPECT_TRUE(gone(held.rig, QueueName::claim(name))) << name;

        // another instance takes what is left
        OverflowRig other;
        other.application.hold = false;
        std::vector<std::string> left;
        for (const std::string &name : held.names)
            if (other.session.consumers(name) != -1) left.push_back(name);
        other.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(listingOf(other, held.main, 1, left))));
        ASSERT_TRUE(other.run([&] { return other.overflow->count() == 0; }, 60)) << held.log.lines();
        std::vector<std::string> all = held.rig.application.received;
        all.insert(all.end(), other.application.received.begin(), other.application.received.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (std::vector<std::string>{"0", "0 again", "1", "1 again"})) << held.log.lines();
    }
}

namespace {

// records of that many queues of the host's name form, none of which exists
std::vector<std::string> recordsOf(const std::string &host, int count)
{
    std::vector<std::string> records;
    records.reserve(count + 1);
    char key[16];
    for (int i = 0; i < count; ++i) {
        snprintf(key, sizeof(key), "%08x", i);
        records.push_back(R"(["queue", ")" + host + " [" + key + R"(]", ")" + host + R"("])");
    }
    return records;
}

// the queues of the default virtual host whose names begin with the prefix and end with the suffix
size_t listedWith(const std::string &prefix, const std::string &suffix)
{
    Support::Management management;
    Value listed = Value::parse(management.request("GET", "/api/queues/%2F?columns=name").body);
    size_t found = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        std::string name = listed.element(i)["name"].c_str();
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++found;
    }
    return found;
}

}

// A flood of records of the service's own form naming queues that do not
// exist, with the listing failing: each name is found missing before any
// claim of it is made, and forgotten, a bounded number at a time; and a
// real backlog recorded after the flood is taken up, the newest names
// first. Before, every missing name left its claim queue for as long
// as the service ran, and a name written once the record's bound was
// reached was never read
TEST(OverflowRecord, AFloodOfMissingQueuesLeavesNoClaimAndHidesNoLaterName)
{
    constexpr int flood = 20000;
    OverflowRig rig;
    rig.application.hold = false;
    const std::string host = uniqueHost("flood"), backlog = uniqueHost("backlog");
    const std::string backlogName = backlog + " [0badfeed]";
    ASSERT_TRUE(quorumLeftBehind(rig, backlog, backlogName, {"b1", "b2"}));
    CapturedLog log;
    Zorvane::Dns::Resolver resolver{rig.session.rig.loop(), true};
    std::vector<std::string> records = recordsOf(host, flood);
    records.push_back(R"(["queue", ")" + backlogName + R"(", ")" + backlog + R"("])");
    std::string stream = recordHolding(rig, records);
    ASSERT_FALSE(stream.empty());
    loadWithoutApi(rig, stream, resolver);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() >= 2; }, 90)) << log.lines().substr(0, 4096);
    std::vector<std::string> received = rig.application.received;
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(gone(rig, backlogName));
    // a missing queue's claim is never made, however many of the flood are under way
    rig.session.rig.runFor(1);
    EXPECT_EQ(listedWith(host + " [", " claim"), 0u);
    // those under way end at the stop, at most a bounded number of them
    rig.overflow->stop();
    EXPECT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 60)) << rig.overflow->count();
    EXPECT_LE(rig.overflow->count(), Adoption::mostUndecided);
    rig.session.remove(stream);
}

// A queue of the service's name form declared by someone else, without the
// argument "vestrel-hostname", that the record names: at start, with the
// management API up, nothing is consumed or deleted before a listing
// confirms the argument, and the listing shows it without: it is passed
// over with a Warning, its messages kept. Before, the record's take-up came
// before the first listing and consumed it
TEST(OverflowRecord, AQueueOfOurFormWithoutTheArgumentIsLeftAloneAtStart)
{
    OverflowRig rig;
    const std::string host = uniqueHost("noargument");
    const std::string name = host + " [0badc0de]";
    ASSERT_TRUE(madeWith(name, R"({"x-queue-type": "quorum"})",
                         {R"({"url": "http://a.test/", "id": "1"})", R"({"url": "http://a.test/", "id": "2"})"}, rig));
    std::string stream = recordHolding(rig, {R"(["queue", ")" + name + R"(", ")" + host + R"("])"});
    ASSERT_FALSE(stream.empty());
    CapturedLog log;
    rig.overflow->record(stream, AMQP::Address(Support::brokerAddress()));
    // the listing not answered yet: the record read to its end takes up nothing it alone names
    rig.overflow->load(nullptr, "/");
    rig.session.rig.runFor(2);
    EXPECT_EQ(rig.overflow->count(), 0u) << log.lines();
    // the listing shows the queue without the argument
    rig.overflow->onReceived(Zorvane::Rabbit::Rest::Queues(Value::parse(
        R"([{"name": )" + Value(name).json() + R"(, "consumers": 0, "arguments": {"x-queue-type": "quorum"}}])")));
    ASSERT_TRUE(rig.run([&] { return log.lines().find("Overflow record names 1 queue(s)") != std::string::npos; }, 30))
        << log.lines();
    rig.session.rig.runFor(1);
    EXPECT_TRUE(rig.application.received.empty());
    EXPECT_EQ(rig.overflow->count(), 0u);
    EXPECT_EQ(rig.session.ready(name), 2);
    rig.overflow->stop();
    rig.session.remove(name);
    rig.session.remove(stream);
}
