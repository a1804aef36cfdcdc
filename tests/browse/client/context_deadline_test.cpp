#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../context_rig.h"
#include "browse/client/context.h"
#include "browse/url/url.h"

using namespace ContextRig;
using HttpRig::Client;
using HttpRig::Connection;
using Support::DnsServer;
using Zorvane::Browse::Url;
using Zorvane::Dns::Hostname;

namespace {

class BrowseDeadline : public Fixture
{
protected:
    /** seconds from now until the client has heard its last report, or the limit */
    double timeToEnd(const Client &client, double limit)
    {
        auto start = std::chrono::steady_clock::now();
        until([&] { return ended(client); }, limit);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

/** a listener on the address and port whose backlog is full: further connects hang until their time limit */
struct BlackHole
{
    int listener = -1, filler = -1;
    uint16_t port = 0;

    BlackHole(const char *address, uint16_t at)
    {
        sockaddr_in socket{};
        socket.sin_family = AF_INET;
        socket.sin_port = htons(at);
        inet_pton(AF_INET, address, &socket.sin_addr);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener, reinterpret_cast<sockaddr *>(&socket), sizeof socket) != 0 || ::listen(listener, 0) != 0)
            throw std::runtime_error("black hole cannot listen");
        socklen_t length = sizeof socket;
        getsockname(listener, reinterpret_cast<sockaddr *>(&socket), &length);
        port = ntohs(socket.sin_port);
        // one connection that is never accepted fills a backlog of 0
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler, reinterpret_cast<sockaddr *>(&socket), sizeof socket) != 0)
            throw std::runtime_error("black hole cannot be filled");
    }
    BlackHole(const BlackHole &) = delete;
    ~BlackHole()
    {
        ::close(filler);
        ::close(listener);
    }
};

/** every name has the address 127.0.0.1 with the TTL, and no IPv6 address */
DnsServer::Script loopbackWithTtl(uint32_t ttl)
{
    return [ttl](const DnsServer::Query &query) {
        std::vector<std::string> records;
        if (query.type == ns_t_a) records = {DnsServer::a(query.name, "127.0.0.1", ttl)};
        return std::vector<DnsServer::Reply>{{DnsServer::answer(query, 0, records)}};
    };
}

/** a client that writes a POST with a body of the given size from onAvailable */
void post(Client &client, size_t size)
{
    client.onAvailableHook = [&client, size](Connection *connection) {
        if (client.available++ > 0) return connection->close();
        std::string body(size, 'x');
        std::string length = "Content-Length: " + std::to_string(size);
        connection->request("POST", "/", 1);
        connection->header(length.data(), length.size());
        connection->emptyline(body.data(), body.size());
    };
}

}

TEST_F(BrowseDeadline, ResponseEndingTheConnectionWhileTheBodyIsUnsentFreesTheHostForTheNextRequest)
{
    RawListener listener;
    // the peer's small window keeps most of the body in the client's own output
    int small = 4096;
    setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    size_t before = openDescriptors();
    std::atomic<bool> stop{false};
    std::atomic<bool> served{false};
    std::thread peer([&] {
        int first = listener.accept();
        readHead(first);
        // answers early, then reads nothing more and keeps the connection open
        sendAll(first, "HTTP/1.1 413 Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        int second = listener.accept();
        if (second >= 0) {
            readHead(second);
            sendAll(second, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            served = true;
            readAll(second);
            ::close(second);
        }
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(first);
    });

    context->perhost(1);
    context->timelimit(30);
    Client one, two;
    post(one, 8 << 20);
    track(one, context->connect(Url(url("127.0.0.1", listener.port)), &one));
    track(two, context->connect(Url(url("127.0.0.1", listener.port)), &two));
    bool done = until([&] { return ended(one) && ended(two); }, 15.);

    stop = true;
    shutdown(listener.fd, SHUT_RDWR);
    peer.join();
    ASSERT_TRUE(done) << one.joined() << " / " << two.joined();
    EXPECT_EQ(one.joined(), "connected available header completed");
    EXPECT_EQ(two.joined(), "connected available header data completed");
    EXPECT_EQ(two.body, "ok");
    EXPECT_TRUE(served);
    ASSERT_TRUE(until([&] { return context->live() == 0 && queues(*context).empty(); }));
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(BrowseDeadline, RequestWaitingForASlotOfTheTotalLimitWaitsAsLongAsTheSlotIsHeld)
{
    Site one(*rig, "127.0.0.1"), two(*rig, "127.0.0.2");
    context->maximum(1);
    // the first host's kept-alive connection holds the only slot for longer than the second's time limit,
    // which still leaves a loaded machine seconds for the second's exchange once the slot is free
    constexpr double held = 4., limit = 3.;
    context->idletime(held);
    context->timelimit(30);

    Client first, second;
    track(first, context->connect(Url(url("127.0.0.1", one.port)), &first));
    ASSERT_TRUE(until([&] { return ended(first); })) << "waited for the first request";
    ASSERT_EQ(first.joined(), "connected available header data completed");
    context->timelimit(limit);
    track(second, context->connect(Url(url("127.0.0.2", two.port)), &second));
    EXPECT_EQ(context->delayed(), 1u);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return ended(second); })) << "waited for the second request";
    // it waited for the slot longer than its own time limit, and was not ended by it
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(limit));
    EXPECT_EQ(second.joined(), "connected available header data completed") << second.text;
    EXPECT_EQ(two.accepted(), 1u);
    EXPECT_EQ(one.ended(), 1u);
    EXPECT_EQ(context->delayed(), 0u);
}

