// A client that takes a large answer at a modest steady rate, for longer
// than the server's idle, stall and linger limits, gets it whole: a peer is
// judged by what it takes. Each case runs at the server's connection
// limit, its other places held by live requests, and the newcomers that
// arrive meanwhile are answered 503: the steady reader keeps its place.
// Beside them the bounds stay: a WebSocket frame trickled below the
// minimum rate gives its place to a newcomer, and a client that takes
// nothing is still cut off. The answers are small, and so are the socket
// buffers on both ends, so that a slow reader lasts a few seconds; every
// wait has a generous ceiling, and no check races a clock. Through TLS the
// answer leaves record by record, so that what the client took shows; a
// client with a large receive buffer acknowledges nothing for seconds
// while its window stays shut, and still keeps a closing answer. A client
// that ends its sending side after its request is answered whole in every
// framing, and let go at the stall limit, with a reset, when it takes nothing.
#include "../steady_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../newcomer.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "httpd/websocket/websocket.h"
#include "httpd/websocket/ws_frames.h"
#include "openssl/functions.h"
#include "openssl/ssl_context.h"
#include "support/rigs/loopback_tls.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::Collector;
using Httpd::Connection;
using Httpd::Features;
using Httpd::Header;
using HttpdTest::SteadyReader;

namespace {

/** the large answer, and the rate at which the steady reader takes it: some three seconds */
constexpr size_t answerSize = 192 * 1024;
constexpr double readRate = 64 * 1024;

/**
 *  A receive buffer that holds some 8 MiB (the kernel doubles what is
 *  asked), whose window reopens only once a sixteenth of it is free: a
 *  reader that takes its bytes in steps of bigPeriod seconds, each of more
 *  than that, has its kernel acknowledge nothing new in between, past two
 *  idle limits, within the stall limit of its case. The answer outgrows
 *  the buffers of both ends (the server's as the kernel sizes it, up to 4
 *  MiB); the reader takes it so for bigSlowFor, then at once.
 */
constexpr int bigWindow = 4 << 20;
constexpr size_t bigAnswer = 20 << 20;
constexpr double bigRate = 256 * 1024, bigPeriod = 3., bigSlowFor = 7., bigStall = 8.;

/**
 *  A reader with the same large receive buffer that takes its answer a
 *  window at a time: nothing while its window is shut, then a step of
 *  windowStep bytes (more than reopens the window) at each of its
 *  windowSteps (seconds from its start, a fixed schedule: a late step does
 *  not make the next spell longer), then the rest at once. Every quiet
 *  spell, the first after its first window included, is longer than the
 *  stall limit windowStall and well below twice it, with room for a late
 *  look and a loaded machine, and longer than the limit by more than a
 *  look: a slow reader whose kernel acknowledges new data every few tens
 *  of seconds, as one that takes 10 to 15 KB a second through a 4 MiB
 *  buffer, the limit 30 s. The checks look every windowIdle seconds, the
 *  idle limit.
 */
constexpr size_t windowAnswer = 20 << 20, windowStep = 2 << 20;
constexpr double windowSteps[] = {8.5, 17.};
constexpr double windowStall = 6., windowIdle = 1.;

/** the chunks of a chunked answer */
constexpr size_t chunkSize = 1 << 20;

/** the answer to a half-closed client, and the stall limit of the one that takes nothing of it */
constexpr size_t halfClosedAnswer = 10 << 20;
constexpr double halfClosedStall = 2.;

/** the stall limit of the other cases: each takes longer than it */
constexpr double stallLimit = 1.5;

/** the server's end keeps little of the answer in its kernel (the client's: HttpdTest::clientWindow) */
constexpr int serverBuffer = 8192;

/** what the kernels of both ends may hold of the answer, roomily */
constexpr size_t kernelsHold = 64 * 1024;

constexpr char hold[] = "GET /hold HTTP/1.1\r\nhost: x\r\n\r\n";
constexpr char get11[] = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";
constexpr char upgrade[] = "GET /chat HTTP/1.1\r\nhost: x\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                           "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n\r\n";

/** a masked client frame with the key 0, so that its payload reads as sent */
std::string maskedFrame(const std::string &payload)
{
    return std::string("\x82") + static_cast<char>(0x80 | payload.size()) + std::string(4, '\0') + payload;
}

/** the server's end of the connection keeps little in the kernel */
void smallBuffer(Connection *connection)
{
    ::setsockopt(connection->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &serverBuffer, sizeof(serverBuffer));
}

/** sends the large answer when a message comes */
struct LargeEndpoint : Httpd::Endpoint
{
    const std::string *answer = nullptr;
    int closed = 0;
    std::vector<std::string> errors;

