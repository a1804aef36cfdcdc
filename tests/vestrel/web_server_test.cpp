/*
 * Exercises WebServer over loopback TCP with raw HTTP/1.1 requests. Requests for /metrics and
 * /domains reach a TestParent, which writes the figures the test set into the writer it is handed.
 * Other paths, and any request that carries a body, never reach the parent. The fixture listens on
 * a port the system picks, each test talks to it through RawClient objects driven by the LoopRig's
 * loop, and TearDown waits until the server holds no connection. Answer splits what a client
 * received at the first blank line, and the long constants fix the exact metrics text down to
 * names, order and values.
 */
#include "vestrel/web_server.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "metrics/metric_writer.h"
#include "resolver/ranges/ip_address.h"
#include "support/fixtures/command.h"
#include "support/fixtures/files.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"
#include "vestrel/domain.h"
#include "vestrel/json_writer.h"
#include "vestrel/metrics.h"

using namespace Zorvane;

namespace {

/** the parent that the Application will be, with the figures set by the test */
struct TestParent : WebServer::Parent
{
    // Written into every /metrics answer; left default-constructed it yields withoutOverflow, all
    // zero and with no overflow section.
    Metrics metrics;
    std::vector<Domain> domains;
    // Counts calls so that tests can prove that 404 and 501 answers never reach the parent.
    int metricsCalls = 0;
    int domainsCalls = 0;

    // when set, the writers are kept here and the answers stay open
    bool keep = false;
    // Holding a writer here holds its answer open; resetting the last pointer is what ends the
    // answer.
    std::shared_ptr<MetricWriter> keptMetrics;
    std::shared_ptr<JsonWriter> keptDomains;

    void onMetrics(std::shared_ptr<MetricWriter> writer) override
    {
        ++metricsCalls;
        // The figures are written before the writer is possibly kept, so a kept answer already
        // holds the full standard text.
        metrics.write(*writer);
        if (keep) keptMetrics = std::move(writer);
    }
    void onDomains(std::shared_ptr<JsonWriter> writer) override
    {
        ++domainsCalls;
        // Domains are written in vector order; a hostname that appears twice is replaced rather
        // than repeated in the output, as RepeatedHostReplacesItsFirstReport checks.
        for (const Domain &domain : domains) domain.write(*writer);
        if (keep) keptDomains = std::move(writer);
    }
};

/** a complete answer split at the empty line */
struct Answer
{
    // Includes the terminating blank line, since substr keeps end + 4 characters.
    std::string head;
    std::string body;
    bool ended = false;

    // ended is copied from the client, so a test can tell whether the server closed the stream.
    explicit Answer(const RawClient &client) : ended(client.ended)
    {
        size_t end = client.received.find("\r\n\r\n");
        // No blank line has arrived: all received text counts as head and the body stays empty.
        if (end == std::string::npos) {
            head = client.received;
            return;
        }
        head = client.received.substr(0, end + 4);
        body = client.received.substr(end + 4);
    }
};

class WebServerTest : public testing::Test
{
protected:
    LoopRig rig;
    TestParent parent;
    WebServer server{rig.loop(), &parent, 50};
    uint16_t port = 0;

    void SetUp() override
    {
        // Port 0 lets the system pick a free port; port() then reports the real one and stays 0
        // when listening fails, as PortInUseIsReported shows.
        ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0));
        port = server.port();
        ASSERT_NE(port, 0);
    }

    // a closed connection goes once its client has gone too, which the loop must see
    void TearDown() override
    {
        // Up to 60 seconds, because closed connections are only dropped after the loop notices
        // that their clients have gone.
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 60.)) << "every connection to end";
    }

    static std::string get(const std::string &target)
    {
        // No Connection header, so the connection stays open by HTTP/1.1 default and any end of
        // stream comes from the server itself.
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }

    /** asks both paths with a parent that keeps the writers; false when they did not arrive */
    bool keepBoth(RawClient &metrics, RawClient &domains)
    {
        // Set before sending, so both handlers keep their writers and neither answer can end
        // before the test releases them.
        parent.keep = true;
        metrics.send(get("/metrics"));
        domains.send(get("/domains"));
        // True only once both handlers have run and stored their writers.
        return rig.runUntil([&] { return parent.keptMetrics && parent.keptDomains; });
    }

    /** one request on a new connection, read until the server ends the stream */
    Answer fetch(const std::string &target)
    {
        RawClient client(port);
        client.send(get(target));
        // pump turning false marks the end of the stream; 200 answers carry no content-length, so
        // that end is where the body stops.
        EXPECT_TRUE(rig.runUntil([&] { return !client.pump(); }, 5.));
        return Answer(client);
    }
};

