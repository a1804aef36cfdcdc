// The application frame as a process: the probe program in tests/support
// consumes a queue of the real broker and is driven with signals.
#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "rabbit/rest/client.h"
#include "support/fixtures/child_process.h"
#include "support/fixtures/eventually.h"
#include "support/rigs/broker_session.h"
#include "support/services/management.h"

using namespace std::chrono_literals;
using Support::ChildProcess;

namespace {

// The probe on the address and queue; waits for a line of its output.
struct Probe
{
    ChildProcess process;

    Probe(const std::string &address, const std::string &queue, const std::string &prefetch = "")
        : process(RABBIT_PROBE, prefetch.empty() ? std::vector<std::string>{address, queue}
                                                 : std::vector<std::string>{address, queue, prefetch})
    {}

    // reads lines until one equals the text; false when the output ends or the time runs out
    bool expect(const std::string &text, std::chrono::milliseconds limit = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (auto line = process.line(std::chrono::duration_cast<std::chrono::milliseconds>(
                   deadline - std::chrono::steady_clock::now()))) {
            seen += *line + "\n";
            if (*line == text) return true;
        }
        return false;
    }

    std::string seen;
};

// The broker's address with another password.
std::string withPassword(const std::string &address, const std::string &password)
{
    size_t start = address.find("://") + 3;
    size_t at = address.find('@', start);
    size_t colon = address.find(':', start);
    return address.substr(0, colon + 1) + password + address.substr(at);
}

// The TLS address with an option, keeping the default virtual host.
std::string tlsWith(const std::string &option)
{
    std::string address = Support::tlsBrokerAddress();
    if (!address.empty() && address.back() == '/') address.pop_back();
    return address + "?" + option;
}

// The lines "[YYYY-MM-DD HH:MM:SS] " + text + ..., holding also the detail when one is given.
size_t stampedLines(const std::string &errors, const std::string &text, const std::string &detail = "")
{
    static constexpr const char *shape = "[dddd-dd-dd dd:dd:dd] ";
    std::istringstream lines(errors);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        bool stamped = line.size() > 22;
        for (size_t i = 0; stamped && shape[i] != '\0'; ++i)
            stamped = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (stamped && line.compare(22, text.size(), text) == 0 && line.find(detail) != std::string::npos) ++count;
    }
    return count;
}

bool stampedLine(const std::string &errors, const std::string &text, const std::string &detail = "")
{
    return stampedLines(errors, text, detail) != 0;
}

}

TEST(ApplicationProcess, SettlesByBodyWithTheGivenPrefetchAndStopsInOrder)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-probe");
    session.publish(queue, "first");
    session.publish(queue, "requeue");
    Probe probe(Support::brokerAddress(), queue, "7");
    ASSERT_TRUE(probe.expect("received first 0")) << probe.seen << probe.process.errors();
    ASSERT_TRUE(probe.expect("received requeue 0")) << probe.seen;
    // the broker delivered the rejected message again
    ASSERT_TRUE(probe.expect("received requeue 1")) << probe.seen;

    std::string details;
    EXPECT_TRUE(Support::eventually(
        [&] {
            details = Support::Management().request("GET", "/api/queues/%2F/" + queue).body;
            return details.find("\"consumer_details\":[{") != std::string::npos;
        },
        15s))
        << details;
    EXPECT_NE(details.find("\"prefetch_count\":7,"), std::string::npos) << details;

    ASSERT_TRUE(probe.process.signal(SIGTERM));
    EXPECT_TRUE(probe.expect("stopped")) << probe.seen;
    EXPECT_EQ(probe.process.wait(10s), std::optional<int>(0));
    EXPECT_EQ(probe.process.errors(), "");
    EXPECT_EQ(session.ready(queue), 0);
    EXPECT_EQ(session.consumers(queue), 0);
}