TEST_F(BrowseDeadline, RequestWaitingForTheHostHasItsTurnWhenTheConnectionAheadExpires)
{
    Zone zone;
    zone.a["web.test"] = {"127.0.0.1"};
    serve(zone.script());
    Site site(*rig);
    site.hold = true;
    context->perhost(1);
    context->timelimit(4.5);

    Client first, second;
    track(first, context->connect(Url(url("web.test", site.port)), &first));
    ASSERT_TRUE(until([&] { return site.requests.size() == 1; })) << "waited for the first request";
    // its own time limit is shorter than the first request's: it waits for that one all the same, and
    // still has seconds for its own exchange on a loaded machine
    context->timelimit(3);
    track(second, context->connect(Url(url("web.test", site.port)), &second));
    site.hold = false;
    ASSERT_TRUE(until([&] { return ended(first) && ended(second); })) << "waited for both requests";
    EXPECT_EQ(first.joined(), "connected available expired");
    EXPECT_EQ(second.joined(), "connected available header data completed") << second.text;
    EXPECT_EQ(site.requests.size(), 2u);
}

TEST_F(BrowseDeadline, HostWhoseConnectionsAllHangStillReportsEveryQueuedRequestAWavePerTimeLimit)
{
    // a limit of some seconds: a loaded machine may drop a SYN, and its
    // resend a second later must still find the connect's time running
    constexpr size_t perhost = 3, waves = 3;
    constexpr double limit = 3.;
    Site site(*rig);
    site.hold = true;
    context->perhost(perhost);
    context->timelimit(limit);

    Client clients[perhost * waves];
    std::vector<size_t> order;
    size_t most = 0;
    for (size_t index = 0; index < std::size(clients); ++index) {
        clients[index].onConnectedHook = [&](Connection *) { most = std::max(most, context->connections()); };
        track(clients[index], context->connect(Url(url("127.0.0.1", site.port)), &clients[index]));
    }
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(until(
        [&] {
            for (size_t index = 0; index < std::size(clients); ++index)
                if (ended(clients[index]) && std::find(order.begin(), order.end(), index) == order.end())
                    order.push_back(index);
            return order.size() == std::size(clients);
        },
        60.));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // every request had a connection of its own and its whole time limit on it
    for (auto &client : clients) EXPECT_EQ(client.joined(), "connected available expired") << client.text;
    EXPECT_EQ(site.requests.size(), std::size(clients));
    EXPECT_EQ(site.accepted(), std::size(clients));
    EXPECT_LE(most, perhost);
    // waves of the per-host limit, one after the other: no wave can be over before a time limit has passed
    EXPECT_GE(seconds, (waves - 1) * limit);
    for (size_t index = 0; index + 1 < order.size(); ++index)
        EXPECT_LE(order[index] / perhost, order[index + 1] / perhost) << "request " << order[index];
    ASSERT_TRUE(until([&] { return queues(*context).empty(); }));
}

