// A client that takes a large answer at a modest steady rate, for longer
// than the server's idle, stall and linger limits, gets it whole: a peer is
// judged by what it takes. Each case runs at the server's connection
// limit, its other places held by live requests, and the newcomers that
// arrive meanwhile are answered 503: the steady reader keeps its place.
// Beside them the bounds stay: a WebSocket frame trickled below the
// minimum rate gives its place to a newcomer, and a client that takes
// nothing is still cut off. The answers are small, and so are the socket
// buffers on both ends, so that a slow reader lasts a few seconds; every
// wait has a generous ceiling, and no check races a clock.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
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
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::Collector;
using Httpd::Connection;
using Httpd::Features;
using Httpd::Header;

namespace {

/** the large answer, and the rate at which the steady reader takes it: some three seconds */
constexpr size_t answerSize = 192 * 1024;
constexpr double readRate = 64 * 1024;

/** the buffers of both ends, so that little of the answer hides in the kernels */
constexpr int clientWindow = 4096;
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
        else if (target == "/large") {
            smallBuffer(connection);
            connection->response(Features(header), 200, "text/plain", answer.data(), answer.size());
        } else connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    }
    Httpd::Endpoint *onConnect(Connection *connection, const Header &) override
    {
        smallBuffer(connection);
        return &endpoint;
    }

    void answerAll()
    {
        auto answering = std::move(held);
        for (auto &[connection, features] : answering) connection->response(features, 204);
    }
};

/** a client with a small receive window that takes what comes at `rate` bytes a second (0: nothing) */
struct SteadyReader
{
    int fd;
    std::string received;
    bool ended = false;
    double rate;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    SteadyReader(uint16_t port, double rate) : rate(rate)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &clientWindow, sizeof(clientWindow));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) ended = true;
    }
    SteadyReader(const SteadyReader &) = delete;
    SteadyReader &operator=(const SteadyReader &) = delete;
    ~SteadyReader() { ::close(fd); }

    void send(const std::string &data) { (void)!::send(fd, data.data(), data.size(), MSG_NOSIGNAL); }

    /** takes what the rate allows by now; the end of the stream once nothing more comes */
    void pump()
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double allowed = std::max(rate * seconds - static_cast<double>(received.size()), 0.);
        char chunk[4096];
        size_t room = std::min(sizeof(chunk), static_cast<size_t>(allowed));
        while (!ended && room > 0) {
            const ssize_t result = ::recv(fd, chunk, room, MSG_DONTWAIT);
            if (result > 0) received.append(chunk, static_cast<size_t>(result));
            else if (result == 0 || (errno != EAGAIN && errno != EINTR)) ended = true;
            if (result <= 0) break;
            room = std::min(sizeof(chunk),
                            static_cast<size_t>(std::max(rate * seconds - static_cast<double>(received.size()), 0.)));
        }
    }

    /** how many bytes of the large answer came, after its head or the frame's */
    size_t answered(const std::string &after) const
    {
        const size_t at = received.find(after);
        if (at == std::string::npos) return 0;
        const size_t from = at + after.size();
        const size_t to = std::min(received.size(), from + answerSize);
        return from >= to ? 0
                          : static_cast<size_t>(std::count(received.begin() + static_cast<long>(from),
                                                           received.begin() + static_cast<long>(to), 'a'));
    }
};

/** newcomers at a pace, one at a time: each must be answered 503 at once */
struct Newcomers
{
    uint16_t port = 0;
    std::unique_ptr<RawClient> current;
    std::chrono::steady_clock::time_point last{};
    int refused = 0, answered = 0;

    void turn()
    {
        if (current) {
            current->pump();
            if (!current->ended) return;
            if (current->received.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0) ++refused;
            else ++answered;
            current.reset();
        }
        if (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(250)) return;
        last = std::chrono::steady_clock::now();
        current = std::make_unique<RawClient>(port);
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
    uint16_t port = 0;
    std::vector<std::unique_ptr<RawClient>> live;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        server.idleTimeout(1.);
        server.stallTimeout(1.5);
        server.rateGrace(0.5);
        server.websocketQuietTimeout(1.);
        port = server.port(false);
    }

    void TearDown() override
    {
        handler.answerAll();
        live.clear();
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 20.));
    }

    /** every place but one held by a request the handler works on */
    void fillAllButOne()
    {
        for (int i = 1; i < places; ++i) {
            live.push_back(std::make_unique<RawClient>(port));
            live.back()->send(hold);
        }
        ASSERT_TRUE(rig.runUntil([&] { return handler.held.size() == places - 1; }));
    }
};

/** one steady reader: what it sends, what precedes the large answer in what it reads, what it must read after it */
struct Case
{
    const char *name;
    std::string request;
    std::string before;
    std::string after;
};

TEST_F(SteadyReaders, ASteadyReaderOfALargeAnswerGetsItWhole)
{
    const Case cases[] = {
        {"closing, HTTP/1.0", "GET /large HTTP/1.0\r\n\r\n", "\r\n\r\n", ""},
        {"closing, connection: close", "GET /large HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n", "\r\n\r\n", ""},
        {"kept alive", "GET /large HTTP/1.1\r\nhost: x\r\n\r\n", "\r\n\r\n", ""},
        {"pipelined", "GET /large HTTP/1.1\r\nhost: x\r\n\r\n" + std::string(get11), "\r\n\r\n", "hello"},
        {"WebSocket message", std::string(upgrade) + maskedFrame("go"), std::string("\x82\x7f\0\0\0\0\0\x03\0\0", 10),
         ""},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.name);
        fillAllButOne();
        SteadyReader reader(port, readRate);
        reader.send(one.request);
        Newcomers newcomers;
        newcomers.port = port;
        const bool whole = rig.runUntil(
            [&] {
                reader.pump();
                // once the kernels may hold the rest, the answer is taken whole and the place is free
                if (reader.answered(one.before) + kernelsHold < answerSize) newcomers.turn();
                return reader.ended ||
                       (reader.answered(one.before) >= answerSize &&
                        (one.after.empty() ||
                         reader.received.find(one.after, reader.received.size() - 64) != std::string::npos));
            },
            60.);
        EXPECT_TRUE(whole);
        EXPECT_EQ(reader.answered(one.before), answerSize);
        // it took longer than every limit, and newcomers came meanwhile: none took its place
        EXPECT_GE(newcomers.refused, 2);
        EXPECT_EQ(newcomers.answered, 0);
        handler.answerAll();
        live.clear();
        ASSERT_TRUE(rig.runUntil([&] { return reader.pump(), server.connections() <= 1; }, 20.));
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
