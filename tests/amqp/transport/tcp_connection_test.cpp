// The client end to end on a libev loop against the real broker, and its
// failure paths against loopback listeners.
#include "amqp/transport/tcp_connection.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../loop_rig.h"
#include "../pieced_bodies.h"
#include "../silent_node.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/fields/numeric_field.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_resolver.h"
#include "support/fixtures/refused_port.h"
#include "support/services/broker.h"

using namespace AMQP;
using Test::Loop;
using Test::RecordingHandler;

namespace {

constexpr int messageCount = 10000;
constexpr uint16_t prefetch = 100;

// A listener that never accepts, with its backlog filled by connections of
// its own, so that a further connect is never answered. Owns its sockets.
struct FullListener
{
    static constexpr int maxFillers = 64;
    int listener = -1;
    int port = 0;
    std::vector<int> fillers;
    bool full = false;

    FullListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener, 0);
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        while (!full && fillers.size() < maxFillers) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) continue;
            // a connect still in progress after a moment is not answered
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(fd, &writable);
            timeval wait{0, 200000};
            full = ::select(fd + 1, nullptr, &writable, nullptr, &wait) == 0;
        }
    }
    ~FullListener()
    {
        for (int fd : fillers) ::close(fd);
        ::close(listener);
    }

    // Stops listening but keeps the port bound: a connect to it is refused
    // from now on, where a closed port could be taken at once by a listener
    // of a test running in parallel and answer the next attempt.
    void vacate()
    {
        ::close(listener);
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
};

// Runs a connection to the address until the loop ends; the handler's events.
std::vector<std::string> failedConnect(const std::string &address, double *seconds = nullptr)
{
    Loop loop;
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(address));
    EXPECT_TRUE(loop.run());
    if (seconds) *seconds = loop.elapsed();
    EXPECT_TRUE(connection.closed());
    return handler.events;
}

std::string rabbitmqctl() { return "/usr/lib/rabbitmq/bin/rabbitmqctl"; }

std::string brokerNode()
{
    const char *node = std::getenv("ZORVANE_BROKER_NODE");
    return node && *node ? node : "zorvane@localhost";
}

// the broker's directory holds the Erlang cookie that rabbitmqctl needs
std::string brokerDirectory()
{
    const char *directory = std::getenv("ZORVANE_BROKER_DIR");
    return directory && *directory ? directory : "/tmp/zorvane-broker";
}

std::string rabbitmqctlCommand(const std::string &arguments)
{
    return "HOME='" + brokerDirectory() + "' " + rabbitmqctl() + " -n " + brokerNode() + " " + arguments +
           " 2>/dev/null";
}

// Runs rabbitmqctl against the rig's broker; its exit status.
int runRabbitmqctl(const std::string &arguments)
{
    return std::system((rabbitmqctlCommand(arguments) + " >/dev/null").c_str());
}

// The broker's process id of the connection whose client end has the port.
std::string connectionName(int port)
{
    std::string found;
    FILE *listing = ::popen(rabbitmqctlCommand("list_connections -q --no-table-headers pid peer_port").c_str(), "r");
    if (listing == nullptr) return found;
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        std::string text(line);
        size_t tab = text.rfind('\t');
        if (tab == std::string::npos || std::atoi(text.c_str() + tab + 1) != port) continue;
        found = text.substr(0, tab);
    }
    ::pclose(listing);
    return found;
}

}

TEST(TcpConnectionBroker, TenThousandConfirmedMessagesThroughAQuorumQueueAndBack)
{
    Loop loop;
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(Support::brokerAddress()));
    std::string queue = Support::uniqueName("transport-quorum");
    std::unique_ptr<TcpChannel> publishing, consuming;
    std::unique_ptr<Reliable<Tagger>> publisher;
    int acks = 0, failures = 0, received = 0;
    std::string failure;

    auto consume = [&] {
        consuming = std::make_unique<TcpChannel>(&connection);
        consuming->setQos(prefetch);
        consuming->consume(queue)
            .onReceived([&](const Message &message, uint64_t tag, bool) {
                if (message.bodySize() != 5) ++failures;
                consuming->ack(tag);
                if (++received < messageCount) return;
                consuming->removeQueue(queue).onSuccess([&](uint32_t) { connection.close(); });
            })
            .onError([&](const char *message) { failure = message; });
    };
    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event != "ready") return;
        publishing = std::make_unique<TcpChannel>(&connection);
        Table arguments;
        arguments["x-queue-type"] = "quorum";
        publishing->declareQueue(queue, durable, arguments).onError([&](const char *message) { failure = message; });
        publisher = std::make_unique<Reliable<Tagger>>(*publishing);
        Envelope envelope("hello", 5);
        for (int i = 0; i < messageCount; ++i) {
            publisher->publish("", queue, envelope)
                .onAck([&] {
                    if (++acks == messageCount) consume();
                })
                .onNack([&] { ++failures; })
                .onLost([&] { ++failures; });
        }
    };

    EXPECT_TRUE(loop.run(120)) << "the loop did not end";
    EXPECT_EQ(failure, "");
    EXPECT_EQ(acks, messageCount);
    EXPECT_EQ(received, messageCount);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(handler.events, (std::vector<std::string>{"attached", "connected", "negotiate 60", "ready", "closed",
                                                        "lost", "detached"}));
    EXPECT_EQ(handler.wrappers(), 0u);
}