TEST(ApplicationProcess, StopWithDeliveriesOutstandingEndsAfterTheLastSettlement)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-probe-hold");
    for (int i = 0; i < 3; ++i) session.publish(queue, "hold");
    Probe probe(Support::brokerAddress(), queue, "10");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(probe.expect("received hold 0")) << probe.seen << probe.process.errors();

    // SIGPIPE does not stop it
    ASSERT_TRUE(probe.process.signal(SIGPIPE));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(probe.process.running());
    EXPECT_EQ(session.consumers(queue), 1);

    // the consumer is cancelled at once, but the process waits for its deliveries
    ASSERT_TRUE(probe.process.signal(SIGTERM));
    EXPECT_TRUE(Support::eventually([&] { return session.consumers(queue) == 0; }));
    session.publish(queue, "late");
    // a second signal only repeats the request
    ASSERT_TRUE(probe.process.signal(SIGTERM));
    ASSERT_TRUE(probe.process.signal(SIGINT));
    EXPECT_FALSE(probe.process.wait(500ms));
    EXPECT_FALSE(probe.expect("stopped", 100ms)) << probe.seen;

    ASSERT_TRUE(probe.process.signal(SIGUSR1));
    EXPECT_TRUE(probe.expect("settled 3")) << probe.seen;
    EXPECT_TRUE(probe.expect("stopped")) << probe.seen;
    EXPECT_EQ(probe.process.wait(10s), std::optional<int>(0));
    EXPECT_EQ(probe.seen.find("late"), std::string::npos) << probe.seen;
    EXPECT_EQ(probe.process.errors(), "");
    // the three were acknowledged; only the late one waits
    EXPECT_EQ(session.ready(queue), 1);
}

TEST(ApplicationProcess, MissingQueueIsAConsumerErrorAndAFailedExit)
{
    Probe probe(Support::brokerAddress(), Support::uniqueName("rabbit-probe-missing"), "5");
    EXPECT_EQ(probe.process.wait(10s), std::optional<int>(1));
    EXPECT_TRUE(stampedLine(probe.process.errors(), "RabbitMQ consumer error: ", "NOT_FOUND"))
        << probe.process.errors();
}

TEST(ApplicationProcess, FailedConnectionsAreConnectionErrorsAndFailedExits)
{
    struct Case
    {
        const char *name;
        std::string address;
    } cases[] = {
        {"wrong password", withPassword(Support::brokerAddress(), "wrong")},
        {"nobody listening", "amqp://guest:guest@127.0.0.1:1/"},
        // TLS checks the broker's certificate: the test CA is not trusted unless named
        {"untrusted broker certificate", tlsWith("connectTimeout=5")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe(c.address, "anything", "5");
        EXPECT_EQ(probe.process.wait(20s), std::optional<int>(1));
        EXPECT_TRUE(stampedLine(probe.process.errors(), "RabbitMQ connection error: ")) << probe.process.errors();
        // the consumer's channel fails with the connection, and reports the same failure first: written once
        EXPECT_EQ(stampedLines(probe.process.errors(), "RabbitMQ "), 1u) << probe.process.errors();
        EXPECT_EQ(probe.seen, "");
    }
}

TEST(ApplicationProcess, ConsumesOverVerifiedTls)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-probe-tls");
    session.publish(queue, "secret");
    Probe probe(tlsWith("cacert=" + Support::brokerCaFile()), queue);
    // a TLS start (its probe, handshake and certificate check) takes seconds on a loaded machine
    ASSERT_TRUE(probe.expect("received secret 0", 60s)) << probe.seen << probe.process.errors();
    ASSERT_TRUE(probe.process.signal(SIGHUP));
    EXPECT_TRUE(probe.expect("stopped")) << probe.seen;
    EXPECT_EQ(probe.process.wait(10s), std::optional<int>(0));
    EXPECT_EQ(probe.process.errors(), "");
    EXPECT_EQ(session.ready(queue), 0);
}

TEST(ApplicationProcess, ConnectionClosedByTheBrokerIsAFailedExit)
{
    BrokerSession session;
    std::string queue = session.queue("rabbit-probe-forced");
    session.publish(queue, "first");
    Probe probe(Support::brokerAddress(), queue, "3");
    ASSERT_TRUE(probe.expect("received first 0")) << probe.seen << probe.process.errors();

    // the probe's connection, as the broker names it ("127.0.0.1:43210 -> 127.0.0.1:5672")
    Support::Management management;
    std::string connection;
    ASSERT_TRUE(Support::eventually(
        [&] {
            static const std::string key = "\"connection_name\":\"";
            std::string details = management.request("GET", "/api/queues/%2F/" + queue).body;
            size_t at = details.find(key);
            if (at == std::string::npos) return false;
            at += key.size();
            connection = details.substr(at, details.find('"', at) - at);
            return true;
        },
        15s));
    auto closed =
        management.request("DELETE", "/api/connections/" + Zorvane::Rabbit::Rest::Client::segment(connection));
    EXPECT_EQ(closed.status, 204) << closed.body;

    // not an orderly stop: a connection error and a failed exit
    EXPECT_EQ(probe.process.wait(10s), std::optional<int>(1));
    EXPECT_TRUE(stampedLine(probe.process.errors(), "RabbitMQ connection error: ", "CONNECTION_FORCED"))
        << probe.process.errors();
    EXPECT_EQ(probe.seen.find("stopped"), std::string::npos) << probe.seen;
}