TEST_F(BrowseDeadline, RequestThatWaitedForTheHostHasTheWholeTimeLimitOnceItHasAConnection)
{
    struct Case
    {
        const char *name;
        const char *response;
        // what the waiting request hears: a kept-alive connection is handed over, a closed one replaced
        const char *heard;
    };
    const Case cases[] = {
        {"kept alive", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "available header data completed"},
        {"closed", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
         "connected available header data completed"},
    };
    // each answer takes most of the time limit: the second request's wait and
    // exchange together take more, while the wait alone leaves seconds to spare
    // for a loaded machine
    constexpr double limit = 10., answer = 6.;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Site site(*rig);
        site.hold = true;
        site.response = test.response;
        context->perhost(1);
        context->timelimit(limit);

        Client first, second;
        track(first, context->connect(Url(url("127.0.0.1", site.port)), &first));
        track(second, context->connect(Url(url("127.0.0.1", site.port)), &second));
        ASSERT_TRUE(until([&] { return site.requests.size() == 1; }));
        rig->runFor(answer);
        site.releaseOne();
        ASSERT_TRUE(until([&] { return site.requests.size() == 2; })) << second.joined();
        rig->runFor(answer);
        EXPECT_FALSE(ended(second)) << second.joined();
        site.releaseOne();
        ASSERT_TRUE(until([&] { return ended(second); }));
        EXPECT_EQ(first.joined(), "connected available header data completed");
        EXPECT_EQ(second.joined(), test.heard);
        ASSERT_TRUE(until([&] { return queues(*context).empty(); }));
    }
}

TEST_F(BrowseDeadline, AttemptsOnEveryAddressShareTheRequestsTimeLimit)
{
    BlackHole first("127.0.0.2", 0);
    std::vector<std::unique_ptr<BlackHole>> others;
    for (const char *address : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        others.push_back(std::make_unique<BlackHole>(address, first.port));
    Zone zone;
    zone.a["hole.test"] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    serve(zone.script());
    constexpr double limit = 2.;
    context->timelimit(limit);

    Client client;
    track(client, context->connect(Url(url("hole.test", first.port)), &client));
    double seconds = timeToEnd(client, 60.);
    ASSERT_TRUE(ended(client)) << "waited for the request's last report: " << client.joined();
    // the first address had the whole limit; four addresses with a limit each would take four
    EXPECT_GE(seconds, limit);
    EXPECT_LT(seconds, 4 * limit);
    EXPECT_EQ(finals(client), 1u);
    EXPECT_TRUE(client.has("failed") || client.has("expired")) << client.joined();
}

TEST_F(BrowseDeadline, RotatingContextBeginsEachRequestOneAddressFurther)
{
    Site site(*rig, "127.0.0.3");
    // a node that accepts (its kernel does) and never answers, as a frozen one
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(site.port);
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    Zone zone;
    zone.a["nodes.test"] = {"127.0.0.2", "127.0.0.3"};
    serve(zone.script());
    context->timelimit(1.);
    context->rotate(true);

    // one after the other: the silent node first, then the live one, then the silent one again
    Client clients[3];
    for (auto &client : clients) {
        track(client, context->connect(Url(url("nodes.test", site.port)), &client));
        ASSERT_TRUE(until([&] { return ended(client); })) << client.joined();
        EXPECT_EQ(finals(client), 1u) << client.joined();
    }
    EXPECT_NE(clients[0].body, "ok") << clients[0].joined();
    EXPECT_EQ(clients[1].body, "ok") << clients[1].joined();
    EXPECT_NE(clients[2].body, "ok") << clients[2].joined();
    EXPECT_EQ(site.accepted(), 1u);
    ::close(silent);
}

TEST_F(BrowseDeadline, RequestsWithinThePerHostLimitDoNotWaitWhileTheHostIsLookedUp)
{
    Zone zone;
    zone.a["web.test"] = {"127.0.0.1"};
    serve(zone.script());
    Site site(*rig);
    context->perhost(3);

    Client clients[5];
    for (auto &client : clients) track(client, context->connect(Url(url("web.test", site.port)), &client));
    Hostname host("web.test", true);
    // the lookup has not ended yet: three are counted as connections being made, two wait
    EXPECT_EQ(context->connections(host), 3u);
    EXPECT_EQ(context->queue(host), 2u);
    EXPECT_EQ(context->queue(), 2u);

    ASSERT_TRUE(until([&] {
        for (auto &client : clients)
            if (!ended(client)) return false;
        return true;
    }));
    for (auto &client : clients) EXPECT_EQ(client.body, "ok") << client.joined();
    EXPECT_LE(site.accepted(), 3u);
    EXPECT_EQ(queries("web.test", ns_t_a), 1u);
    ASSERT_TRUE(until([&] { return queues(*context).empty(); }));
}

TEST_F(BrowseDeadline, LookupFailureFailsTheStartingAndTheWaitingRequests)
{
    Zone zone;
    zone.rcode["gone.test"] = ns_r_nxdomain;
    serve(zone.script());
    context->perhost(1);

    Client first, second;
    track(first, context->connect(Url("http://gone.test/"), &first));
    track(second, context->connect(Url("http://gone.test/"), &second));
    ASSERT_TRUE(until([&] { return ended(first) && ended(second); }));
    EXPECT_EQ(first.joined(), "failed");
    EXPECT_EQ(second.joined(), "failed");
    EXPECT_EQ(first.text, "IP lookup error");
    EXPECT_EQ(context->connections(), 0u);
    EXPECT_EQ(context->queue(), 0u);
}

TEST_F(BrowseDeadline, OnlyAddressesOwnedByTheNameOrItsAliasesAreConnectedTo)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> (*records)(const std::string &name);
    };
    // the right server listens on 127.0.0.2, a planted one on 127.0.0.1 and ::1
    const Case cases[] = {
        {"other owner",
         [](const std::string &name) {
             return std::vector<std::string>{DnsServer::a("planted.test", "127.0.0.1"),
                                             DnsServer::a(name, "127.0.0.2")};
         }},
        {"AAAA record in the A answer",
         [](const std::string &name) {
             return std::vector<std::string>{DnsServer::aaaa(name, "::1"), DnsServer::a(name, "127.0.0.2")};
         }},
        {"alias",
         [](const std::string &name) {
             return std::vector<std::string>{DnsServer::cname(name, "real.test"),
                                             DnsServer::a("planted.test", "127.0.0.1"),
                                             DnsServer::a("real.test", "127.0.0.2")};
         }},
    };
    const Case *current = nullptr;
    serve([&current](const DnsServer::Query &query) {
        std::vector<std::string> records;
        if (query.type == ns_t_a) records = current->records(query.name);
        else records = {DnsServer::aaaa("planted.test", "::1")};
        return std::vector<DnsServer::Reply>{{DnsServer::answer(query, 0, records)}};
    });
    Site right(*rig, "127.0.0.2");
    Site planted(*rig, "127.0.0.1", right.port), planted6(*rig, "::1", right.port);

    int index = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        current = &test;
        std::string name = "web" + std::to_string(index++) + ".test";
        Client client;
        track(client, context->connect(Url(url(name.c_str(), right.port)), &client));
        ASSERT_TRUE(until([&] { return ended(client); }));
        EXPECT_EQ(client.joined(), "connected available header data completed");
        EXPECT_EQ(planted.accepted(), 0u);
        EXPECT_EQ(planted6.accepted(), 0u);
    }
    EXPECT_EQ(right.requests.size(), 3u);
}

