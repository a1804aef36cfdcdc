/*
 * Each test runs a real Httpd::Server on a LoopRig with a handler that passes every GET to the
 * test's function through a MetricWriter, then reads the raw bytes back with a RawClient. A test
 * sets handler.write, and the prefix if it wants another one, before calling answer or body,
 * because the server only starts listening inside answer. The checks cover the HELP and TYPE
 * lines, the prefix on every name, the headers of an answer ended by the close, and an answer far
 * larger than one buffer.
 */
#include "metrics/metric_writer.h"

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "resolver/ranges/ip_address.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;

namespace {

/** a server whose every GET is answered by the test's function through a MetricWriter */
struct WriterHandler : Httpd::Handler
{
    // Put in front of every metric name, so "messages" is written as "fennic_messages". It is read
    // at each fetch, so a test may change it before asking.
    const char *prefix = "fennic_";
    std::function<void(MetricWriter &)> write;

    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        // the answer ends when the writer goes, at the end of this call
        write(*MetricWriter::answer(connection, header, prefix));
        return nullptr;
    }
};

class MetricWriterTest : public testing::Test
{
protected:
    LoopRig rig;
    WriterHandler handler;
    Httpd::Server server{rig.loop(), nullptr, &handler, 0};

    void TearDown() override
    {
        // Waits up to five seconds for the server to hold no connection, so every test also checks
        // that its answer's connection was closed and released.
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 5.));
    }

    /** the whole answer, read until the writer's release closed the connection */
    std::string answer()
    {
        // Port 0 lets the system choose a free port, which server.port(false) then reports to the
        // client.
        EXPECT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        RawClient client(server.port(false));
        client.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Pumps the loop until the client's pump reports nothing more, which is how the close that
        // ends the body is seen.
        EXPECT_TRUE(rig.runUntil([&] { return !client.pump(); }, 5.));
        return client.received;
    }

    /** the body of the answer */
    std::string body()
    {
        std::string received = answer();
        // The body starts after the first blank line; an answer with no blank line gives an empty
        // body rather than a throw.
        size_t end = received.find("\r\n\r\n");
        return end == std::string::npos ? "" : received.substr(end + 4);
    }
};

}

TEST_F(MetricWriterTest, LinesCarryThePrefixAndPlainDecimals)
{
    handler.write = [](MetricWriter &writer) {
        writer.help("messages", "number of messages consumed");
        writer.counter("messages", 0);
        writer.gauge("active", 42);
        // UINT64_MAX checks that the largest value is written with all twenty digits, with no sign
        // or exponent.
        writer.counter("largest", UINT64_MAX);
    };
    EXPECT_EQ(body(), "# HELP fennic_messages number of messages consumed\n"
                      "# TYPE fennic_messages counter\n"
                      "fennic_messages 0\n"
                      "# TYPE fennic_active gauge\n"
                      "fennic_active 42\n"
                      "# TYPE fennic_largest counter\n"
                      "fennic_largest 18446744073709551615\n");
}

TEST_F(MetricWriterTest, NothingWrittenIsAnEmptyBody)
{
    handler.write = [](MetricWriter &) {};
    EXPECT_EQ(body(), "");
}

// the body has no length: the close ends it, so nothing may cache a partial answer
TEST_F(MetricWriterTest, AnswerIsUncachedPlainTextEndedByTheClose)
{
    handler.write = [](MetricWriter &writer) { writer.gauge("up", 1); };
    std::string received = answer();
    // The cut keeps the CRLF of the last header line, so the searches for "\r\n<name>...\r\n" also
    // match whichever header comes last.
    std::string head = received.substr(0, received.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_NE(head.find("\r\ncache-control: no-cache\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\ncontent-type: text/plain\r\n"), std::string::npos) << head;
    // Searching without the first letter finds the header whether it is written Content-Length or
    // content-length.
    EXPECT_EQ(head.find("ontent-length"), std::string::npos) << head;
    EXPECT_EQ(received.substr(head.size() + 2), "# TYPE fennic_up gauge\nfennic_up 1\n");
}

// far more than the connection's output buffer: every line arrives, in order
TEST_F(MetricWriterTest, LongAnswerArrivesWhole)
{
    handler.prefix = "vestrel_";
    std::string expected;
    handler.write = [&](MetricWriter &writer) {
        // Help texts run from empty (i = 0) to 96 letters, so the lines differ in length and a
        // dropped or reordered piece would show in the comparison.
        for (uint64_t i = 0; i < 2000; ++i) {
            std::string name = "metric_" + std::to_string(i);
            writer.help(name.c_str(), std::string(i % 97, 'h').c_str());
            writer.gauge(name.c_str(), i * 7919);
            expected += "# HELP vestrel_" + name + " " + std::string(i % 97, 'h') + "\n# TYPE vestrel_" + name +
                        " gauge\nvestrel_" + name + " " + std::to_string(i * 7919) + "\n";
        }
    };
    std::string received = body();
    // Guards that the answer really passed 100000 bytes, so the comparison below covers a long
    // answer.
    EXPECT_GT(received.size(), size_t(100000));
    EXPECT_EQ(received, expected);
}
