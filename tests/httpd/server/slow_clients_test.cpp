// Slow clients against a real server on loopback: connections whose head
// or body comes in below the minimum rate give their place to a new client
// when the server is full, slowest first; a full server answers a client it
// has no place for at once; a sound upload is never taken for slow; a
// server keeps its loop while it listens. The rate's grace is shortened,
// the idle limit lengthened so that it decides nothing here; every check
// counts connections and answers, none races a clock.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "../newcomer.h"
#include "httpd/bodies/collector.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/connection.h"
#include "httpd/server/handler.h"
#include "httpd/server/server.h"
#include "support/rigs/raw_client.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;
using Httpd::Collector;
using Httpd::Connection;
using Httpd::Features;
using Httpd::Header;

namespace {

constexpr char get11[] = "GET / HTTP/1.1\r\nhost: x\r\n\r\n";

/** answers every GET with "hello" and every body with its size */
struct Answering : Httpd::Handler
{
    std::vector<size_t> bodies;
    std::function<Collector *(Connection *, const Header &)> fetch;

    Collector *onFetch(Connection *connection, const Header &header) override
    {
        if (fetch) return fetch(connection, header);
        connection->response(Features(header), 200, "text/plain", "hello", 5);
        return nullptr;
    }
    Collector *onSubmit(Connection *connection, const Header &header, const char *, size_t size) override
    {
        bodies.push_back(size);
        connection->response(Features(header), 200, "text/plain", "taken", 5);
        return nullptr;
    }
};

class SlowClients : public ::testing::Test
{
protected:
    static constexpr int places = 4;
    static constexpr double grace = 0.3;

    LoopRig rig;
    Answering handler;
    Httpd::Server server{rig.loop(), nullptr, &handler, places};
    uint16_t port = 0;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
        server.idleTimeout(60.);
        server.rateGrace(grace);
        port = server.port(false);
    }

    void TearDown() override
    {
        EXPECT_TRUE(rig.runUntil([&] { return server.connections() == 0; }, 10.));
    }

    /** new clients until one is answered 200, the loop run meanwhile by `step` */
    bool newcomerServed(const std::function<void()> &step, double seconds = 30.)
    {
        return HttpdTest::newcomerServed(rig, port, get11, "hello", step, seconds);
    }
};