// Exact text for all-zero figures: the two http gauges have TYPE lines but no HELP, and the text
// stops after memory_held because overflow is off.
const std::string withoutOverflow = "# HELP vestrel_main_consumed number of messages consumed from rabbitmq\n"
                                    "# TYPE vestrel_main_consumed counter\n"
                                    "vestrel_main_consumed 0\n"
                                    "# HELP vestrel_main_acked number of messages acked\n"
                                    "# TYPE vestrel_main_acked counter\n"
                                    "vestrel_main_acked 0\n"
                                    "# HELP vestrel_main_active number of messages active\n"
                                    "# TYPE vestrel_main_active gauge\n"
                                    "vestrel_main_active 0\n"
                                    "# HELP vestrel_publish_delayed number of messages published to the delayed queue\n"
                                    "# TYPE vestrel_publish_delayed counter\n"
                                    "vestrel_publish_delayed 0\n"
                                    "# HELP vestrel_publish_results number of messages published to the results queue\n"
                                    "# TYPE vestrel_publish_results counter\n"
                                    "vestrel_publish_results 0\n"
                                    "# HELP vestrel_publish_unrouted number of result messages rabbitmq could not "
                                    "route and dropped\n"
                                    "# TYPE vestrel_publish_unrouted counter\n"
                                    "vestrel_publish_unrouted 0\n"
                                    "# HELP vestrel_publish_delayed_unrouted number of delayed messages rabbitmq "
                                    "could not route and returned, published again after a back-off\n"
                                    "# TYPE vestrel_publish_delayed_unrouted counter\n"
                                    "vestrel_publish_delayed_unrouted 0\n"
                                    "# TYPE vestrel_http_connections gauge\n"
                                    "vestrel_http_connections 0\n"
                                    "# TYPE vestrel_http_inmemory gauge\n"
                                    "vestrel_http_inmemory 0\n"
                                    "# HELP vestrel_invalid_dropped number of messages acked and dropped as no valid "
                                    "call instruction\n"
                                    "# TYPE vestrel_invalid_dropped counter\n"
                                    "vestrel_invalid_dropped 0\n"
                                    "# HELP vestrel_memory_held bytes held for instructions, counted against the "
                                    "ceiling\n"
                                    "# TYPE vestrel_memory_held gauge\n"
                                    "vestrel_memory_held 0\n";

// Every field gets its own value, so a figure written under the wrong name shows up; overflow =
// true adds the overflow section, and UINT64_MAX checks that the full unsigned 64-bit value is
// printed as 18446744073709551615.
Metrics distinctFigures()
{
    Metrics metrics;
    metrics.mainConsumed = 1;
    metrics.mainAcked = 2;
    metrics.mainActive = 3;
    metrics.publishDelayed = 4;
    metrics.publishResults = 5;
    metrics.publishUnrouted = 13;
    metrics.publishDelayedUnrouted = 14;
    metrics.httpConnections = 6;
    metrics.httpInmemory = 7;
    metrics.invalidDropped = 15;
    metrics.memoryHeld = 16;
    metrics.overflow = true;
    metrics.overflowQueues = 8;
    metrics.overflowConsumed = 9;
    metrics.overflowAcked = 10;
    metrics.overflowPublished = 11;
    metrics.overflowWaiting = 12;
    metrics.overflowActive = UINT64_MAX;
    return metrics;
}

