#include "fennic/web_server.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "metrics/metric_writer.h"
#include "support/fixtures/open_descriptors.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

namespace {

struct CountingParent : WebServer::Parent
{
    int calls = 0;
    void onMetrics(const std::shared_ptr<MetricWriter> &writer) override
    {
        ++calls;
        writer->counter("consumed", 7);
    }
};

}

// No path takes a body: a request with one is answered 501 as soon as its
// head is read, none of the body is awaited or kept, and the stream ends
TEST(FennicWebServer, RequestWithABodyIsAnswered501AtOnce)
{
    LoopRig rig;
    CountingParent parent;
    WebServer server(rig.loop(), &parent, 0);
    // the descriptors open while the server only listens: each connection it holds adds one
    const size_t idle = Support::openDescriptors();
    const std::string heads[] = {
        "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-length: 5242880\r\n\r\n",
        "PUT /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\ntransfer-encoding: chunked\r\n\r\n",
    };
    for (const auto &head : heads) {
        SCOPED_TRACE(head);
        {
            RawClient client(server.port());
            client.send(head + "start of a body");
            ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 60.)) << "the answer and the end of the stream";
            EXPECT_EQ(client.received.find(" 501 Not Implemented\r\n"), 8u) << client.received;
            EXPECT_TRUE(client.has("\r\nconnection: close\r\n"));
        }
        // the server waits for the client's end of the stream before it lets go
        ASSERT_TRUE(rig.runUntil([&] { return Support::openDescriptors() == idle; }, 60.))
            << "the server's connection to end";
    }
    EXPECT_EQ(parent.calls, 0);
}

// HEAD asks for what GET would get without its body: the metrics' head,
// then the end of the stream, as the answer to GET ends
TEST(FennicWebServer, HeadOfTheMetricsIsTheirHeadWithoutTheLines)
{
    LoopRig rig;
    CountingParent parent;
    WebServer server(rig.loop(), &parent, 0);
    const size_t idle = Support::openDescriptors();
    {
        RawClient client(server.port());
        client.send("HEAD /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(rig.runUntil([&] { return !client.pump(); }, 10.));
        EXPECT_EQ(client.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.received;
        EXPECT_TRUE(client.has("\r\ncontent-type: text/plain\r\n"));
        EXPECT_TRUE(client.received.ends_with("\r\n\r\n")) << client.received;
        EXPECT_FALSE(client.has("fennic_consumed"));
    }
    EXPECT_EQ(parent.calls, 1);
    // the server must outlive its connections
    EXPECT_TRUE(rig.runUntil([&] { return Support::openDescriptors() == idle; }, 60.));
}
