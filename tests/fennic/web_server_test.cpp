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
    void onMetrics(const std::shared_ptr<MetricWriter> &) override { ++calls; }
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
        "PUT /metrics HTTP/1.0\r\ntransfer-encoding: chunked\r\n\r\n",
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