    void onMessage(Httpd::WebSocket *socket, const char *, size_t) override
    {
        socket->frame(Httpd::WS::binary, answer->data(), answer->size(), true);
    }
    void onError(Httpd::WebSocket *, const char *message, const char *, size_t) override
    {
        errors.emplace_back(message);
    }
    void onClosed(Httpd::WebSocket *) override { ++closed; }
};

/** answers /large with the large answer, "hello" to /, holds /hold until the test answers it, upgrades /chat */
struct LargeHandler : Httpd::Handler
{
    std::string answer = std::string(answerSize, 'a');
    std::vector<std::pair<Connection *, Features>> held;
    LargeEndpoint endpoint;

    LargeHandler() { endpoint.answer = &answer; }

    Collector *onFetch(Connection *connection, const Header &header) override
    {
        const std::string target(header.resource().str());
        if (target == "/hold") held.emplace_back(connection, Features(header));
        else if (target == "/until-close" || target == "/chunked") {
            smallBuffer(connection);
            if (target == "/until-close") untilClose(connection, Features(header));
            else chunked(connection, Features(header));
        } else if (target == "/large" || target == "/roomy") {
            // roomy: the kernel's own send buffer, so that the client's large one fills at once
            if (target == "/large") smallBuffer(connection);
            connection->response(Features(header), 200, "text/plain", answer.data(), answer.size());
        } else connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    }
    Httpd::Endpoint *onConnect(Connection *connection, const Header &) override
    {
        smallBuffer(connection);
        return &endpoint;
    }

    /** the answer without a length: it ends with the connection */
    void untilClose(Connection *connection, const Features &features)
    {
        connection->result(features, 200);
        connection->header("content-type: text/plain", 24);
        connection->buffer("\r\n", 2);
        connection->write(answer.data(), answer.size());
        connection->close();
    }

    /** the answer in chunks of a MiB, whose sizes hold no 'a' */
    void chunked(Connection *connection, const Features &features)
    {
        connection->result(features, 200);
        connection->headers(features);
        connection->header("transfer-encoding: chunked", 26);
        connection->buffer("\r\n", 2);
        for (size_t at = 0; at < answer.size(); at += chunkSize)
            connection->chunk(answer.data() + at, std::min(chunkSize, answer.size() - at));
        connection->chunk(nullptr, 0);
        connection->finalize(features);
    }

    void answerAll()
    {
        auto answering = std::move(held);
        for (auto &[connection, features] : answering) connection->response(features, 204);
    }
};

/** newcomers at a pace, one at a time: each must be refused at once (503, or through TLS closed) */
struct Newcomers
{
    uint16_t port = 0;
    bool secure = false;
    std::unique_ptr<SteadyReader> current;
    std::chrono::steady_clock::time_point last{};
    int refused = 0, answered = 0;

    void turn()
    {
        if (current) {
            current->pump();
            if (!current->ended) return;
            // a TLS newcomer is closed before its handshake: it hears nothing
            if (current->received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 ||
                (secure && current->received.empty()))
                ++refused;
            else ++answered;
            current.reset();
        }
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(250)) return;
        last = std::chrono::steady_clock::now();
        current = std::make_unique<SteadyReader>(port, 1e9, secure);
        current->send(get11);
    }
};

class SteadyReaders : public ::testing::Test
{
protected:
    static constexpr int places = 3;

