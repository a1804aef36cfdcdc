// AMQP over TLS against the real broker: traffic, and the check of the
// broker's certificate chain and host name before any login.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../loop_rig.h"
#include "../pieced_bodies.h"
#include "../silent_node.h"
#include "amqp/channel/reliable.h"
#include "amqp/fields/envelope.h"
#include "amqp/fields/message.h"
#include "amqp/transport/openssl.h"
#include "amqp/transport/tcp_channel.h"
#include "amqp/transport/tcp_connection.h"
#include "openssl/library.h"
#include "support/fixtures/peak_heap.h"
#include "support/fixtures/test_ca.h"
#include "support/services/broker.h"

using namespace AMQP;
using Test::Loop;
using Test::RecordingHandler;

namespace {

constexpr int messageCount = 1000;
constexpr uint16_t prefetch = 100;
constexpr const char *refused = "error: TLS certificate of the broker refused: ";

// The toolkit's OpenSSL, handed to the client as a service does before its
// first connection: libssl is not in this program's global scope.
const bool handed = [] {
    AMQP::openssl(Zorvane::OpenSSL::library().handle());
    return true;
}();

// The broker's TLS address with its host replaced and the options added;
// without a path, so that the virtual host stays "/".
std::string tlsAddress(const std::string &host, const std::string &options)
{
    std::string address = Support::tlsBrokerAddress();
    size_t at = address.find('@');
    size_t start = at == std::string::npos ? address.find("://") + 3 : at + 1;
    size_t colon = address.find(':', start);
    size_t path = address.find('/', colon);
    return address.substr(0, start) + host + address.substr(colon, path - colon) + "?" + options;
}

std::string trustingTestCa() { return "cacert=" + Support::brokerCaFile(); }

// Connects, closes as soon as the connection is ready; the events heard.
std::vector<std::string> connectAndClose(const std::string &address)
{
    Loop loop;
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(address));
    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event == "ready") connection.close();
    };
    EXPECT_TRUE(loop.run());
    EXPECT_TRUE(connection.closed());
    return handler.events;
}

const std::vector<std::string> closedCleanly{"attached", "connected", "negotiate 60", "ready",
                                             "closed",   "lost",      "detached"};

}

TEST(SslBroker, ThousandMessagesPublishedAndConsumedOverTls)
{
    ASSERT_TRUE(handed);
    Loop loop;
    RecordingHandler handler(loop);
    TcpConnection connection(&handler, Address(tlsAddress("localhost", trustingTestCa())));
    std::string queue = Support::uniqueName("tls-traffic");
    std::unique_ptr<TcpChannel> channel;
    int received = 0, wrong = 0;
    std::string failure;

    handler.hook = [&](TcpConnection *, const std::string &event) {
        if (event != "ready") return;
        channel = std::make_unique<TcpChannel>(&connection);
        channel->onError([&](const char *message) { failure = message; });
        channel->declareQueue(queue, autodelete);
        channel->setQos(prefetch);
        for (int i = 0; i < messageCount; ++i) {
            std::string body = "message " + std::to_string(i);
            channel->publish("", queue, Envelope(body.data(), body.size()));
        }
        channel->consume(queue).onReceived([&](const Message &message, uint64_t tag, bool) {
            std::string expected = "message " + std::to_string(received);
            if (std::string(message.body(), message.bodySize()) != expected) ++wrong;
            channel->ack(tag);
            if (++received == messageCount)
                channel->removeQueue(queue).onSuccess([&](uint32_t) { connection.close(); });
        });
    };

    EXPECT_TRUE(loop.run(120)) << "the loop did not end";
    // the consumer kept its channel open until the connection's close-ok
    EXPECT_EQ(failure, "connection closed");
    EXPECT_EQ(received, messageCount);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(handler.events, closedCleanly);
}

