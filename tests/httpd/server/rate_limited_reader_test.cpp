// Readers that take their answers at a steady 10, 20 or 50 KB a second (a
// rate-limited download, a slow link), through a receive buffer of the
// kernel's own size or a large one, get every byte of a response() answer,
// of a file and of a worker's closing answer, plain and through TLS,
// without a reset: a client is judged by what it takes, on every road.
// Each takes its bytes a window at a time, as such a reader's kernel
// acknowledges them: nothing for a spell longer than the stall limit, then
// what its rate allowed meanwhile. The spells are set by what the reader
// took (its rate times the period, on a fixed schedule), so that a loaded
// machine that wakes a reader late does not lengthen the next one, and they
// stay well below twice the stall limit, the most a reader that took a
// window is given. All the readers run at once, some thirty seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "../steady_reader.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "openssl/ssl_context.h"
#include "support/fixtures/files.h"
#include "support/rigs/loopback_tls.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::Connection;
using Httpd::Features;

namespace {

/**
 *  The stall limit, and the period at which the readers take a window:
 *  longer than the limit, with room below twice the limit for a late look
 *  (idleLimit, the checks' interval) and a late reader.
 */
constexpr double stallLimit = 6., period = 8., idleLimit = 0.5;

/** the spells after the first window that each reader sits through: its answer lasts as long */
constexpr int spells = 2;

/**
 *  The receive buffers, as parts of what the reader takes in a period:
 *  each step empties it, so that its kernel opens the window at once, as a
 *  reader's does once a sixteenth of its buffer is free, and the server
 *  sees one step a period. The kernel's default buffer and a 4 MiB one,
 *  scaled to the rates and to the stall limit.
 */
constexpr double defaultWindow = 0.25, largeWindow = 0.5;

/** what the kernels may hold of an answer beyond the client's buffer, roomily: the answers outgrow it */
constexpr size_t kernelsHold = 128 << 10;

/** a link's segment: the window reopens by a segment, not by loopback's 64 KiB */
constexpr int segment = 1460;

/** the server's send buffer: little of the answer hides in its kernel */
constexpr int serverBuffer = 16384;

/** the pieces a worker writes its answer in */
constexpr size_t workerPiece = 65536;

/** serves /answer/N (response(), kept alive), /file/N (a file of N bytes) and /worker/N (a worker, closing) */
struct RateHandler : Httpd::Handler
{
    std::string root;
    std::string answer;

    Httpd::Collector *onFetch(Connection *connection, const Httpd::Header &header) override
    {
        const std::string target(header.resource().str());
        const Features features(header);
        ::setsockopt(connection->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &serverBuffer, sizeof(serverBuffer));
        const size_t at = target.rfind('/');
        const size_t size = std::stoul(target.substr(at + 1));
        if (target.rfind("/answer/", 0) == 0) connection->response(features, 200, "text/plain", answer.data(), size);
        else if (target.rfind("/file/", 0) == 0) connection->filethread(features, root, target.substr(at));
        else connection->thread([connection, features, size, this] { work(connection, features, size); });
        return nullptr;
    }

    /** the worker's answer: the head, then pieces until one is refused, then the close */
    void work(Connection *connection, const Features &features, size_t size)
    {
        const std::string length = std::to_string(size);
        connection->result(features, 200);
        connection->header("content-length", 14, length.data(), length.size());
        connection->header("connection: close", 17);
        connection->buffer("\r\n", 2);
        for (size_t at = 0; at < size; at += workerPiece)
            if (connection->write(answer.data() + at, std::min(workerPiece, size - at)) == 0) break;
        connection->close();
    }
};

/** one reader: its rate, whether its buffer is large, through TLS, and what it asks for */
struct Case
{
    double rate;
    bool large;
    bool tls;
    const char *kind;

    /** the receive buffer asked for (the kernel doubles it) */
    int window() const { return static_cast<int>(rate * period * (large ? largeWindow : defaultWindow) / 2); }

    size_t size() const { return kernelsHold + static_cast<size_t>(rate * period * spells); }
    std::string name() const
    {
        return std::to_string(static_cast<int>(rate / 1000)) + " KB/s, " + (large ? "large" : "default") + " buffer, " +
               (tls ? "TLS, " : "plain, ") + kind;
    }
};

class RateLimitedReaders : public ::testing::Test
{
protected:
    LoopRig rig;
    RateHandler handler;
    Support::TempDirectory directory;
    Httpd::Server server{rig.loop(), nullptr, &handler, 64};
    const Support::LoopbackCertificates &certificates = Support::loopbackCertificates();
    OpenSSL::SslContext context{certificates.localhost.certificate.c_str(), certificates.localhost.key.c_str()};
    Httpd::Server secure{rig.loop(), &context, &handler, 64};

    void SetUp() override
    {
        (void)Support::trustingContext();
        ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        ASSERT_TRUE(secure.listen(Dns::IpAddress("127.0.0.1"), 0, true));
        for (Httpd::Server *each : {&server, &secure}) {
            each->idleTimeout(idleLimit);
            each->stallTimeout(stallLimit);
            each->workerLimit(64);
        }
        handler.root = directory.path;
    }
};

TEST_F(RateLimitedReaders, EveryReaderGetsEveryByteWithoutAReset)
{
    std::vector<Case> cases;
    for (const double rate : {10e3, 20e3, 50e3})
        for (const bool large : {false, true})
            for (const bool tls : {false, true})
                for (const char *kind : {"answer", "file", "worker"}) cases.push_back({rate, large, tls, kind});
    size_t largest = 0;
    for (const Case &one : cases) largest = std::max(largest, one.size());
    handler.answer.assign(largest, 'a');
    std::vector<std::unique_ptr<HttpdTest::SteadyReader>> readers;
    for (const Case &one : cases) {
        const std::string size = std::to_string(one.size());
        if (std::string(one.kind) == "file") directory.write(size, handler.answer.substr(0, one.size()));
        readers.push_back(std::make_unique<HttpdTest::SteadyReader>(one.tls ? secure.port(true) : server.port(false),
                                                                    one.rate, one.tls, one.window(), segment));
        readers.back()->period = period;
        readers.back()->send("GET /" + std::string(one.kind) + "/" + size + " HTTP/1.1\r\nhost: x\r\n\r\n");
    }
    auto whole = [&](size_t i) { return readers[i]->answered("\r\n\r\n", cases[i].size()) >= cases[i].size(); };
    // counted once as much came as the answer holds: counting on every turn would take longer than reading
    const bool done = rig.runUntil(
        [&] {
            bool all = true;
            for (size_t i = 0; i < readers.size(); ++i) {
                readers[i]->pump();
                if (!readers[i]->ended && (readers[i]->received.size() < cases[i].size() || !whole(i))) all = false;
            }
            return all;
        },
        spells * period + 60.);
    EXPECT_TRUE(done);
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(cases[i].name());
        EXPECT_EQ(readers[i]->answered("\r\n\r\n", cases[i].size()), cases[i].size())
            << readers[i]->received.size() << " bytes in all";
        EXPECT_FALSE(readers[i]->reset);
    }
    readers.clear();
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() + secure.connections() == 0; }, 20.));
}

}