// The overflow lines follow memory_held in a fixed order, with overflow_waiting typed as a gauge.
const std::string withOverflow =
    "# HELP vestrel_main_consumed number of messages consumed from rabbitmq\n"
    "# TYPE vestrel_main_consumed counter\n"
    "vestrel_main_consumed 1\n"
    "# HELP vestrel_main_acked number of messages acked\n"
    "# TYPE vestrel_main_acked counter\n"
    "vestrel_main_acked 2\n"
    "# HELP vestrel_main_active number of messages active\n"
    "# TYPE vestrel_main_active gauge\n"
    "vestrel_main_active 3\n"
    "# HELP vestrel_publish_delayed number of messages published to the delayed queue\n"
    "# TYPE vestrel_publish_delayed counter\n"
    "vestrel_publish_delayed 4\n"
    "# HELP vestrel_publish_results number of messages published to the results queue\n"
    "# TYPE vestrel_publish_results counter\n"
    "vestrel_publish_results 5\n"
    "# HELP vestrel_publish_unrouted number of result messages rabbitmq could not route and dropped\n"
    "# TYPE vestrel_publish_unrouted counter\n"
    "vestrel_publish_unrouted 13\n"
    "# HELP vestrel_publish_delayed_unrouted number of delayed messages rabbitmq could not route and returned, "
    "published again after a back-off\n"
    "# TYPE vestrel_publish_delayed_unrouted counter\n"
    "vestrel_publish_delayed_unrouted 14\n"
    "# TYPE vestrel_http_connections gauge\n"
    "vestrel_http_connections 6\n"
    "# TYPE vestrel_http_inmemory gauge\n"
    "vestrel_http_inmemory 7\n"
    "# HELP vestrel_invalid_dropped number of messages acked and dropped as no valid call instruction\n"
    "# TYPE vestrel_invalid_dropped counter\n"
    "vestrel_invalid_dropped 15\n"
    "# HELP vestrel_memory_held bytes held for instructions, counted against the ceiling\n"
    "# TYPE vestrel_memory_held gauge\n"
    "vestrel_memory_held 16\n"
    "# HELP vestrel_overflow_queues number of overflow queues\n"
    "# TYPE vestrel_overflow_queues gauge\n"
    "vestrel_overflow_queues 8\n"
    "# HELP vestrel_overflow_consumed number of messages from overflow queues consumed\n"
    "# TYPE vestrel_overflow_consumed counter\n"
    "vestrel_overflow_consumed 9\n"
    "# HELP vestrel_overflow_acked number of messages from overflow queues acked\n"
    "# TYPE vestrel_overflow_acked counter\n"
    "vestrel_overflow_acked 10\n"
    "# HELP vestrel_overflow_published number of messages to overflow queues published\n"
    "# TYPE vestrel_overflow_published counter\n"
    "vestrel_overflow_published 11\n"
    "# HELP vestrel_overflow_waiting number of messages to overflow queues waiting to be published\n"
    "# TYPE vestrel_overflow_waiting gauge\n"
    "vestrel_overflow_waiting 12\n"
    "# HELP vestrel_overflow_active number of messages from overflow queues active\n"
    "# TYPE vestrel_overflow_active gauge\n"
    "vestrel_overflow_active 18446744073709551615\n";

/** promtool's verdict on a metrics text: its exit status and what it printed */
std::string promtool(const std::string &text)
{
    Support::TempFile file(text);
    // The echo appends promtool's exit status to its merged output, so one string carries both.
    return Support::command("promtool check metrics < " + file.path + " 2>&1; echo \"exit $?\"");
}

}