TEST(SslBroker, SharedBodiesGoOutUncopiedInOrderWithSmallOnesAndComeBackWhole)
{
    ASSERT_TRUE(handed);
    // large bodies of several frames (one ending on a frame's border) between
    // small ones, and one far larger than what TLS buffers: a copy of it in
    // the output shows in the heap's peak
    constexpr size_t largest = size_t(16) << 20;
    const size_t sizes[] = {5, 3 * 1024 * 1024 + 11, 7, 2 * 131064, 9, largest};
    struct Case
    {
        const char *name;
        bool shared;
    };
    const Case cases[] = {{"shared", true}, {"copied", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<const std::string>> owners;
        std::vector<std::weak_ptr<const std::string>> watched;
        for (size_t index = 0; index < std::size(sizes); ++index) {
            std::string body(sizes[index], '\0');
            for (size_t at = 0; at < body.size(); ++at) body[at] = static_cast<char>(at * 11 + index + at / 509);
            owners.push_back(std::make_shared<const std::string>(std::move(body)));
            watched.push_back(owners.back());
        }
        const std::vector<std::shared_ptr<const std::string>> expected = owners;
        Loop loop;
        RecordingHandler handler(loop);
        TcpConnection connection(&handler, Address(tlsAddress("localhost", trustingTestCa())));
        std::string queue = Support::uniqueName("tls-shared");
        std::unique_ptr<TcpChannel> channel;
        std::unique_ptr<Reliable<Tagger>> publisher;
        std::optional<Support::PeakHeap> peak;
        size_t growth = 0;
        std::vector<std::string> received;
        size_t acks = 0, failures = 0;
        std::string failure;
        std::function<void()> publish;

        handler.hook = [&](TcpConnection *, const std::string &event) {
            if (event != "ready") return;
            channel = std::make_unique<TcpChannel>(&connection);
            auto &declared = channel->declareQueue(queue, exclusive);
            declared.onError([&](const char *message) { failure = message; });
            declared.onSuccess([&] {
                publisher = std::make_unique<Reliable<Tagger>>(*channel);
                // once confirm.select is answered: publications the channel
                // holds back while it waits are copied, shared or not
                channel->declareQueue(queue, passive).onSuccess([&] { publish(); });
            });
        };
        publish = [&] {
            peak.emplace();
            for (auto &owner : owners) {
                Envelope envelope(owner->data(), owner->size());
                if (c.shared) envelope.share(owner);
                publisher->publish("", queue, envelope)
                    .onAck([&] {
                        if (++acks < owners.size()) return;
                        growth = peak->growth();
                        channel->consume(queue, "", noack).onReceived([&](const Message &message, uint64_t, bool) {
                            received.emplace_back(message.body(), message.bodySize());
                            if (received.size() == owners.size()) connection.close();
                        });
                    })
                    .onNack([&] { ++failures; })
                    .onLost([&] { ++failures; });
                // from here on only the output may hold it
                owner.reset();
            }
        };

        EXPECT_TRUE(loop.run(120)) << "the loop did not end";
        EXPECT_EQ(failure, "");
        EXPECT_EQ(failures, 0u);
        ASSERT_EQ(received.size(), expected.size());
        for (size_t index = 0; index < expected.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(received[index].size(), expected[index]->size());
            EXPECT_TRUE(received[index] == *expected[index]) << "the bytes differ";
        }
        // the output made no copy of a shared body; a copied one shows
        if (c.shared) EXPECT_LT(growth, largest / 4);
        else EXPECT_GE(growth, largest);
        // each let go once written
        received.clear();
        for (size_t index = 0; index < watched.size(); ++index) EXPECT_EQ(watched[index].use_count(), 1) << index;
    }
}

TEST(SslBroker, ConsumerThatHoldsTheLoopForEachOfManyBufferedMessagesKeepsTheConnection)
{
    ::Test::HeldConsumer run(tlsAddress("localhost", trustingTestCa()), Support::uniqueName("tls-held-each"));
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.received, run.expected());
    EXPECT_EQ(run.events.back(), "detached");
    for (const char *event : {"closed", "lost", "detached"}) EXPECT_EQ(run.count(event), 1u) << event;
    for (const auto &event : run.events) EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;
}

