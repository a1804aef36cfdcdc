// A server at its connection limit against peers that go just fast enough
// to look alive: a head sent above the minimum rate, answers to pipelined
// requests read below it, a silent WebSocket, a client gone behind an answer
// still pending. In every shape a live request the handler works on holds
// one place and the tricklers the others; a new client is answered, the
// place is a trickler's and never the live request's. The grace and the
// WebSocket's quiet limit are shortened, the idle limit lengthened so that
// it decides nothing; every check counts connections and answers under a
// generous ceiling, none races a clock.
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "../newcomer.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "httpd/websocket/endpoint.h"
#include "httpd/websocket/websocket.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::Collector;
using Httpd::Connection;
using Httpd::Features;
using Httpd::Header;

namespace {

constexpr char get11[] = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";
constexpr char hold[] = "GET /hold HTTP/1.1\r\nhost: x\r\n\r\n";
constexpr char upgrade[] = "GET /chat HTTP/1.1\r\nhost: x\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                           "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n\r\n";

/** counts the WebSockets that end and why */
struct CountingEndpoint : Httpd::Endpoint
{
    int connected = 0, closed = 0;
    std::vector<std::string> errors;

    void onConnected(Httpd::WebSocket *, const Header &) override { ++connected; }
    void onError(Httpd::WebSocket *, const char *message, const char *, size_t) override
    {
        errors.emplace_back(message);
    }
    void onClosed(Httpd::WebSocket *) override { ++closed; }
};

/** answers GET / with "hello"; holds /hold unanswered until the test answers it; upgrades /chat */
struct HoldingHandler : Httpd::Handler
{
    std::vector<std::pair<Connection *, Features>> held;
    CountingEndpoint endpoint;

    Collector *onFetch(Connection *connection, const Header &header) override
    {
        if (header.resource().str() == "/hold") held.emplace_back(connection, Features(header));
        else connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    }
    Httpd::Endpoint *onConnect(Connection *, const Header &) override { return &endpoint; }

    /** every held request answered */
    void answerAll()
    {
        auto answering = std::move(held);
        for (auto &[connection, features] : answering) connection->response(features, 204);
    }
};

/** the tricklers' pace: a period of 10 ms, a loop turn every 5 ms at least (Ticker) */
constexpr auto pace = std::chrono::milliseconds(10);
constexpr double tick = 0.005;

/** the loop turns at least every `every` seconds while it lives, so that the tricklers keep their pace */
struct Ticker
{
    struct ev_loop *loop;
    ev_timer timer;

    Ticker(struct ev_loop *on, double every) : loop(on)
    {
        ev_timer_init(
            &timer, [](struct ev_loop *, ev_timer *, int) {}, every, every);
        ev_timer_start(loop, &timer);
    }
    Ticker(const Ticker &) = delete;
    Ticker &operator=(const Ticker &) = delete;
    ~Ticker() { ev_timer_stop(loop, &timer); }
};

/**
 *  One shape of trickler: what it sends first, what it does on every loop
 *  turn (given the periods of its pace passed since its last, 0 when none,
 *  and what it has still to send), and whether it leaves at once.
 */
struct Shape
{
    const char *name;
    std::string start;
    std::function<void(RawClient &, long periods, std::string &unsent)> turn;
    bool leaves;
};

/** four head bytes every period: 400 bytes a second, above the minimum rate, however the turns fall */
void headAboveTheMinimumRate(RawClient &client, long periods, std::string &)
{
    const std::string bytes(static_cast<size_t>(4 * periods), 'a');
    client.offer(bytes.data(), bytes.size());
}

/**
 *  Requests sent ahead without end, never one cut, through a small window;
 *  answers taken a byte a period, below the minimum rate: a client that
 *  takes them at that rate or above would keep its place.
 */
void pipelinedAnswersReadSlowly(RawClient &client, long periods, std::string &unsent)
{
    if (periods == 0) return;
    constexpr int window = 4096;
    setsockopt(client.fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    if (unsent.empty())
        for (int i = 0; i < 1024; ++i) unsent += get11;
    unsent.erase(0, client.offer(unsent.data(), unsent.size()));
    char little[1];
    (void)!::recv(client.fd, little, sizeof(little), MSG_DONTWAIT);
}

class Reclaim : public ::testing::Test
{
protected:
    static constexpr int places = 4;
    static constexpr double grace = 0.3;

    LoopRig rig;
    HoldingHandler handler;
    Httpd::Server server{rig.loop(), nullptr, &handler, places};
    uint16_t port = 0;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        server.idleTimeout(60.);
        server.rateGrace(grace);
        server.websocketQuietTimeout(grace);
        port = server.port(false);
    }

    void TearDown() override
    {
        handler.answerAll();
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 10.));
    }

    /** new clients, one at a time, until one is answered "hello" */
    bool newcomerServed(const std::function<void()> &step)
    {
        return HttpdTest::newcomerServed(rig, port, get11, "hello", step);
    }
};