    LoopRig rig;
    LargeHandler handler;
    Httpd::Server server{rig.loop(), nullptr, &handler, places};
    const Support::LoopbackCertificates &certificates = Support::loopbackCertificates();
    OpenSSL::SslContext context{certificates.localhost.certificate.c_str(), certificates.localhost.key.c_str()};
    /** the same, through TLS */
    Httpd::Server secure{rig.loop(), &context, &handler, places};
    uint16_t port = 0, securePort = 0;
    std::vector<std::unique_ptr<SteadyReader>> live;

    void SetUp() override
    {
        // made before any connection: the first one sets OpenSSL up, which on a loaded machine holds the loop
        (void)Support::trustingContext();
        ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        ASSERT_TRUE(secure.listen(Dns::IpAddress("127.0.0.1"), 0, true));
        for (Httpd::Server *each : {&server, &secure}) {
            each->idleTimeout(1.);
            each->stallTimeout(stallLimit);
            each->rateGrace(0.5);
            each->websocketQuietTimeout(1.);
        }
        port = server.port(false);
        securePort = secure.port(true);
    }

    void TearDown() override
    {
        handler.answerAll();
        live.clear();
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() + secure.connections() == 0; }, 20.));
    }

    /** every place but one held by a request the handler works on */
    void fillAllButOne(bool tls = false)
    {
        for (int i = 1; i < places; ++i) {
            live.push_back(std::make_unique<SteadyReader>(tls ? securePort : port, 1e9, tls));
            live.back()->send(hold);
        }
        ASSERT_TRUE(rig.runUntil(
            [&] {
                for (auto &client : live) client->pump();
                return handler.held.size() == places - 1;
            },
            30.));
    }
};

/**
 *  One steady reader: what it sends, what precedes the large answer in
 *  what it reads, what it must read after it; through TLS or not; its
 *  receive buffer, the answer's size, the rate, the steps it reads in and
 *  how long it reads so (0: throughout), and the server's stall limit
 *  meanwhile.
 */
struct Case
{
    const char *name;
    std::string request;
    std::string before;
    std::string after;
    bool tls = false;
    int window = HttpdTest::clientWindow;
    size_t size = answerSize;
    double rate = readRate, period = 0, slowFor = 0, stall = stallLimit;
    /** newcomers come while it reads */
    bool crowded = true;
};

TEST_F(SteadyReaders, ASteadyReaderOfALargeAnswerGetsItWhole)
{
    const std::string frameHead("\x82\x7f\0\0\0\0\0\x03\0\0", 10);
    const std::string close10 = "GET /large HTTP/1.0\r\n\r\n";
    const std::string kept = "GET /large HTTP/1.1\r\nhost: x\r\n\r\n";
    const Case cases[] = {
        {"closing, HTTP/1.0", close10, "\r\n\r\n", ""},
        {"closing, connection: close", "GET /large HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n", "\r\n\r\n", ""},
        {"kept alive", kept, "\r\n\r\n", ""},
        {"pipelined", kept + std::string(get11), "\r\n\r\n", "hello"},
        {"WebSocket message", std::string(upgrade) + maskedFrame("go"), frameHead, ""},
        {"closing, HTTP/1.0, TLS", close10, "\r\n\r\n", "", true},
        {"kept alive, TLS", kept, "\r\n\r\n", "", true},
        {"pipelined, TLS", kept + std::string(get11), "\r\n\r\n", "hello", true},
        {"WebSocket message, TLS", std::string(upgrade) + maskedFrame("go"), frameHead, "", true},
        {"closing, a large receive buffer read in steps", "GET /roomy HTTP/1.0\r\n\r\n", "\r\n\r\n", "", false,
         bigWindow, bigAnswer, bigRate, bigPeriod, bigSlowFor, bigStall, false},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.name);
        handler.answer.assign(one.size, 'a');
        for (Httpd::Server *each : {&server, &secure}) each->stallTimeout(one.stall);
        Httpd::Server &serving = one.tls ? secure : server;
        fillAllButOne(one.tls);
        SteadyReader reader(one.tls ? securePort : port, one.rate, one.tls, one.window);
        reader.period = one.period;
        reader.slowFor = one.slowFor;
        reader.send(one.request);
        Newcomers newcomers;
        newcomers.port = one.tls ? securePort : port;
        newcomers.secure = one.tls;
        const bool whole = rig.runUntil(
            [&] {
                reader.pump();
                for (auto &client : live) client->pump();
                // newcomers once the answer comes (a connection still in its handshake may give way);
                // once the kernels may hold the rest, the answer is taken whole and the place is free
                if (one.crowded && !reader.received.empty() &&
                    reader.answered(one.before, one.size) + kernelsHold < one.size)
                    newcomers.turn();
                return reader.ended ||
                       (reader.answered(one.before, one.size) >= one.size &&
                        (one.after.empty() ||
                         reader.received.find(one.after, reader.received.size() - 64) != std::string::npos));
            },
            60.);
        EXPECT_TRUE(whole);
        EXPECT_EQ(reader.answered(one.before, one.size), one.size) << reader.received.size() << " bytes in all";
        // it took longer than every limit, and newcomers came meanwhile: none took its place
        EXPECT_GE(newcomers.refused, one.crowded ? 2 : 0);
        EXPECT_EQ(newcomers.answered, 0);
        handler.answerAll();
        live.clear();
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), serving.connections() <= 1; }, 20.));
    }
}