TEST(SslBroker, VerifiedOrExplicitlyUncheckedConnectionsLogIn)
{
    struct Case
    {
        const char *host;
        std::string options;
    };
    const Case cases[] = {
        {"localhost", trustingTestCa()},
        // an address literal is checked against the certificate's addresses
        {"127.0.0.1", trustingTestCa()},
        // a name the certificate does not carry, and a CA nobody trusts
        {"127.1", "verify=false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + "?" + c.options);
        EXPECT_EQ(connectAndClose(tlsAddress(c.host, c.options)), closedCleanly);
    }
}

TEST(SslBroker, BrokerFailingTheCertificateCheckIsRefusedBeforeLogin)
{
    Support::TestCa otherCa("Other Test CA");
    struct Case
    {
        const char *what;
        const char *host;
        std::string options;
    };
    const Case cases[] = {
        {"certificate from another CA", "localhost", "cacert=" + otherCa.caFile()},
        {"test CA not in the default trust store", "localhost", ""},
        // "127.1" reaches 127.0.0.1 without being a name the certificate carries
        {"name mismatch", "127.1", trustingTestCa()},
        {"verification on unless turned off by exactly verify=false", "127.1", trustingTestCa() + "&verify=no"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> events = ::Test::eventsOfConnection(tlsAddress(c.host, c.options));
        // no negotiation: the broker never got as far as the login
        ASSERT_EQ(events.size(), 5u);
        EXPECT_EQ(events[0], "attached");
        EXPECT_EQ(events[1], "connected");
        EXPECT_EQ(events[2].rfind(refused, 0), 0u) << events[2];
        EXPECT_EQ(events[3], "lost");
        EXPECT_EQ(events[4], "detached");
    }
}

TEST(SslBroker, HostNameMismatchNamesTheReason)
{
    std::vector<std::string> events = ::Test::eventsOfConnection(tlsAddress("127.1", trustingTestCa()));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2], std::string(refused) + "hostname mismatch");
}

TEST(SslBroker, UnreadableCaFileFailsBeforeTheHandshake)
{
    EXPECT_EQ(::Test::eventsOfConnection(tlsAddress("localhost", "cacert=/nonexistent/ca.pem")),
              (std::vector<std::string>{"attached", "connected", "error: failed to load CA file /nonexistent/ca.pem",
                                        "detached"}));
}

namespace {

// Answers onSecuring or onSecured with false.
class RefusingHandler : public RecordingHandler
{
public:
    RefusingHandler(Loop &loop, bool atSecuring) : RecordingHandler(loop), _atSecuring(atSecuring) {}
    bool onSecuring(TcpConnection *, SSL *ssl) override { return !_atSecuring && ssl != nullptr; }
    bool onSecured(TcpConnection *, const SSL *) override { return _atSecuring; }

private:
    bool _atSecuring;
};

}

TEST(SslBroker, HandlerRefusalsEndTheConnection)
{
    struct Case
    {
        bool atSecuring;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {true, {"attached", "connected", "error: failed to initialize SSL structure in user space", "detached"}},
        // the TLS close exchange runs before the socket goes
        {false, {"attached", "connected", "error: TLS connection has been rejected", "lost", "detached"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.atSecuring ? "onSecuring" : "onSecured");
        Loop loop;
        RefusingHandler handler(loop, c.atSecuring);
        TcpConnection connection(&handler, Address(tlsAddress("localhost", trustingTestCa())));
        EXPECT_TRUE(loop.run());
        EXPECT_EQ(handler.events, c.events);
    }
}

TEST(SslBroker, NameWhoseFirstAddressNeverAnswersConnectsToTheNext)
{
    ASSERT_TRUE(handed);
    Address broker(Support::tlsBrokerAddress());
    if (broker.hostname() != "localhost") GTEST_SKIP() << "the TLS broker is not named localhost";
    ::Test::SilentListener silent(broker.port());
    ASSERT_TRUE(silent.listening) << "the broker listens on 127.0.0.3 too";
    // the silent 127.0.0.3 first; a connect timeout of 2 s against the
    // readiness limit of 60 s, which the child's run would not outlast
    std::string address = tlsAddress("localhost", trustingTestCa() + "&connectionOrder=descending&connectTimeout=2");
    int status = ::Test::connectThroughHosts("127.0.0.1 localhost\n127.0.0.3 localhost\n", address);
    if (status == ::Test::noNamespace) GTEST_SKIP() << "this test needs root to make a mount namespace";
    EXPECT_EQ(status, ::Test::connectedReady);
    EXPECT_EQ(silent.connects(), 1) << "the silent address is tried first, once";
}

TEST(SslBroker, PiecedBodiesComeBackAsTheirConcatenation)
{
    ASSERT_TRUE(handed);
    // each body twice: held back (and framed as a copy) while confirm.select is unanswered, then shared
    const auto bodies = Bodies::piecedBodies();
    const Bodies::PiecedRoundTrip trip(Address(tlsAddress("localhost", trustingTestCa())),
                                       Support::uniqueName("tls-pieced"), bodies);
    trip.check(bodies);
}