TEST_F(WebServerTest, MetricsWithoutOverflowEndAfterTheHttpGauges)
{
    Answer answer = fetch("/metrics");
    EXPECT_TRUE(answer.ended);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.head;
    EXPECT_NE(answer.head.find("\r\ncache-control: no-cache\r\n"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("\r\ncontent-type: text/plain\r\n"), std::string::npos) << answer.head;
    // the body ends with the connection
    EXPECT_EQ(answer.head.find("content-length"), std::string::npos) << answer.head;
    EXPECT_EQ(answer.body, withoutOverflow);
    EXPECT_EQ(parent.metricsCalls, 1);
}

TEST_F(WebServerTest, MetricsWithOverflowInOrderWithGaugeForWaiting)
{
    parent.metrics = distinctFigures();
    Answer answer = fetch("/metrics");
    EXPECT_EQ(answer.body, withOverflow);
}

TEST_F(WebServerTest, PromtoolAcceptsTheMetrics)
{
    // The check depends on an external tool, so it is skipped rather than failed when that tool is
    // absent.
    if (Support::command("command -v promtool").empty())
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    parent.metrics = distinctFigures();
    // Checks both the served text with every overflow figure set and the all-zero constant without
    // the overflow section.
    for (const std::string &body : {fetch("/metrics").body, withoutOverflow}) {
        std::string verdict = promtool(body);
        SCOPED_TRACE(verdict);
        // status 3 is promtool's lint of the names the service must keep
        // (counters without "_total", gauges without HELP); 1 is a text
        // that does not parse
        EXPECT_TRUE(verdict.ends_with("exit 0\n") || verdict.ends_with("exit 3\n"));
        EXPECT_EQ(verdict.find("error"), std::string::npos);
    }
}

TEST_F(WebServerTest, PathsAreMatchedWithoutTheQuery)
{
    // A null type marks a case expected to be 404, which must then be empty with content-length 0.
    struct Case
    {
        const char *target;
        int status;
        const char *type; // content type of a served answer
    };
    // The query is cut off before matching, and the path must then match exactly and with the same
    // case: "/metrics?a=/domains" goes to metrics, while "/x?/metrics", "/metrics/" and "metrics"
    // are 404.
    const Case cases[] = {
        {"/metrics", 200, "text/plain"},
        {"/metrics?x", 200, "text/plain"},
        {"/metrics?", 200, "text/plain"},
        {"/metrics?a=/domains", 200, "text/plain"},
        {"/domains", 200, "application/json"},
        {"/domains?full=1", 200, "application/json"},
        {"/metrics/", 404, nullptr},
        {"/metricsx", 404, nullptr},
        {"/Metrics", 404, nullptr},
        {"/", 404, nullptr},
        {"/domains/x", 404, nullptr},
        {"metrics", 404, nullptr},
        {"/x?/metrics", 404, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        RawClient client(port);
        // Connection: close makes every answer, 404s included, end the stream, so the loop below
        // can wait for !pump.
        client.send("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 5.));
        Answer answer(client);
        EXPECT_EQ(answer.head.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << answer.head;
        if (c.type) {
            EXPECT_NE(answer.head.find(std::string("\r\ncontent-type: ") + c.type + "\r\n"), std::string::npos);
        } else {
            EXPECT_NE(answer.head.find("\r\ncontent-length: 0\r\n"), std::string::npos) << answer.head;
            EXPECT_EQ(answer.body, "");
        }
    }
    // Four of the cases are served metrics and two are served domains; these counts show that no
    // 404 case called the parent.
    EXPECT_EQ(parent.metricsCalls, 4);
    EXPECT_EQ(parent.domainsCalls, 2);
}

// a 404 is complete: the client reads its end from the head and goes on
// with the same connection instead of waiting for a close
TEST_F(WebServerTest, NotFoundIsACompleteAnswerOnAKeptConnection)
{
    RawClient client(port);
    client.send(get("/nothing"));
    // pump runs inside the condition because a 404 does not close the stream; the loop waits only
    // for the end of the head.
    ASSERT_TRUE(rig.runUntil([&] {
        client.pump();
        return client.has("\r\n\r\n");
    }));
    EXPECT_EQ(client.received.rfind("HTTP/1.1 404 ", 0), 0u) << client.received;
    EXPECT_TRUE(client.has("\r\ncontent-length: 0\r\n"));
    // Nothing follows the head, matching content-length 0.
    EXPECT_TRUE(client.received.ends_with("\r\n\r\n"));
    EXPECT_FALSE(client.ended);

    // The same connection is reused, which works only if the 404 was a complete answer.
    client.send(get("/metrics"));
    ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 5.));
    // Both answers arrived on one connection, the second one ending with the standard metrics
    // text.
    EXPECT_EQ(client.responses(), 2u);
    EXPECT_TRUE(client.received.ends_with(withoutOverflow));
}

// No path takes a body: a request with one is answered 501 as soon as its
// head is read, none of the body is awaited or kept, and the stream ends
TEST_F(WebServerTest, RequestWithABodyIsAnswered501AtOnce)
{
    // One head announces a body of 5242880 bytes through content-length, the other a chunked body;
    // either marks a request with a body.
    const std::string heads[] = {
        "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-length: 5242880\r\n\r\n",
        "PUT /domains HTTP/1.1\r\nHost: 127.0.0.1\r\ntransfer-encoding: chunked\r\n\r\n",
    };
    for (const auto &head : heads) {
        SCOPED_TRACE(head);
        RawClient client(port);
        // Only a fragment of the body is sent, so a server that waited for the rest would never
        // answer.
        client.send(head + "start of a body");
        ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 60.)) << "the answer and the end of the stream";
        EXPECT_EQ(client.received.rfind("HTTP/1.1 501 Not Implemented\r\n", 0), 0u) << client.received;
        EXPECT_TRUE(client.has("\r\nconnection: close\r\n"));
    }
    // The parent is never called for a request with a body, whatever its path.
    EXPECT_EQ(parent.metricsCalls, 0);
    EXPECT_EQ(parent.domainsCalls, 0);
}

TEST_F(WebServerTest, DomainsWithoutHostsAreAnEmptyObjectEachTime)
{
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Answer answer = fetch("/domains");
        EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.head;
        EXPECT_NE(answer.head.find("\r\ncache-control: no-cache\r\n"), std::string::npos) << answer.head;
        EXPECT_NE(answer.head.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << answer.head;
        EXPECT_EQ(answer.head.find("content-length"), std::string::npos) << answer.head;
        // An empty object, because the parent has no domains; each fetch calls the parent anew.
        EXPECT_EQ(answer.body, "{ }");
    }
    EXPECT_EQ(parent.domainsCalls, 2);
}