TEST(TcpConnectionBroker, SharedBodiesGoOutUncopiedInOrderWithTheCopiedOnesAndComeBackWhole)
{
    Loop loop;
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(Support::brokerAddress()));
    std::string queue = Support::uniqueName("transport-shared");
    std::unique_ptr<TcpChannel> channel;
    std::unique_ptr<Reliable<Tagger>> publisher;
    // large shared ones of several frames (one ending on a frame's border),
    // each between small ones that are copied
    const size_t sizes[] = {5, 3 * 1024 * 1024 + 11, 7, 2 * 131064, 9, 200000};
    std::vector<std::string> bodies;
    std::vector<std::weak_ptr<const std::string>> owners;
    for (size_t index = 0; index < std::size(sizes); ++index) {
        std::string body(sizes[index], '\0');
        for (size_t at = 0; at < body.size(); ++at) body[at] = static_cast<char>(at * 11 + index + at / 509);
        bodies.push_back(std::move(body));
    }
    std::vector<std::string> received;
    int acks = 0, failures = 0;
    std::string failure;
    std::function<void()> publishAll;

    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(&connection);
        auto &declared = channel->declareQueue(queue, exclusive);
        declared.onError([&](const char *message) { failure = message; });
        declared.onSuccess([&] {
            publisher = std::make_unique<Reliable<Tagger>>(*channel);
            // once confirm.select is answered: publications the channel holds back while it waits are
            // copied, shared or not
            channel->declareQueue(queue, passive).onSuccess([&] { publishAll(); });
        });
    };
    publishAll = [&] {
        for (const std::string &body : bodies) {
            auto owner = std::make_shared<const std::string>(body);
            owners.push_back(owner);
            Envelope envelope(owner->data(), owner->size());
            envelope.share(owner);
            publisher->publish("", queue, envelope)
                .onAck([&] {
                    if (++acks < static_cast<int>(bodies.size())) return;
                    channel->consume(queue, "", noack).onReceived([&](const Message &message, uint64_t, bool) {
                        received.emplace_back(message.body(), message.bodySize());
                        if (received.size() == bodies.size()) connection.close();
                    });
                })
                .onNack([&] { ++failures; })
                .onLost([&] { ++failures; });
        }
    };

    EXPECT_TRUE(loop.run(120)) << "the loop did not end";
    EXPECT_EQ(failure, "");
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(received.size(), bodies.size());
    for (size_t index = 0; index < bodies.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(received[index].size(), bodies[index].size());
        EXPECT_TRUE(received[index] == bodies[index]) << "the bytes differ";
    }
    // each let go once written
    for (const auto &owner : owners) EXPECT_TRUE(owner.expired());
}

TEST(TcpConnectionBroker, PiecedBodiesComeBackAsTheirConcatenationWhetherHeldBackOrShared)
{
    // each body twice: held back (and framed as a copy) while confirm.select is unanswered, then shared
    const auto bodies = Bodies::piecedBodies();
    const Bodies::PiecedRoundTrip trip(Address(Support::brokerAddress()), Support::uniqueName("transport-pieced"),
                                       bodies);
    trip.check(bodies);
}