// A reader with a large receive buffer that takes its answer a window at a
// time is judged by its own cadence, on a closing connection exactly as on
// a kept-alive one, plain and through TLS: it gets every byte although its
// kernel acknowledges nothing new for longer than the stall limit, from its
// first window on, and a kept-alive one's next request is answered, with no
// timeout's answer after the body. One whose kernel took its window and
// which then takes nothing is let go after the stall limit (up to twice
// it), and soon after it, its answer ended by a reset.
TEST_F(SteadyReaders, AReaderOfAWindowAtATimeIsJudgedByItsCadence)
{
    const std::string close10 = "GET /roomy HTTP/1.0\r\n\r\n";
    const std::string kept = "GET /roomy HTTP/1.1\r\nhost: x\r\n\r\n";
    struct Row
    {
        const char *name;
        std::string request;
        /** it takes its answer a window at a time, or nothing */
        bool takes;
        bool tls;
        /** asked for once the answer came whole (a kept-alive connection), and its answer */
        std::string then, answer;
    };
    const Row rows[] = {
        {"HTTP/1.0", close10, true, false, "", ""},
        {"connection: close", "GET /roomy HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n", true, false, "", ""},
        {"kept alive, then a second request", kept, true, false, get11, "hello"},
        {"kept alive, then a second request, TLS", kept, true, true, get11, "hello"},
        {"HTTP/1.0, takes nothing", close10, false, false, "", ""},
        {"kept alive, takes nothing", kept, false, false, "", ""},
    };
    handler.answer.assign(windowAnswer, 'a');
    for (Httpd::Server *each : {&server, &secure}) {
        each->idleTimeout(windowIdle);
        each->stallTimeout(windowStall);
    }
    for (const auto &[name, request, takes, tls, then, answer] : rows) {
        SCOPED_TRACE(name);
        Httpd::Server &serving = tls ? secure : server;
        SteadyReader reader(tls ? securePort : port, 0., tls, bigWindow);
        if (takes) reader.steps.assign(std::begin(windowSteps), std::end(windowSteps));
        reader.stepSize = windowStep;
        reader.send(request);
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), serving.connections() == 1; }));
        const auto start = std::chrono::steady_clock::now();
        if (takes) {
            // counted once as much came as the answer holds: counting on every turn would take longer than reading
            EXPECT_TRUE(rig.runUntil(
                [&] {
                    reader.pump();
                    return reader.ended || (reader.received.size() >= windowAnswer &&
                                            reader.answered("\r\n\r\n", windowAnswer) >= windowAnswer);
                },
                120.));
            EXPECT_EQ(reader.answered("\r\n\r\n", windowAnswer), windowAnswer)
                << reader.received.size() << " bytes in all";
            EXPECT_FALSE(reader.reset);
            reader.rate = 1e9;
            if (!then.empty()) {
                reader.send(then);
                EXPECT_TRUE(rig.runUntil(
                    [&] {
                        reader.pump();
                        return reader.ended || reader.received.find(answer, windowAnswer) != std::string::npos;
                    },
                    20.));
                const std::string after = reader.received.substr(reader.received.find("\r\n\r\n") + 4 + windowAnswer);
                EXPECT_EQ(after.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << after;
                EXPECT_NE(after.find(answer), std::string::npos) << after;
            }
            EXPECT_TRUE(rig.runUntil([&] { return reader.pump(), serving.connections() == 0; }, 20.));
            continue;
        }
        // let go by the server itself: after the stall limit (up to twice it: its kernel took a window), and soon
        // after it
        EXPECT_TRUE(rig.runUntil([&] { return serving.connections() == 0; }, 30.));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, windowStall);
        EXPECT_LT(took, 4 * windowStall);
        reader.rate = 1e9;
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), reader.ended; }, 20.));
        EXPECT_LT(reader.body(), windowAnswer);
        EXPECT_TRUE(reader.reset);
    }
}