TEST_F(Reclaim, TricklersThatGoJustFastEnoughGiveTheirPlaceAndTheLiveRequestKeepsIt)
{
    const Shape shapes[] = {
        {"head above the minimum rate", "GET / HTTP/1.1\r\nhost: x\r\nx-a: ", headAboveTheMinimumRate, false},
        {"pipelined answers read slowly", "", pipelinedAnswersReadSlowly, false},
        {"silent WebSocket", upgrade, [](RawClient &client, long, std::string &) { client.pump(); }, false},
        {"gone behind a pending answer", std::string(hold) + get11 + get11, [](RawClient &, long, std::string &) {},
         true},
    };
    // the cap on requests per connection would end the pipelining trickler by itself: here its held-back answers must
    server.requestLimit(std::numeric_limits<uint32_t>::max());
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        // the live request: the handler works on it for the whole case
        RawClient live(port);
        live.send(hold);
        ASSERT_TRUE(rig.runUntil([&] { return handler.held.size() == 1; }));
        std::vector<std::unique_ptr<RawClient>> tricklers;
        for (int i = 1; i < places; ++i) {
            tricklers.push_back(std::make_unique<RawClient>(port));
            tricklers.back()->send(shape.start);
            ASSERT_TRUE(rig.runUntil([&] { return server.connections() == tricklers.size() + 1; }));
        }
        if (shape.leaves) {
            // each trickler's first request is held, the ones behind it wait unread; then it goes
            ASSERT_TRUE(rig.runUntil([&] { return handler.held.size() == places; }));
            for (auto &trickler : tricklers) trickler->hangup();
        }
        Ticker ticker(rig.loop()->loop(), tick);
        std::vector<std::string> unsent(tricklers.size());
        auto last = std::chrono::steady_clock::now();
        auto turn = [&] {
            const long periods = (std::chrono::steady_clock::now() - last) / pace;
            last += periods * pace;
            for (size_t i = 0; i < tricklers.size(); ++i)
                if (tricklers[i]->fd >= 0) shape.turn(*tricklers[i], periods, unsent[i]);
        };
        ASSERT_TRUE(newcomerServed(turn));
        // the live request was never the one to give way: it is answered now
        EXPECT_GE(handler.held.size(), 1u);
        handler.held.front().first->response(handler.held.front().second, 200, "text/plain", "kept", 4);
        handler.held.erase(handler.held.begin());
        ASSERT_TRUE(rig.runUntil([&] { return live.pump(), live.has("kept"); }));
        size_t ended = 0;
        for (auto &trickler : tricklers) ended += shape.leaves || !trickler->pump();
        EXPECT_GE(ended, 1u);
        EXPECT_LE(server.connections(), static_cast<uint64_t>(places));
        live.hangup();
        tricklers.clear();
        handler.answerAll();
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() <= 1; }));
    }
    // the silent WebSocket given up said why
    EXPECT_GE(handler.endpoint.closed, 1);
    ASSERT_FALSE(handler.endpoint.errors.empty());
    EXPECT_EQ(handler.endpoint.errors.front(), "Websocket gave its place to a new client");
}

/** as HoldingHandler, and tells at each accept whether the new connection waits for nothing */
struct AcceptingHandler : HoldingHandler
{
    Event::Loop *loop = nullptr;
    std::vector<bool> waiting;

    void onConnected(Httpd::Premature *connection) override
    {
        waiting.push_back(static_cast<Connection *>(connection)->waiting(loop->freshTime()));
    }
};

// A new client's request that came with it and waits for the loop to read
// it is no wait for nothing: a newcomer accepted in the same loop pass
// must not take that client's place (a reset, its request lost). A client
// that sent nothing yet waits for nothing from its start.
TEST(ReclaimOrder, RequestThatWaitsUnreadIsNoWaitForNothing)
{
    LoopRig rig;
    AcceptingHandler handler;
    handler.loop = rig.loop();
    Httpd::Server server{rig.loop(), nullptr, &handler, 0};
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    RawClient sender(server.port(false));
    sender.send(get11);
    // the request is in the kernel before the server accepts
    ASSERT_TRUE(rig.runUntil([&] { return sender.pump(), sender.has("hello"); }));
    RawClient silent(server.port(false));
    ASSERT_TRUE(rig.runUntil([&] { return handler.waiting.size() == 2; }));
    EXPECT_FALSE(handler.waiting[0]);
    EXPECT_TRUE(handler.waiting[1]);
    sender.hangup();
    silent.hangup();
    EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 10.));
}

// After its thousandth request a connection's answer says it closes, and
// it does, as nginx's; requests sent ahead past it are not answered.
TEST_F(Reclaim, ConnectionServesAThousandRequestsThenCloses)
{
    RawClient client(port);
    std::string requests;
    for (uint32_t i = 0; i < Httpd::Server::defaultRequestLimit + 1; ++i) requests += get11;
    size_t sent = 0;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            sent += client.offer(requests.data() + sent, requests.size() - sent);
            return !client.pump();
        },
        60.));
    EXPECT_EQ(client.responses(), Httpd::Server::defaultRequestLimit);
    const size_t last = client.received.rfind("HTTP/1.1 200 OK\r\n");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(client.received.find("connection: close\r\n", last), std::string::npos);
    EXPECT_EQ(client.received.find("connection: close\r\n"), client.received.find("connection: close\r\n", last));
}

}