TEST_F(BrowseDeadline, HostIsLookedUpAgainOnceItsAddressesHaveExpired)
{
    // long enough for two requests on a machine loaded some thirty deep under the sanitizers,
    // short enough to wait out
    serve(loopbackWithTtl(10));
    Site site(*rig);
    context->idletime(60);
    context->minimumTtl(0.5);

    // steady traffic: each request reuses the pooled connection while the addresses are fresh
    Client first, second, third;
    track(first, context->connect(Url(url("web.test", site.port)), &first));
    ASSERT_TRUE(until([&] { return ended(first); }));
    track(second, context->connect(Url(url("web.test", site.port)), &second));
    ASSERT_TRUE(until([&] { return ended(second); }));
    EXPECT_EQ(queries("web.test", ns_t_a), 1u);
    EXPECT_EQ(site.accepted(), 1u);

    rig->runFor(10.5);
    track(third, context->connect(Url(url("web.test", site.port)), &third));
    ASSERT_TRUE(until([&] { return ended(third); }));
    EXPECT_EQ(third.joined(), "connected available header data completed");
    EXPECT_EQ(queries("web.test", ns_t_a), 2u);
    EXPECT_EQ(site.accepted(), 2u);
    // the connection to the expired addresses is not kept for new requests
    ASSERT_TRUE(until([&] { return site.ended() == 1 && queues(*context).size() == 1; }));
}

TEST_F(BrowseDeadline, TtlIsHeldWithinItsBounds)
{
    serve(loopbackWithTtl(0));
    Site site(*rig);
    context->idletime(60);

    // a TTL of 0 still serves requests for the floor of five seconds
    Client first, second;
    track(first, context->connect(Url(url("web.test", site.port)), &first));
    ASSERT_TRUE(until([&] { return ended(first); }));
    rig->runFor(0.5);
    track(second, context->connect(Url(url("web.test", site.port)), &second));
    ASSERT_TRUE(until([&] { return ended(second); }));
    EXPECT_EQ(queries("web.test", ns_t_a), 1u);
    EXPECT_EQ(site.accepted(), 1u);
}