TEST(TcpConnectionBroker, PublicationRefusedByAFullQueueIsNackedThenLost)
{
    Loop loop;
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(Support::brokerAddress()));
    std::string queue = Support::uniqueName("transport-full");
    std::unique_ptr<TcpChannel> channel;
    std::unique_ptr<Reliable<Tagger>> publisher;
    std::vector<std::string> outcomes;

    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(&connection);
        Table arguments;
        arguments.set("x-max-length", Int32Field(1));
        arguments["x-overflow"] = "reject-publish";
        channel->declareQueue(queue, exclusive, arguments);
        publisher = std::make_unique<Reliable<Tagger>>(*channel);
        Envelope envelope("x", 1);
        for (int i = 0; i < 2; ++i) {
            std::string name = std::to_string(i + 1);
            publisher->publish("", queue, envelope)
                .onAck([&, name] { outcomes.push_back(name + " ack"); })
                .onNack([&, name] { outcomes.push_back(name + " nack"); })
                .onLost([&, name] {
                    outcomes.push_back(name + " lost");
                    connection.close();
                });
        }
    };

    EXPECT_TRUE(loop.run());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"1 ack", "2 nack", "2 lost"}));
    EXPECT_EQ(handler.count("lost"), 1u);
    EXPECT_EQ(handler.count("detached"), 1u);
}

TEST(TcpConnectionBroker, ClosedByTheBrokerGivesErrorAndLost)
{
    if (runRabbitmqctl("status") != 0)
        GTEST_SKIP() << "rabbitmqctl cannot reach node " << brokerNode()
                     << ": the broker was not started by scripts/broker";
    Loop loop;
    RecordingHandler handler(loop);
    // the hook below holds the loop: with the broker's heartbeats of 60 s
    // either side would give the other up first once the two runs take
    // some two minutes, and the broker's reason would never come
    handler.heartbeat = 0;
    TcpConnection connection(&handler, Address(Support::brokerAddress()));
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(c->fileno(), reinterpret_cast<sockaddr *>(&local), &length);
        std::string name = connectionName(ntohs(local.sin_port));
        ASSERT_NE(name, "");
        EXPECT_EQ(runRabbitmqctl("close_connection '" + name + "' 'closed by the test'"), 0);
    };

    // the hook holds the loop while two rabbitmqctl runs start an Erlang node
    // each, which takes a minute or more on a loaded machine
    EXPECT_TRUE(loop.run(300));
    ASSERT_GE(handler.events.size(), 4u);
    EXPECT_EQ(handler.count("error: CONNECTION_FORCED - closed by the test"), 1u);
    EXPECT_EQ(handler.count("lost"), 1u);
    EXPECT_EQ(handler.events.back(), "detached");
    EXPECT_EQ(handler.count("detached"), 1u);
}

TEST(TcpConnectionBroker, LoopHeldPastTheSilenceDeadlineKeepsAConnectionWhoseBrokerSpoke)
{
    Loop loop;
    RecordingHandler handler(loop);
    // the client's deadline is 4.5 s after its last read; the broker gives
    // the client up no sooner than 6 s after the client last wrote, and
    // sends its own heartbeats every 1.5 s meanwhile
    handler.heartbeat = 3;
    constexpr auto hold = std::chrono::milliseconds(5000);
    TcpConnection connection(&handler, Address(Support::brokerAddress()));
    std::string queue = Support::uniqueName("transport-hold");
    std::unique_ptr<TcpChannel> channel;
    std::unique_ptr<::Test::Later> holding;
    size_t heardBefore = 0;
    std::string received, failure;

    // after the hold: a message there and back through the same connection
    auto roundTrip = [&] {
        const std::string body = "after the hold";
        channel->publish("", queue, Envelope(body.data(), body.size()));
        channel->consume(queue, "", noack)
            .onReceived([&](const Message &message, uint64_t, bool) {
                received.assign(message.body(), message.bodySize());
                connection.close();
            })
            .onError([&](const char *message) { failure = message; });
    };
    handler.hook = [&](TcpConnection *c, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(c);
        channel->declareQueue(queue, exclusive).onSuccess([&] {
            holding = std::make_unique<::Test::Later>(loop, 0.1, [&] {
                // written now, so that the broker's count starts from here
                connection.heartbeat();
                connection.flush();
                heardBefore = handler.count("heartbeat");
                std::this_thread::sleep_for(hold);
                roundTrip();
            });
        });
    };

    EXPECT_TRUE(loop.run());
    EXPECT_EQ(failure, "");
    EXPECT_EQ(received, "after the hold");
    // the broker's heartbeats did wait through the hold
    EXPECT_GT(handler.count("heartbeat"), heardBefore);
    EXPECT_EQ(handler.events.front(), "attached");
    EXPECT_EQ(handler.count("negotiate 60"), 1u);
    EXPECT_EQ(handler.count("closed"), 1u);
    EXPECT_EQ(handler.count("lost"), 1u);
    EXPECT_EQ(handler.events.back(), "detached");
    for (const auto &event : handler.events) EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;
}

