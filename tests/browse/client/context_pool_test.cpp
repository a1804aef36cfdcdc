/*
 * Checks how the browse client's context queues requests per host, caps them per host and overall,
 * keeps kept-alive connections in a pool and drops them. Each test sets up DNS answers through
 * serve(), starts loopback Site servers, and tunes the context with perhost, maximum, idletime,
 * timelimit, verify or blacklist. It then starts requests with connect or add, each wrapped in
 * track, and waits with until. Each Client's joined() string lists the events the context reported
 * to it, and the assertions compare those strings with queue names, counts and server-side
 * tallies.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../context_rig.h"
#include "browse/client/context.h"
#include "browse/client/stats.h"
#include "browse/connection/https_connection.h"
#include "browse/url/url.h"
#include "support/rigs/loopback_tls.h"

using namespace ContextRig;
using HttpRig::Client;
using Zorvane::Browse::Connection;
using Zorvane::Browse::Operation;
using Zorvane::Browse::Stats;
using Zorvane::Browse::Url;
using Zorvane::Dns::Hostname;

namespace {

// Adds nothing of its own; the rig, the context, the resolver and the helpers all come from
// ContextRig::Fixture.
class BrowseContextPool : public Fixture
{};

// The Connection: close header forbids reuse, so each request sent to a site with this response
// needs a fresh connection. The Content-Length of 2 matches the body "ok".
const char *closing = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";

}

// Spellings that differ only in case share one queue, named in lowercase. With perhost(1) and the
// site holding its answer, the second request waits on that queue and later takes the first one's
// kept-alive connection.
TEST_F(BrowseContextPool, SameHostInAnyCaseSharesOneQueueAndItsConnection)
{
    Zone zone;
    zone.a["web.test"] = {"127.0.0.1"};
    serve(zone.script());
    Site site(*rig);
    // hold keeps the site from answering until release(), so the first request stays active and
    // the second has to wait.
    site.hold = true;
    context->perhost(1);

    Client lower, upper;
    track(lower, context->connect(Url(url("web.test", site.port)), &lower));
    track(upper, context->connect(Url(url("WEB.Test", site.port)), &upper));
    ASSERT_TRUE(until([&] { return site.requests.size() == 1; }));
    EXPECT_EQ(queues(*context), std::vector<std::string>{"web.test"});
    EXPECT_EQ(context->queue(Hostname("Web.TEST", true)), 1u);
    site.release();
    ASSERT_TRUE(until([&] { return ended(lower) && ended(upper); }));
    // upper has no "connected" event because it was handed lower's connection once that connection
    // was free again.
    EXPECT_EQ(upper.joined(), "available header data completed");
    EXPECT_EQ(site.accepted(), 1u);
    // The two spellings together caused a single A lookup, so the resolved address is shared
    // through the queue.
    EXPECT_EQ(queries("web.test", ns_t_a) + queries("WEB.Test", ns_t_a), 1u);
}

// A second port on the same host counts against that host's limit of 1, yet it opens its own
// connection. idletime(5.) keeps the first connection pooled, so a wrong reuse across ports would
// be visible.
TEST_F(BrowseContextPool, OtherPortSharesTheLimitButNeverTheConnection)
{
    Zone zone;
    zone.a["web.test"] = {"127.0.0.1"};
    serve(zone.script());
    Site one(*rig), two(*rig);
    one.hold = true;
    context->perhost(1);
    context->idletime(5.);

    Client first, second;
    track(first, context->connect(Url(url("web.test", one.port)), &first));
    track(second, context->connect(Url(url("web.test", two.port)), &second));
    ASSERT_TRUE(until([&] { return one.requests.size() == 1; })) << "waited for the first request at its server";
    // Gives the loop time, so a second connection that was started too early would show up in
    // two.accepted().
    rig->runFor(0.05);
    // the other port waits under the host's limit
    EXPECT_EQ(two.accepted(), 0u);
    EXPECT_EQ(context->queue(Hostname("web.test", true)), 1u);
    one.release();
    ASSERT_TRUE(until([&] { return ended(first) && ended(second); }))
        << "waited for both requests to end: " << first.joined() << " / " << second.joined();
    // and connects on its own port instead of taking the kept-alive one
    EXPECT_EQ(second.joined(), "connected available header data completed");
    EXPECT_EQ(two.accepted(), 1u);
    // The pooled connection on port one received no second request.
    EXPECT_EQ(one.requests.size(), 1u);
}

TEST_F(BrowseContextPool, IdleTimeDecidesWhetherKeptAliveConnectionsArePooled)
{
    Site site(*rig);
    // idle time 0: closed after the response
    Client once;
    track(once, context->connect(Url(url("127.0.0.1", site.port)), &once));
    ASSERT_TRUE(until([&] { return ended(once) && site.ended() == 1; }));
    // The context starts with idle time 0, so the queue goes away as soon as its connection
    // closes. Waiting for that here makes the next connect build a new queue, which then copies
    // the 0.5 s setting.
    ASSERT_TRUE(until([&] { return queues(*context).empty(); }));

    // a queue copies the idle time when it is made
    context->idletime(0.5);
    Client first, second, late;
    track(first, context->connect(Url(url("127.0.0.1", site.port)), &first));
    ASSERT_TRUE(until([&] { return ended(first); }));
    size_t idle = 0;
    // Adds up the idle count from each Stats the context reports. The one finished connection must
    // be the only idle one.
    context->stats([&idle](const Stats &stats) { idle += stats.idle(); });
    EXPECT_EQ(idle, 1u);
    track(second, context->connect(Url(url("127.0.0.1", site.port)), &second));
    // reused at once: the handler heard onAvailable inside connect
    EXPECT_EQ(second.joined(), "available");
    ASSERT_TRUE(until([&] { return ended(second); }));
    // The count is still 2: once opened one connection, first opened the second, and second reused
    // it.
    EXPECT_EQ(site.accepted(), 2u);

    // after the idle time without a request the connection is closed and the queue goes
    auto pooled = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return site.ended() == 2; }));
    // The 400 ms floor sits under the 0.5 s idle time to leave slack for loop timing.
    EXPECT_GE(std::chrono::steady_clock::now() - pooled, std::chrono::milliseconds(400));
    ASSERT_TRUE(until([&] { return queues(*context).empty(); }));
    track(late, context->connect(Url(url("127.0.0.1", site.port)), &late));
    ASSERT_TRUE(until([&] { return ended(late); }));
    EXPECT_EQ(late.joined(), "connected available header data completed");
    // With the pool empty, late has to connect anew, which makes three accepted connections in
    // all.
    EXPECT_EQ(site.accepted(), 3u);
}

// In every case the client's own exchange has already completed before the server disturbs the
// pooled connection. The context must then drop that connection and its queue, and send no further
// events to the finished client.
TEST_F(BrowseContextPool, PooledConnectionThatTheServerEndsOrTalksToLeavesThePool)
{
    // closed by the server, a whole answer nobody asked for, a single byte
    for (const std::string talk : {"", "response", "x"}) {
        SCOPED_TRACE(talk.empty() ? "closed by the server" : "unsolicited " + talk);
        Site site(*rig);
        // A 10 s idle time keeps the connection pooled for the whole check, so only the server's
        // action can remove it.
        context->idletime(10.);
        Client client;
        track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
        ASSERT_TRUE(until([&] { return ended(client); }));
        ASSERT_EQ(queues(*context).size(), 1u);
        // The server side of the one connection that was accepted and then pooled.
        auto &socket = *site.peers.front()->socket;
        const std::string bytes = talk == "response" ? site.response : talk;
        if (!bytes.empty()) socket.write(bytes.data(), bytes.size(), true);
        else socket.close();
        // live() at 0 shows that the connection was closed as well as dropped from the queue.
        ASSERT_TRUE(until([&] { return queues(*context).empty() && context->live() == 0; }));
        EXPECT_EQ(client.joined(), "connected available header data completed");
    }
}

TEST_F(BrowseContextPool, BytesLeftAfterAnAnswerEndItsConnectionAndAnswerNoOtherCall)
{
    struct Case
    {
        const char *name;
        // the answer to a request for the path: its own, then bytes that no request asked for
        std::string (*answer)(const std::string &path);
    };
    const Case cases[] = {
        {"a whole second answer",
         [](const std::string &path) {
             // The path is echoed as the body, and an extra 299 answer follows it.
             return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path +
                    "HTTP/1.1 299 injected\r\nContent-Length: 8\r\n\r\ninjected";
         }},
        {"a Content-Length one short of the body",
         [](const std::string &path) {
             // Worked example: for "/call1" the header says Content-Length 6 but the bytes are
             // "/call1.", so one byte is left after the answer.
             return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path + ".";
         }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        Site site(*rig);
        // Takes the path out of the request line. For "GET /call1 HTTP/1.1" the slice runs from
        // index 4 to the next space and gives "/call1".
        site.answer = [&test](const std::string &head) { return test.answer(head.substr(4, head.find(' ', 4) - 4)); };
        // perhost(1) queues all three calls behind one connection, and idletime(5.) would keep
        // that connection if nothing went wrong.
        context->perhost(1);
        context->idletime(5.);

        // three calls queued on the host's one connection
        Client clients[3];
        for (size_t index = 0; index < std::size(clients); ++index) {
            Client &client = clients[index];
            const std::string path = "/call" + std::to_string(index + 1);
            // The path is captured by value because the loop's string dies before the connection
            // becomes available.
            client.onAvailableHook = [path](Connection *connection) {
                connection->request("GET", path.data(), path.size());
                connection->emptyline();
            };
            track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
        }
        // Three connections, one after another, get a longer 30 s wait.
        ASSERT_TRUE(until([&] { return ended(clients[0]) && ended(clients[1]) && ended(clients[2]); }, 30.))
            << clients[0].joined() << " / " << clients[1].joined() << " / " << clients[2].joined();
        for (size_t index = 0; index < std::size(clients); ++index) {
            SCOPED_TRACE(index);
            // each call has its own answer, on a connection of its own
            EXPECT_EQ(clients[index].joined(), "connected available header data completed");
            // Only code 200 reached each client, so the injected 299 answer was never handed to a
            // later call.
            EXPECT_EQ(clients[index].codes, std::vector<unsigned>{200});
            EXPECT_EQ(clients[index].body, "/call" + std::to_string(index + 1));
        }
        // Leftover bytes end each connection, so every call needed its own connection: three
        // accepted.
        EXPECT_EQ(site.accepted(), 3u);
        EXPECT_EQ(site.requests.size(), 3u);
        // none of them is kept for a later call
        ASSERT_TRUE(until([&] { return site.ended() == 3 && queues(*context).empty(); }));
        EXPECT_EQ(context->live(), 0u);
    }
}

// Three POSTs, each with a 1024-byte body, run one after another. All of them must use one
// kept-alive connection, which only works if each body is fully sent before the next request
// begins.
TEST_F(BrowseContextPool, PostsWithABodyFollowOneAnotherOnAKeptAliveConnection)
{
    Site site(*rig);
    context->idletime(5.);
    const std::string body(1024, 'x');
    Client clients[3];
    for (auto &client : clients) {
        client.onAvailableHook = [&](Connection *connection) {
            std::string length = std::to_string(body.size());
            connection->request("POST", "/", 1);
            // 14 is the length of "Content-Length".
            connection->header("Content-Length", 14, length.data(), length.size());
            connection->emptyline();
            connection->write(body.data(), body.size());
        };
        track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
        ASSERT_TRUE(until([&] { return ended(client); }));
        // Only the first client connects; the later ones receive the pooled connection and report
        // just "available" onward.
        EXPECT_EQ(client.joined(), site.accepted() == 1 && &client != clients
                                       ? "available header data completed"
                                       : "connected available header data completed");
    }
    EXPECT_EQ(site.accepted(), 1u);
    ASSERT_EQ(site.requests.size(), 3u);
    // The third request starts exactly on its request line, so no body bytes from earlier requests
    // spilled into it.
    EXPECT_EQ(site.requests[2].rfind("POST / HTTP/1.1\r\n", 0), 0u);
    // The server has no unread input, meaning every body was consumed in full.
    EXPECT_TRUE(site.peers.front()->input.empty());
}

TEST_F(BrowseContextPool, DestroyingTheContextClosesItsPooledConnections)
{
    Site site(*rig);
    // A 60 s idle time would keep the connection open well past the test, so only destroying the
    // context can close it in time.
    context->idletime(60.);
    Client client;
    track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
    ASSERT_TRUE(until([&] { return ended(client); }));
    context.reset();
    ASSERT_TRUE(until([&] { return site.ended() == 1; }));
}

TEST_F(BrowseContextPool, RequestMovesOnToTheNextAddress)
{
    // The site listens only on 127.0.0.1. Connecting to another loopback address on its port
    // fails, and the request then tries the next resolved address.
    Site site(*rig, "127.0.0.1");
    struct Case
    {
        std::vector<std::string> addresses;
        std::string events;
        std::string text;
    };
    const Case cases[] = {
        {{"127.0.0.2", "127.0.0.1"}, "connected available header data completed", ""},
        {{"127.0.0.2", "127.0.0.3"}, "failed", "Connect failure"},
        {{"127.0.0.1", "127.0.0.2"}, "connected available header data completed", ""},
    };
    Zone zone;
    // Each case gets its own name, host0.test through host2.test, so no queue or cached lookup
    // carries over between cases.
    for (size_t i = 0; i < std::size(cases); ++i) zone.a["host" + std::to_string(i) + ".test"] = cases[i].addresses;
    serve(zone.script());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Client client;
        track(client, context->connect(Url(url(("host" + std::to_string(i) + ".test").c_str(), site.port)), &client));
        ASSERT_TRUE(until([&] { return ended(client); }));
        EXPECT_EQ(client.joined(), cases[i].events);
        EXPECT_EQ(client.text, cases[i].text);
    }
}

TEST_F(BrowseContextPool, RecordThatDoesNotParseGivesNoAddress)
{
    // Every A query is answered with a malformed record followed by a valid one; other query types
    // get an empty answer.
    serve([](const Support::DnsServer::Query &query) {
        using Support::DnsServer;
        std::vector<std::string> records;
        if (query.type == ns_t_a) {
            // an A record of three octets, then a good one
            records.push_back(DnsServer::record(query.name, ns_t_a, 300, std::string("\x7f\x00\x00", 3)));
            records.push_back(DnsServer::a(query.name, "127.0.0.1"));
        }
        return std::vector<DnsServer::Reply>{{DnsServer::answer(query, 0, records)}};
    });
    Site site(*rig);
    Client client;
    track(client, context->connect(Url(url("odd.test", site.port)), &client));
    ASSERT_TRUE(until([&] { return ended(client); }));
    // the bad record is passed over, the good one is used
    EXPECT_EQ(client.joined(), "connected available header data completed");
}

TEST_F(BrowseContextPool, BlacklistedFirstAddressMovesOnToTheAllowedOne)
{
    Zone zone;
    zone.a["mixed.test"] = {"127.0.0.2", "127.0.0.1"};
    serve(zone.script());
    Site allowed(*rig, "127.0.0.1");
    Site refused(*rig, "127.0.0.2", allowed.port);
    context->blacklist("127.0.0.2");
    Client client;
    track(client, context->connect(Url(url("mixed.test", allowed.port)), &client));
    ASSERT_TRUE(until([&] { return ended(client); }));
    EXPECT_EQ(client.joined(), "connected available header data completed");
    EXPECT_EQ(refused.accepted(), 0u);
}

TEST_F(BrowseContextPool, AbortWhileLookingUpKeepsTheQueueUntilTheLookupsEnd)
{
    serve([](const Support::DnsServer::Query &query) {
        // Every lookup is delayed by 300 ms, so the abort below lands while the name is still
        // being resolved.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::vector<Support::DnsServer::Reply>{
            {Support::DnsServer::answer(query, 0, {Support::DnsServer::a(query.name, "127.0.0.1")})}};
    });
    Client client;
    Operation *operation = track(client, context->connect(Url("http://slow.test:1/"), &client));
    operation->abort();
    // The handler hears "aborted" at once, yet the queue remains until the running lookups return.
    EXPECT_EQ(client.joined(), "aborted");
    EXPECT_EQ(queues(*context), std::vector<std::string>{"slow.test"});
    ASSERT_TRUE(until([&] { return queues(*context).empty(); }));
    rig->runFor(0.05);
    // After the lookups finish, no further events reach the aborted client.
    EXPECT_EQ(client.joined(), "aborted");
}

TEST_F(BrowseContextPool, AbortEndsARequestWhereverItStands)
{
    Site one(*rig, "127.0.0.1"), two(*rig, "127.0.0.2");
    one.hold = true;
    // maximum(1) caps the whole context at one connection, so the request to the second host is
    // delayed rather than started.
    context->maximum(1);
    Client active, delayed;
    Operation *first = track(active, context->connect(Url(url("127.0.0.1", one.port)), &active));
    Operation *second = track(delayed, context->connect(Url(url("127.0.0.2", two.port)), &delayed));
    ASSERT_TRUE(until([&] { return one.requests.size() == 1; }));
    second->abort();
    EXPECT_EQ(delayed.joined(), "aborted");
    // Aborting the delayed request also removes it from the delayed count.
    EXPECT_EQ(context->delayed(), 0u);
    first->abort();
    // The active request had already connected and become available before it was aborted.
    EXPECT_EQ(active.joined(), "connected available aborted");
    ASSERT_TRUE(until([&] { return one.ended() == 1 && queues(*context).empty(); }));
    // Freeing the only slot did not start the aborted delayed request.
    EXPECT_EQ(two.accepted(), 0u);
    EXPECT_EQ(context->live(), 0u);
}

TEST_F(BrowseContextPool, EachRequestCarriesTheLimitInForceWhenItWasAdded)
{
    Site site(*rig);
    site.hold = true;
    site.response = closing;
    Hostname host("127.0.0.1", false);
    Client a, b, c, d;
    // Sets the per-host limit just before each connect, so each request records the limit in force
    // at that moment.
    auto add = [&](size_t limit, Client &client) {
        context->perhost(limit);
        track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
    };
    add(1, a);
    add(1, b);
    // a new request is held to its own limit, not the waiting one's
    add(3, c);
    add(1, d);
    // Trace: a starts under its limit of 1. b waits because one active is not below 1. c starts
    // because one active is below 3. d waits. That leaves two connections and two waiting.
    ASSERT_TRUE(until([&] { return site.requests.size() == 2; }));
    EXPECT_EQ(context->connections(host), 2u);
    EXPECT_EQ(context->queue(host), 2u);

    // a ends: one active is still not below b's limit of 1
    site.releaseOne();
    ASSERT_TRUE(until([&] { return ended(a) && context->connections(host) == 1; }));
    rig->runFor(0.05);
    EXPECT_EQ(context->queue(host), 2u);
    // c ends: b starts, and d waits behind it
    site.releaseOne();
    ASSERT_TRUE(until([&] { return site.requests.size() == 3; }));
    EXPECT_EQ(context->queue(host), 1u);
    site.release();
    ASSERT_TRUE(until([&] { return ended(b) && ended(c) && ended(d); }));
    for (auto *client : {&a, &b, &c, &d}) EXPECT_EQ(client->joined(), "connected available header data completed");
    // Because of the closing response no connection is reused, so all four requests connected.
    EXPECT_EQ(site.accepted(), 4u);
}

TEST_F(BrowseContextPool, AddressLiteralIsNotLookedUpAndNamedCanonically)
{
    struct Case
    {
        const char *host;
        const char *name;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0:0::1", "::1"},
        {"[::1]", "::1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.host);
        Client client;
        // Each literal gets a queue named in canonical form, and the connection then fails because
        // nothing listens on the given port.
        track(client, context->add(Hostname(test.host, false), 1, false, &client));
        EXPECT_EQ(queues(*context), std::vector<std::string>{test.name});
        ASSERT_TRUE(until([&] { return ended(client); }));
        EXPECT_EQ(client.text, "Connect failure");
        ASSERT_TRUE(until([&] { return queues(*context).empty(); }));
    }
    // _server may be null when no DNS script was served. In both cases no query was made for the
    // literals.
    EXPECT_TRUE(_server == nullptr || _server->queries().empty());
}

TEST_F(BrowseContextPool, CertificateIsCheckedUnlessTheSettingTurnsItOff)
{
    auto &certificates = Support::loopbackCertificates();
    struct Case
    {
        bool right;
        bool verify;
        std::string events;
        std::string text;
        bool secure;
    };
    const Case cases[] = {
        {true, true, "connected available header data completed", "", true},
        {false, true, "connected failed", "certificate is not valid for host localhost", false},
        {false, false, "connected available header data completed", "", false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(std::string(test.right ? "right" : "wrong") + (test.verify ? " verified" : " unverified"));
        // Each case gets its own context, so its verify setting and CA file stay out of the
        // fixture's context.
        Context local(rig->loop(), DNS::Ip("0.0.0.0"), *resolver);
        // the process's first handshakes (OpenSSL's start, the CA file, both
        // ends on this one loop) take seconds under the sanitizers on a loaded
        // machine: the default time limit would end the request first
        local.timelimit(60);
        // Verification is on by default.
        EXPECT_TRUE(local.verify());
        local.verify(test.verify);
        ASSERT_EQ(local.tls().set_CAfile(certificates.ca.caFile().c_str()), 1);
        Site site(*rig);
        auto &issued = test.right ? certificates.localhost : certificates.wrongHost;
        site.tls = std::make_unique<Zorvane::OpenSSL::SslContext>(issued.certificate.c_str(), issued.key.c_str());
        Client client;
        bool secure = false;
        client.onAvailableHook = [&](Connection *connection) {
            // Records what the connection reports about being secure. The table expects true only
            // when a checked certificate matched the host.
            secure = connection->secure(true);
            connection->request("GET", "/", 1);
            connection->emptyline();
        };
        track(client, local.connect(Url(url("localhost", site.port, "https")), &client));
        // A 90 s wait outlasts the 60 s time limit, so the context's own limit ends a stuck
        // request.
        ASSERT_TRUE(until([&] { return ended(client); }, 90));
        EXPECT_EQ(client.joined(), test.events);
        EXPECT_EQ(client.text, test.text);
        EXPECT_EQ(secure, test.secure);
    }
}

TEST_F(BrowseContextPool, UntrustedServerMakesTheRequestMoveOnToTheNextAddress)
{
    auto &certificates = Support::loopbackCertificates();
    // Gives the resolver new settings and restarts it before the zone below is served.
    configure("nameserver 127.0.0.53\noptions timeout:1 attempts:2\n", "");
    restart();
    Zone zone;
    zone.a["localhost"] = {"127.0.0.2", "127.0.0.1"};
    serve(zone.script());
    Site right(*rig, "127.0.0.1");
    Site wrong(*rig, "127.0.0.2", right.port);
    right.tls = std::make_unique<Zorvane::OpenSSL::SslContext>(certificates.localhost.certificate.c_str(),
                                                               certificates.localhost.key.c_str());
    wrong.tls = std::make_unique<Zorvane::OpenSSL::SslContext>(certificates.wrongHost.certificate.c_str(),
                                                               certificates.wrongHost.key.c_str());
    ASSERT_EQ(context->tls().set_CAfile(certificates.ca.caFile().c_str()), 1);
    context->idletime(5.);
    // two handshakes under the sanitizers on a loaded machine can take
    // longer than the default time limit, which the addresses share
    context->timelimit(60);
    Client first, second, plain;
    track(first, context->connect(Url(url("localhost", right.port, "https")), &first));
    ASSERT_TRUE(until([&] { return ended(first); }, 90));
    // the wrong server was tried first, then the request went on
    EXPECT_EQ(wrong.accepted(), 1u);
    // Two "connected" events: the failed handshake on the wrong server, then the right one. The
    // handler heard no failure between them.
    EXPECT_EQ(first.joined(), "connected connected available header data completed");
    // the verified connection is pooled for https, never for plain http on the same port
    track(second, context->connect(Url(url("localhost", right.port, "https")), &second));
    // The pooled https connection is handed out inside connect, so "available" arrives at once.
    EXPECT_EQ(second.joined(), "available");
    ASSERT_TRUE(until([&] { return ended(second); }));
    track(plain, context->connect(Url(url("localhost", right.port, "http")), &plain));
    // No event arrives at once for plain http: the pooled https connection is not offered to it.
    EXPECT_TRUE(plain.events.empty());
    ASSERT_TRUE(until([&] { return ended(plain); }));
    // One accepted connection on the wrong server and two on the right one, the second for plain
    // http.
    EXPECT_EQ(right.accepted() + wrong.accepted(), 3u);
}
