#include "vestrel/overflow/adoption.h"

#include <gtest/gtest.h>

#include "overflow_rig.h"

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