TEST_F(WebServerTest, DomainsHoldEveryHostInReportOrder)
{
    // Fields in order: hostname, total, active, idle, memory, rabbit; for example b.example gives
    // total 3, active 2, idle 1, memory 4 and rabbit 0. The output keeps this vector order rather
    // than sorting.
    parent.domains = {{"b.example", 3, 2, 1, 4, 0}, {"a.example", 1, 0, 1, 0, 7}};
    Answer answer = fetch("/domains");
    EXPECT_EQ(answer.body, "{ \"b.example\": { \"hostname\": \"b.example\", \"connections\": "
                           "{ \"total\": 3, \"active\": 2, \"idle\": 1 }, \"queues\": { \"memory\": 4, \"rabbit\": 0 } "
                           "}, \"a.example\": { \"hostname\": \"a.example\", \"connections\": { \"total\": 1, "
                           "\"active\": 0, \"idle\": 1 }, \"queues\": { \"memory\": 0, \"rabbit\": 7 } } }");
}

TEST_F(WebServerTest, RepeatedHostReplacesItsFirstReport)
{
    // The third entry repeats a.example, so the answer has two keys, and a.example carries total
    // 5, memory 9 and rabbit 3 from its later report.
    parent.domains = {{"a.example", 1, 1, 0, 0, 0}, {"b.example", 2, 0, 2, 0, 0}, {"a.example", 5, 4, 1, 9, 3}};
    Answer answer = fetch("/domains");
    // Parsed rather than compared as text, since the key order after a replacement is not what is
    // checked here.
    JSON::Value value = JSON::Value::parse(answer.body);
    ASSERT_EQ(value.type(), JSON::Type::Object) << answer.body;
    EXPECT_EQ(value.size(), 2u);
    EXPECT_EQ(value["a.example"]["connections"]["total"].numeric(), 5);
    EXPECT_EQ(value["a.example"]["queues"]["memory"].numeric(), 9);
    EXPECT_EQ(value["a.example"]["queues"]["rabbit"].numeric(), 3);
    EXPECT_EQ(value["b.example"]["connections"]["idle"].numeric(), 2);
}

// a parent that keeps the writer answers later: the answer ends when the
// last holder lets go, not when onMetrics or onDomains returns
TEST_F(WebServerTest, AnswerEndsWhenTheLastHolderReleasesTheWriter)
{
    RawClient metrics(port), domains(port);
    ASSERT_TRUE(keepBoth(metrics, domains));
    // A short run of the loop: both streams stay open (pump true), while the metrics head has
    // already been sent.
    rig.runFor(0.05);
    EXPECT_TRUE(metrics.pump());
    EXPECT_TRUE(domains.pump());
    EXPECT_TRUE(metrics.has("\r\n\r\n"));

    Domain late{"late.example", 1, 1, 0, 0, 0};
    // Writes made after the handler returned still reach the answer.
    late.write(*parent.keptDomains);
    // The name gets the vestrel_ prefix and only a TYPE line, appended after the standard figures,
    // as the check below shows.
    parent.keptMetrics->gauge("late", 1);
    // Releasing the last holders ends both answers and lets the streams close.
    parent.keptMetrics.reset();
    parent.keptDomains.reset();
    ASSERT_TRUE(rig.runUntil([&] { return !metrics.pump() && !domains.pump(); }, 5.));
    EXPECT_TRUE(metrics.received.ends_with(withoutOverflow + "# TYPE vestrel_late gauge\nvestrel_late 1\n"));
    EXPECT_EQ(JSON::Value::parse(Answer(domains).body)["late.example"]["hostname"].c_str(),
              std::string("late.example"));
}

// the client hangs up while the parent still holds the writers; releasing
// them later must neither write to a freed connection nor leak it
TEST_F(WebServerTest, ClientGoneBeforeTheWriterIsReleased)
{
    {
        // The clients close at the end of this scope while the parent still holds both writers.
        RawClient metrics(port), domains(port);
        ASSERT_TRUE(keepBoth(metrics, domains));
    }
    // Lets the loop see the hang-ups before the writers are used.
    rig.runFor(0.05);
    parent.keptMetrics->counter("after", 1);
    parent.keptMetrics.reset();
    parent.keptDomains.reset();
    rig.runFor(0.05);

    // the server still answers
    parent.keep = false;
    EXPECT_EQ(fetch("/metrics").body, withoutOverflow);
}

TEST_F(WebServerTest, PortInUseIsReported)
{
    // Holds a port, so a second listen on it must fail.
    RawListener taken;
    WebServer second(rig.loop(), &parent, 50);
    EXPECT_FALSE(second.listen(Dns::IpAddress("127.0.0.1"), taken.port));
    // After a failed listen the server reports no port.
    EXPECT_EQ(second.port(), 0);
}