// A closing answer whose reader takes nothing gives its place to a newcomer
// at the server's limit, and ends with a reset: a clean end of stream would
// pass an answer that ends with the connection for complete.
TEST_F(SteadyReaders, ClosingAnswerGivenUpForANewcomerEndsWithAReset)
{
    // the stall limit lies well beyond the test: only the newcomer takes the place
    server.stallTimeout(600.);
    const std::pair<const char *, std::string> rows[] = {
        {"an answer that ends with the connection", "GET /until-close HTTP/1.1\r\nhost: x\r\n\r\n"},
        {"response(), HTTP/1.0", "GET /large HTTP/1.0\r\n\r\n"},
    };
    for (const auto &[name, request] : rows) {
        SCOPED_TRACE(name);
        fillAllButOne();
        SteadyReader reader(port, 0.);
        reader.send(request);
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() == places; }));
        ASSERT_TRUE(HttpdTest::newcomerServed(rig, port, get11, "hello", [] {}));
        reader.rate = 1e9;
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), reader.ended; }, 20.));
        EXPECT_LT(reader.body(), answerSize);
        EXPECT_TRUE(reader.reset);
        handler.answerAll();
        live.clear();
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 20.));
    }
}

// A frame whose bytes trickle in below the minimum rate holds no place a
// newcomer needs, however often a byte comes, whereas the steady frames of
// a live client would.
TEST_F(SteadyReaders, FrameTrickledAtTheLimitGivesWay)
{
    server.websocketQuietTimeout(600.);
    fillAllButOne();
    RawClient trickler(port);
    // a frame of 1,000 bytes, of which a byte comes every 50 ms: 20 bytes a second
    trickler.send(std::string(upgrade) + "\x82\xfe\x03\xe8" + std::string(4, '\0'));
    ASSERT_TRUE(rig.runUntil([&] { return trickler.pump(), trickler.has("101 "); }));
    auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(HttpdTest::newcomerServed(rig, port, get11, "hello", [&] {
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(50)) return;
        last = std::chrono::steady_clock::now();
        trickler.offer("t", 1);
    }));
    EXPECT_TRUE(rig.runUntil([&] { return !trickler.pump(); }));
    ASSERT_EQ(handler.endpoint.errors.size(), 1u);
    EXPECT_EQ(handler.endpoint.errors.front(), "Websocket gave its place to a new client");
}