// Every place is held by a trickler of one shape: the one that stopped
// sending is the slowest and gives way to the new client; the others, which
// still send a byte now and then, stay open. A GET's body is nobody's: the
// GET is answered at once and the connection waits for nothing the server
// needs while its body is dropped, so it gives way too.
TEST_F(SlowClients, EveryPlaceHeldByTricklersGivesWayToANewClient)
{
    struct Case
    {
        const char *name;
        std::string start;
        std::string byte;
        bool slowestFirst;
    };
    const Case cases[] = {
        {"head", "GET / HTTP/1.1\r\nhost: x\r\nx-a: ", "a", true},
        {"body of a length", "POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000\r\n\r\n", "b", true},
        {"chunked body", "POST / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\nf4240\r\n", "c", true},
        {"body of a GET", "GET / HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000\r\n\r\n", "d", false},
        {"chunked body of a GET", "GET / HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\nf4240\r\n", "e",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawClient>> tricklers;
        for (int i = 0; i < places; ++i) {
            tricklers.push_back(std::make_unique<RawClient>(port));
            tricklers.back()->send(c.start + c.byte);
            ASSERT_TRUE(rig.runUntil([&] { return server.connections() == tricklers.size(); }));
        }
        // the last one stops; the others go on with a byte a tick, far below the minimum rate
        auto trickle = [&] {
            for (size_t i = 0; i + 1 < tricklers.size(); ++i) tricklers[i]->offer(c.byte.data(), 1);
        };
        // well ahead of the stopped one before a newcomer comes, however few ticks a loaded machine gives
        for (int tick = 0; tick < 20; ++tick) {
            trickle();
            rig.runFor(0.02);
        }
        // every one is past its grace before the newcomer comes: a head is reclaimable then whatever its
        // rate, and the rate, not the age, chooses which one gives way
        rig.runUntil([&] { return trickle(), false; }, 2 * grace);
        ASSERT_TRUE(newcomerServed(trickle));
        size_t closed = 0;
        for (auto &trickler : tricklers) closed += !trickler->pump();
        EXPECT_EQ(closed, 1u);
        if (c.slowestFirst) {
            EXPECT_FALSE(tricklers.back()->pump());
        }
        EXPECT_EQ(server.connections(), static_cast<uint64_t>(places));
        tricklers.clear();
        ASSERT_TRUE(rig.runUntil([&] { return server.connections() <= 1; }));
        // the newcomer's kept connection waits for nothing: the next case's tricklers take its place
    }
    EXPECT_TRUE(handler.bodies.empty());
}

// An upload in small pieces at a sound rate, beside header tricklers that
// fill the other places, is never reclaimed however many new clients come:
// the tricklers give way, the upload is taken whole.
TEST_F(SlowClients, UploadAtASoundRateInSmallPiecesIsNeverReclaimed)
{
    constexpr size_t pieces = 100;
    constexpr size_t piece = 1024;
    RawClient upload(port);
    upload.send("POST /upload HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(pieces * piece) + "\r\n\r\n");
    std::vector<std::unique_ptr<RawClient>> tricklers;
    for (int i = 1; i < places; ++i) {
        tricklers.push_back(std::make_unique<RawClient>(port));
        tricklers.back()->send("GET / HTTP/1.1\r\nhost: x\r\n");
    }
    ASSERT_TRUE(rig.runUntil([&] { return server.connections() == places; }));
    size_t sent = 0, served = 0;
    // a piece every few ticks: some kilobytes a second
    auto feed = [&] {
        rig.runFor(0.02);
        if (sent < pieces) upload.send(std::string(piece, 'u')), ++sent;
    };
    while (sent < pieces) {
        ASSERT_TRUE(newcomerServed(feed));
        ++served;
        ASSERT_TRUE(upload.pump());
    }
    ASSERT_TRUE(rig.runUntil([&] { return upload.pump(), upload.has("taken"); }));
    EXPECT_EQ(upload.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << upload.received;
    EXPECT_EQ(handler.bodies, (std::vector<size_t>{pieces * piece}));
    EXPECT_GE(served, 1u);
    upload.hangup();
    tricklers.clear();
}

// A body that comes in below the minimum rate for longer than its own
// bound (three idle limits) is answered 408, whether or not a place is needed.
TEST_F(SlowClients, BodyBelowTheMinimumRateIsAnsweredRequestTimeout)
{
    server.idleTimeout(0.4);
    RawClient client(port);
    client.send("POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000\r\n\r\n");
    size_t offered = 0;
    ASSERT_TRUE(rig.runUntil(
        [&] {
            offered += client.offer("b", 1);
            rig.runFor(0.05);
            return !client.pump();
        },
        30.));
    EXPECT_EQ(client.received.rfind("HTTP/1.0 408 Request Time-out\r\n", 0), 0u) << client.received;
    EXPECT_TRUE(client.has("connection: close\r\n"));
    EXPECT_LT(offered, 1000000u);
    EXPECT_TRUE(handler.bodies.empty());
}

// With nothing else on its loop, a server at its limit whose connections
// all close keeps the loop running and serves the next client; only once
// it stops listening does the loop end.
TEST(ServerLoop, ServerAtItsLimitWhoseLastConnectionsCloseKeepsItsLoop)
{
    LoopRig rig;
    Answering handler;
    Httpd::Server server(rig.loop(), nullptr, &handler, 1);
    ASSERT_TRUE(server.listen(Dns::IpAddress("127.0.0.1"), 0, false));
    const uint16_t port = server.port(false);
    Connection *held = nullptr;
    std::unique_ptr<Features> features;
    handler.fetch = [&](Connection *connection, const Header &header) -> Collector * {
        if (header.resource().str() == "/hold") {
            // answered once the next client was refused for want of a place
            held = connection;
            features = std::make_unique<Features>(header);
            return nullptr;
        }
        connection->close(Features(header), 200, "last");
        server.close();
        return nullptr;
    };
    std::atomic<int> step{0};
    std::string first, refused, last;
    std::thread clients([&] {
        auto exchange = [&](const std::string &request, std::string &into) {
            RawClient client(port);
            timeval limit{20, 0};
            setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            client.send(request);
            char chunk[4096];
            ssize_t got;
            while ((got = ::recv(client.fd, chunk, sizeof(chunk), 0)) > 0) into.append(chunk, static_cast<size_t>(got));
        };
        RawClient holder(port);
        holder.send("GET /hold HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n");
        while (step.load() == 0) std::this_thread::yield();
        exchange(get11, refused);
        step = 2;
        char chunk[4096];
        ssize_t got;
        while ((got = ::recv(holder.fd, chunk, sizeof(chunk), 0)) > 0) first.append(chunk, static_cast<size_t>(got));
        exchange("GET /last HTTP/1.1\r\nhost: x\r\n\r\n", last);
    });
    // the loop runs here until nothing keeps it: the held answer is given from it once the refusal is in
    ev_prepare answer;
    struct Shared
    {
        Connection **held;
        std::unique_ptr<Features> *features;
        std::atomic<int> *step;
    } shared{&held, &features, &step};
    answer.data = &shared;
    ev_prepare_init(&answer, [](struct ev_loop *loop, ev_prepare *watcher, int) {
        auto *shared = static_cast<Shared *>(watcher->data);
        if (*shared->held && shared->step->load() == 0) shared->step->store(1);
        if (*shared->held && shared->step->load() == 2) {
            Connection *connection = *shared->held;
            *shared->held = nullptr;
            connection->response(**shared->features, 200, "text/plain", "first", 5);
            // an unreferenced watcher gives its reference back before it stops
            ev_ref(loop);
            ev_prepare_stop(loop, watcher);
        }
    });
    ev_prepare_start(rig.loop()->loop(), &answer);
    ev_unref(rig.loop()->loop());
    ev_run(rig.loop()->loop(), 0);
    if (ev_is_active(&answer)) {
        ev_ref(rig.loop()->loop());
        ev_prepare_stop(rig.loop()->loop(), &answer);
    }
    clients.join();
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
    EXPECT_NE(first.find("first"), std::string::npos) << first;
    EXPECT_EQ(last.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << last;
    EXPECT_EQ(server.connections(), 0u);
}

}