TEST(TcpConnectionBroker, ConsumerThatHoldsTheLoopForEachOfManyBufferedMessagesKeepsTheConnection)
{
    ::Test::HeldConsumer run(Support::brokerAddress(), Support::uniqueName("transport-held-each"));
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.received, run.expected());
    EXPECT_EQ(run.events.back(), "detached");
    for (const char *event : {"closed", "lost", "detached"}) EXPECT_EQ(run.count(event), 1u) << event;
    for (const auto &event : run.events) EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;
}

TEST(TcpConnectionFailure, UnresolvableHostReportsTheResolverTextThenDetached)
{
    auto events = failedConnect("amqp://guest:guest@nonexistent.invalid/");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "attached");
    EXPECT_EQ(events[1].rfind("error: ", 0), 0u);
    EXPECT_NE(events[1], "error: ");
    EXPECT_EQ(events[2], "detached");
}

TEST(TcpConnectionFailure, RefusedConnectReportsTheSystemText)
{
    auto events = failedConnect("amqp://127.0.0.1:" + std::to_string(Support::refusedPort()) + "/");
    EXPECT_EQ(events, (std::vector<std::string>{"attached", "error: Connection refused", "detached"}));
}

TEST(TcpConnectionFailure, ListenerThatNeverAcceptsTimesOutAfterTheConnectTimeout)
{
    FullListener listener;
    if (!listener.full) GTEST_SKIP() << "this network stack accepts every connect: no backlog to fill";
    double seconds = 0;
    auto events = failedConnect("amqp://127.0.0.1:" + std::to_string(listener.port) + "/?connectTimeout=1", &seconds);
    EXPECT_EQ(events, (std::vector<std::string>{"attached", "error: connection timed out", "detached"}));
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 3.0);
}

TEST(TcpConnectionFailure, ConnectTimeoutBeyondWhatPollTakesWaitsInsteadOfWrapping)
{
    struct Case
    {
        const char *timeout;
        const char *why;
    };
    const Case cases[] = {
        {"4294968", "in milliseconds, 968 after a 32-bit wrap"},
        {"99999999999", "beyond an int even in seconds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        auto listener = std::make_unique<FullListener>();
        if (!listener->full) GTEST_SKIP() << "this network stack accepts every connect: no backlog to fill";
        Loop loop;
        RecordingHandler handler(loop);
        TcpConnection connection(
            &handler, Address("amqp://127.0.0.1:" + std::to_string(listener->port) + "/?connectTimeout=" + c.timeout));
        // still waiting after the wrapped time: the listener goes, and the
        // next attempt of the connect is refused
        constexpr double patience = 1.5;
        ::Test::Later vanish(loop, patience, [&] { listener->vacate(); });
        EXPECT_TRUE(loop.run());
        EXPECT_GE(loop.elapsed(), patience);
        EXPECT_EQ(handler.events, (std::vector<std::string>{"attached", "error: Connection refused", "detached"}));
    }
}

TEST(TcpConnectionFailure, NameWhoseFirstAddressNeverAnswersConnectsToTheNext)
{
    Address broker(Support::brokerAddress());
    if (broker.hostname() != "127.0.0.1") GTEST_SKIP() << "the broker is not on 127.0.0.1";
    ::Test::SilentListener silent(broker.port());
    ASSERT_TRUE(silent.listening) << "the broker listens on 127.0.0.3 too";
    // descending: the silent 127.0.0.3 first, whatever order the lookup gives;
    // a connect timeout of 2 s against the readiness limit of 60 s
    std::string address = "amqp://" + broker.login().user() + ":" + broker.login().password() +
                          "@frozen-node.test:" + std::to_string(broker.port()) +
                          "/%2F?connectionOrder=descending&connectTimeout=2";
    int status = ::Test::connectThroughHosts("127.0.0.1 frozen-node.test\n127.0.0.3 frozen-node.test\n", address);
    if (status == ::Test::noNamespace) GTEST_SKIP() << "this test needs root to make a mount namespace";
    EXPECT_EQ(status, ::Test::connectedReady);
    EXPECT_EQ(silent.connects(), 1) << "the silent address is tried first";
}

TEST(TcpConnectionFailure, SecureAddressFailsClearlyWithoutTls)
{
    auto events = failedConnect("amqps://127.0.0.1:" + std::to_string(Support::refusedPort()) + "/");
    EXPECT_EQ(events, (std::vector<std::string>{"attached", std::string("error: ") + TcpResolver::noTls, "detached"}));
}