// A client that takes nothing of its large answer is still cut off: its
// stream ends long before the answer could have come whole.
TEST_F(SteadyReaders, ClientThatTakesNothingIsStillCut)
{
    const Case cases[] = {
        {"closing", "GET /large HTTP/1.0\r\n\r\n", "", ""},
        {"kept alive", "GET /large HTTP/1.1\r\nhost: x\r\n\r\n", "", ""},
        {"WebSocket message", std::string(upgrade) + maskedFrame("go"), "", ""},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.name);
        SteadyReader reader(port, 0.);
        reader.send(one.request);
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() == 1; }));
        // the server lets it go by itself, within its limits and a roomy margin
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 20.));
        reader.rate = 1e9;
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), reader.ended; }, 20.));
        EXPECT_LT(reader.received.size(), answerSize);
    }
}

}

namespace {

/** a half-closed client's request, through TLS or not */
struct HalfClosed
{
    const char *name;
    std::string request;
    bool tls = false;
};

const HalfClosed halfClosedCases[] = {
    {"an answer that ends with the connection", "GET /until-close HTTP/1.1\r\nhost: x\r\n\r\n"},
    {"response(), HTTP/1.0", "GET /roomy HTTP/1.0\r\n\r\n"},
    {"response(), connection: close", "GET /roomy HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n"},
    {"response(), kept alive", "GET /roomy HTTP/1.1\r\nhost: x\r\n\r\n"},
    {"chunked", "GET /chunked HTTP/1.1\r\nhost: x\r\n\r\n"},
    {"an answer that ends with the connection, TLS", "GET /until-close HTTP/1.1\r\nhost: x\r\n\r\n", true},
    {"response(), HTTP/1.0, TLS", "GET /roomy HTTP/1.0\r\n\r\n", true},
    {"response(), kept alive, TLS", "GET /roomy HTTP/1.1\r\nhost: x\r\n\r\n", true},
    {"chunked, TLS", "GET /chunked HTTP/1.1\r\nhost: x\r\n\r\n", true},
};

}

// A client that sends its request and ends its sending side (nc -N,
// socat) gets the whole answer, whatever its framing: its end of stream,
// read while the answer is still on its way, is not taken for its going.
TEST_F(SteadyReaders, HalfClosedClientGetsTheWholeAnswer)
{
    handler.answer.assign(halfClosedAnswer, 'a');
    for (const HalfClosed &one : halfClosedCases) {
        SCOPED_TRACE(one.name);
        SteadyReader reader(one.tls ? securePort : port, 1e9, one.tls, 1 << 20);
        reader.send(one.request);
        ASSERT_TRUE(rig.runUntil([&] { return reader.halfClose() || reader.ended; }));
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), reader.ended; }, 60.));
        EXPECT_EQ(reader.body(), halfClosedAnswer) << reader.received.size() << " bytes in all, ending "
                                                   << reader.received.substr(reader.received.size() - 200);
        EXPECT_FALSE(reader.reset);
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() + secure.connections() == 0; }, 20.));
    }
}

// A half-closed client that takes nothing of its answer is let go at the
// stall limit (up to twice it, as its kernel took a window), as any other, and
// its answer ends with a reset: a clean end of stream would pass an answer
// that ends with the connection for whole.
TEST_F(SteadyReaders, HalfClosedClientThatTakesNothingIsLetGoAtTheStallLimit)
{
    handler.answer.assign(halfClosedAnswer, 'a');
    for (Httpd::Server *each : {&server, &secure}) each->stallTimeout(halfClosedStall);
    for (const HalfClosed &one : halfClosedCases) {
        SCOPED_TRACE(one.name);
        Httpd::Server &serving = one.tls ? secure : server;
        SteadyReader reader(one.tls ? securePort : port, 0., one.tls);
        reader.send(one.request);
        ASSERT_TRUE(rig.runUntil([&] { return reader.halfClose() || reader.ended; }));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(rig.runUntil([&] { return serving.connections() == 1; }));
        // let go by the server itself: after the stall limit, and well before two of them
        EXPECT_TRUE(rig.runUntil([&] { return serving.connections() == 0; }, 30.));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, halfClosedStall);
        EXPECT_LT(took, 3.5 * halfClosedStall);
        reader.rate = 1e9;
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), reader.ended; }, 20.));
        EXPECT_LT(reader.body(), halfClosedAnswer);
        EXPECT_TRUE(reader.reset);
    }
}
