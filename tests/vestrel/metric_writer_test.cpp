/*
 * Checks that MetricWriter turns gauge, counter and help calls into text lines whose names carry
 * the handler's prefix, over a real HTTP server on loopback. Each test stores a write function in
 * the handler, then calls body(). body() listens, sends one raw GET, pumps the loop until the
 * client stops, and returns what follows the header block. TearDown then waits until the server
 * holds no connections, so a writer that leaves its connection open fails every test.
 */
#include "vestrel/metric_writer.h"
#include "httpd/connection.h"
#include "httpd/features.h"
#include "httpd/handler.h"
#include "httpd/header.h"
#include "httpd/server.h"
#include "resolver/ip_address.h"
#include "support/raw_client.h"
#include "support/socket_rig.h"
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace Zorvane;

namespace {

/** a server whose every GET is answered by the test's function through a MetricWriter */
struct WriterHandler : Httpd::Handler
{
    // Prepended to every metric name in the output; a test may replace it before calling body().
    const char *prefix = "fennic_";
    std::function<void(MetricWriter &)> write;

    Httpd::Collector *onFetch(Httpd::Connection *connection, const Httpd::Header &header) override
    {
        // The status and headers go out first and the bare "\r\n" ends the header block, so
        // everything the writer emits is body text that body() finds after "\r\n\r\n".
        connection->result(Httpd::Features(header), 200);
        connection->buffer("\r\n", 2);
        MetricWriter writer(connection, prefix);
        write(writer);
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
        // The five-second limit turns a connection that is never closed into a failure instead of
        // a hang.
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 5.));
    }

    /** the body of the answer, read until the writer's release closed the connection */
    std::string body()
    {
        // Port 0 lets the system choose a free port, which server.port(false) then reads back for
        // the client.
        EXPECT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        RawClient client(server.port(false));
        client.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(rig.runUntil([&] { return !client.pump(); }, 5.));
        size_t end = client.received.find("\r\n\r\n");
        // An answer without a header terminator yields an empty body rather than an exception.
        return end == std::string::npos ? "" : client.received.substr(end + 4);
    }
};

}

// UINT64_MAX comes out as the full unsigned decimal 18446744073709551615, and a TYPE line precedes
// every value while HELP appears only where help() was called.
TEST_F(MetricWriterTest, LinesCarryThePrefixAndPlainDecimals)
{
    handler.write = [](MetricWriter &writer) {
        writer.help("messages", "number of messages consumed");
        writer.counter("messages", 0);
        writer.gauge("active", 42);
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

// far more than the connection's output buffer: every line arrives, in order
TEST_F(MetricWriterTest, LongAnswerArrivesWhole)
{
    handler.prefix = "vestrel_";
    std::string expected;
    handler.write = [&](MetricWriter &writer) {
        for (uint64_t i = 0; i < 2000; ++i) {
            std::string name = "metric_" + std::to_string(i);
            // The help text runs from 0 to 96 characters (i % 97), so some HELP lines end in the
            // separating space with nothing after it.
            writer.help(name.c_str(), std::string(i % 97, 'h').c_str());
            writer.gauge(name.c_str(), i * 7919);
            expected += "# HELP vestrel_" + name + " " + std::string(i % 97, 'h') + "\n# TYPE vestrel_" + name +
                        " gauge\nvestrel_" + name + " " + std::to_string(i * 7919) + "\n";
        }
    };
    std::string received = body();
    // 2000 metrics of three lines each push the body past 100000 bytes, so it must cross many
    // buffer flushes and still arrive in order.
    EXPECT_GT(received.size(), size_t(100000));
    EXPECT_EQ(received, expected);
}
