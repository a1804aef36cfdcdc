#include "vestrel/overflow/queue.h"

#include <gtest/gtest.h>

#include "overflow_rig.h"

TEST(OverflowQueue, PrefetchIsAtLeastOneAndFitsSixteenBits)
{
    EXPECT_EQ(Queue::prefetchCount(0), 1);
    EXPECT_EQ(Queue::prefetchCount(1), 1);
    EXPECT_EQ(Queue::prefetchCount(15), 15);
    EXPECT_EQ(Queue::prefetchCount(65535), 65535);
    EXPECT_EQ(Queue::prefetchCount(65536), 65535);
    EXPECT_EQ(Queue::prefetchCount(UINT64_MAX), 65535);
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

namespace {

// what befalls an instance whose two adopted queues each hand out an instruction, held: the application's
// events and an operator's delete, which cancels the consumers and fails the channel at the next check
enum class Event { hold, settle, room, giveBack, stop, remove };

const char *name(Event event)
{
    switch (event) {
    case Event::hold: return "hold";
    case Event::settle: return "settle";
    case Event::room: return "room";
    case Event::giveBack: return "give back";
    case Event::stop: return "stop";
    default: return "remove";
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
    bool removed = false;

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
        // what the queues still held goes with them: only what was handed out is called
        case Event::remove:
            for (const std::string &name : names) rig.session.remove(name);
            removed = true;
            break;
        }
    }

    ~CeilingRig()
    {
        for (const std::string &name : names) rig.session.remove(name);
    }
};

}

// Each event in each phase it can come in (running, held, stopping, failed):
// a queue stopped, given back or deleted by hand, held at the memory ceiling
// or not, ends once what it handed out is settled, and its claim goes with
// it, whatever the order of the events; a running instance adopts what it
// left, and every instruction is called, or went with a queue deleted by
// hand. Before, a queue held at the ceiling ignored the stop: it kept its
// claim for good and a TERM waited the whole stop limit
struct CeilingCase
{
    std::vector<Event> events;
    // queue objects left while the ceiling is still full, once the instructions handed out are let go
    uint64_t left;
};

namespace {

// runs each case on an instance of its own, its queues named by the prefix and the case's number
void runCases(const std::vector<CeilingCase> &cases, const std::string &prefix)
{
    int number = 0;
    for (const CeilingCase &test : cases) {
        std::string trace;
        for (Event event : test.events) trace += std::string(trace.empty() ? "" : ", ") + name(event);
        SCOPED_TRACE(trace);
        CeilingRig held;
        ASSERT_TRUE(held.adopt(prefix + std::to_string(number++))) << held.log.lines();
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
        const std::vector<std::string> called = held.removed ? std::vector<std::string>{"0", "1"}
                                                             : std::vector<std::string>{"0", "0 again", "1", "1 again"};
        EXPECT_EQ(all, called) << held.log.lines();
    }
}

}

TEST(OverflowQueue, AQueueHeldAtTheCeilingEndsWhenStoppedOrGivenBackInAnyOrder)
{
    runCases(
        {
            {{Event::hold, Event::settle, Event::stop}, 0},
            {{Event::hold, Event::stop, Event::settle}, 0},
            {{Event::stop, Event::hold, Event::settle}, 0},
            {{Event::hold, Event::settle, Event::giveBack}, 1},
            {{Event::hold, Event::giveBack, Event::settle}, 1},
            {{Event::giveBack, Event::hold, Event::settle}, 1},
            {{Event::hold, Event::settle, Event::room, Event::hold, Event::stop}, 0},
            {{Event::hold, Event::settle, Event::giveBack, Event::stop}, 0},
        },
        "ceiling");
}

TEST(OverflowQueue, ARunningOrStoppingQueueEndsWhateverComesInAnyOrder)
{
    runCases(
        {
            {{Event::stop, Event::settle}, 0},
            {{Event::giveBack, Event::settle}, 0},
            {{Event::giveBack, Event::stop, Event::settle}, 0},
            {{Event::stop, Event::giveBack, Event::settle}, 0},
            {{Event::hold, Event::room, Event::settle}, 0},
            {{Event::stop, Event::hold, Event::room, Event::settle}, 0},
            {{Event::hold, Event::stop, Event::room, Event::settle}, 0},
        },
        "phases");
}

TEST(OverflowQueue, AQueueDeletedByHandEndsInEveryPhaseAndGivesItsClaimBack)
{
    runCases(
        {
            {{Event::remove, Event::settle}, 0},
            {{Event::hold, Event::remove, Event::settle}, 0},
            {{Event::stop, Event::remove, Event::settle}, 0},
            {{Event::remove, Event::hold, Event::stop, Event::settle}, 0},
            {{Event::hold, Event::settle, Event::remove, Event::stop}, 0},
            {{Event::hold, Event::settle, Event::remove, Event::room}, 0},
        },
        "removed");
}
