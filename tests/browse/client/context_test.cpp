/*
 * Drives a browsing context through a fixture that runs an event loop, a scripted DNS server and
 * local test sites, and checks how the context queues, limits, filters and fails requests. Each
 * test sets limits or address lists on the context, starts requests with connect or add, and
 * tracks each client's reported events. It then waits with until for an outcome and compares the
 * joined event names and texts. The per-host limit, the total limit and idle pooled connections
 * decide whether a request connects, waits in its host's queue or is delayed. The black and white
 * lists judge the resolved address, and failures and cancellations must reach clients from the
 * loop, not from inside the call.
 */
#include "browse/client/context.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../context_rig.h"
#include "browse/client/stats.h"
#include "browse/url/url.h"
#include "support/fixtures/thread_cpu.h"
#include "support/fixtures/thrown.h"

using namespace ContextRig;
using HttpRig::Client;
using Zorvane::Browse::Operation;
using Zorvane::Browse::Stats;
using Zorvane::Browse::Url;
using Zorvane::Dns::Hostname;

namespace {

// Empty subclass, so the tests run under the name BrowseContext with the fixture's context, rig,
// resolver and DNS server helpers.
class BrowseContext : public Fixture
{};

}

TEST_F(BrowseContext, PerHostLimitOfTwoMakesTwoConnectionsAndTheThirdReusesOne)
{
    Zone zone;
    zone.a["web.test"] = {"127.0.0.1"};
    serve(zone.script());
    Site site(*rig);
    // The site keeps its answers until release, so the first two requests stay open on their
    // connections and the third has nowhere to go but the queue.
    site.hold = true;
    // With two connections allowed per host, three requests give two connections and one queued
    // request, and the per-host and total counts below must agree.
    context->perhost(2);

    Client clients[3];
    for (auto &client : clients) track(client, context->connect(Url(url("web.test", site.port)), &client));
    Hostname host("web.test", true);
    // Two requests at the server mean both connections are up; at this point the third can only be
    // waiting.
    ASSERT_TRUE(until([&] { return site.requests.size() == 2; })) << "waited for two requests at the server";
    EXPECT_EQ(context->connections(host), 2u);
    EXPECT_EQ(context->queue(host), 1u);
    EXPECT_EQ(context->connections(), 2u);
    EXPECT_EQ(context->queue(), 1u);

    // Releasing lets the held answers out; a completed request leaves its connection kept alive,
    // and the queued request takes it over instead of opening a third.
    site.release();
    ASSERT_TRUE(until([&] { return ended(clients[0]) && ended(clients[1]) && ended(clients[2]); }))
        << "waited for the three requests to end: " << clients[0].joined() << " / " << clients[1].joined() << " / "
        << clients[2].joined();
    // Two accepted sockets carried three requests, which proves the reuse.
    EXPECT_EQ(site.accepted(), 2u);
    EXPECT_EQ(site.requests.size(), 3u);
    EXPECT_EQ(clients[0].joined(), "connected available header data completed");
    EXPECT_EQ(clients[1].joined(), "connected available header data completed");
    // the third took over a kept-alive connection: no connect of its own
    EXPECT_EQ(clients[2].joined(), "available header data completed");
    EXPECT_EQ(clients[2].body, "ok");
    // one lookup of each kind for all three
    EXPECT_EQ(queries("web.test", ns_t_a), 1u);
    EXPECT_EQ(queries("web.test", ns_t_aaaa), 1u);
    // idle time 0: kept-alive connections are closed, and the queue goes with the last
    ASSERT_TRUE(until([&] { return site.ended() == 2 && queues(*context).empty(); }))
        << "waited for both connections to close and the queue to go";
    EXPECT_EQ(context->live(), 0u);
}

TEST_F(BrowseContext, TotalLimitHoldsAcrossHosts)
{
    Site one(*rig, "127.0.0.1"), two(*rig, "127.0.0.2");
    one.hold = true;
    // One connection in total across all hosts, so the second host's request cannot connect while
    // the first holds the only slot.
    context->maximum(1);

    Client first, second;
    track(first, context->connect(Url(url("127.0.0.1", one.port)), &first));
    track(second, context->connect(Url(url("127.0.0.2", two.port)), &second));
    ASSERT_TRUE(until([&] { return one.requests.size() == 1; }));
    // A tenth of a second more gives the second request time to connect if the limit failed, so
    // the zero accepted below means something.
    rig->runFor(0.1);
    EXPECT_EQ(two.accepted(), 0u);
    EXPECT_EQ(context->live(), 1u);
    // The second request is counted as held back by the total limit, not by its own host's limit.
    EXPECT_EQ(context->delayed(), 1u);
    // the placeholder counts as the second host's active request
    EXPECT_EQ(context->connections(Hostname("127.0.0.2", false)), 1u);

    // Once the first request completes, its slot frees and the delayed request connects to the
    // second host.
    one.release();
    ASSERT_TRUE(until([&] { return ended(first) && ended(second); }));
    EXPECT_EQ(first.joined(), "connected available header data completed");
    EXPECT_EQ(second.joined(), "connected available header data completed");
    EXPECT_EQ(two.accepted(), 1u);
}

TEST_F(BrowseContext, PooledConnectionsCountAgainstTheTotalLimitUntilTheyExpire)
{
    Site one(*rig, "127.0.0.1"), two(*rig, "127.0.0.2");
    context->maximum(1);
    // Half a second of idle time keeps the first connection pooled past the 0.2 s check, so the
    // second host waits for that pool entry to expire, not for a request.
    context->idletime(0.5);

    Client first, second;
    track(first, context->connect(Url(url("127.0.0.1", one.port)), &first));
    ASSERT_TRUE(until([&] { return ended(first); }));
    track(second, context->connect(Url(url("127.0.0.2", two.port)), &second));
    rig->runFor(0.2);
    // the first host's connection idles in its pool and still holds the only slot
    EXPECT_EQ(two.accepted(), 0u);
    EXPECT_FALSE(ended(second));
    // Only the pooled connection's expiry at about 0.5 s frees the slot; the first site's one
    // ended connection shows it was closed, not reused.
    ASSERT_TRUE(until([&] { return ended(second); }));
    EXPECT_EQ(second.joined(), "connected available header data completed");
    EXPECT_EQ(one.ended(), 1u);
}

TEST_F(BrowseContext, BlacklistAndWhitelistDecideOnTheAddressConnectedTo)
{
    struct Case
    {
        const char *blacklist;
        const char *whitelist;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.0/8", "", false},   {"127.0.0.0/8", "127.0.0.1/32", true}, {"127.0.0.0/8", "127.0.0.2", false},
        {"192.168.0.0/16", "", true}, {"::1,127.0.0.1", "", false},          {"127.0.0.1:1", "", true},
        {"", "127.0.0.2", true},
    };
    Zone zone;
    zone.a["web.test"] = {"127.0.0.1"};
    serve(zone.script());
    for (const Case &test : cases) {
        SCOPED_TRACE(std::string(test.blacklist) + " / " + test.whitelist);
        Context local(rig->loop(), DNS::Ip("0.0.0.0"), *resolver);
        local.blacklist(test.blacklist);
        local.whitelist(test.whitelist);
        Site site(*rig);
        Client client;
        track(client, local.connect(Url(url("web.test", site.port)), &client));
        ASSERT_TRUE(until([&] { return ended(client); }));
        if (test.allowed) {
            EXPECT_EQ(client.joined(), "connected available header data completed");
            EXPECT_EQ(site.accepted(), 1u);
        } else {
            EXPECT_EQ(client.joined(), "failed");
            EXPECT_EQ(client.text, "IP blacklisted");
            // A short wait, so that a connection made after the failure would still show up at the
            // site.
            rig->runFor(0.05);
            // refused before connecting: the server never saw us
            EXPECT_EQ(site.accepted(), 0u);
        }
    }
}

TEST_F(BrowseContext, CheckedAddressIsTheOneConnectedToWithoutResolvingAgain)
{
    // a name that answers an allowed address once and a forbidden one afterwards
    auto served = std::make_shared<int>(0);
    serve([served](const Support::DnsServer::Query &query) {
        using Support::DnsServer;
        std::vector<std::string> records;
        if (query.type == ns_t_a)
            records.push_back(DnsServer::a(query.name, (*served)++ == 0 ? "127.0.0.1" : "127.0.0.2"));
        return std::vector<DnsServer::Reply>{{DnsServer::answer(query, 0, records)}};
    });
    Site allowed(*rig, "127.0.0.1");
    // The forbidden site listens on the allowed site's port at another address, so only the
    // address decides where a connection lands.
    Site forbidden(*rig, "127.0.0.2", allowed.port);
    context->blacklist("127.0.0.0/8");
    context->whitelist("127.0.0.1");

    Client clients[2];
    // Both requests share one lookup and must connect to the address that was checked, though a
    // second lookup would now give the forbidden one.
    for (auto &client : clients) track(client, context->connect(Url(url("rebind.test", allowed.port)), &client));
    ASSERT_TRUE(until([&] { return ended(clients[0]) && ended(clients[1]); }));
    for (auto &client : clients) EXPECT_EQ(client.joined(), "connected available header data completed");
    EXPECT_EQ(allowed.accepted(), 2u);
    EXPECT_EQ(forbidden.accepted(), 0u);
    // A single A query shows the context connected with the checked address rather than asking
    // again.
    EXPECT_EQ(queries("rebind.test", ns_t_a), 1u);
}

TEST_F(BrowseContext, MalformedListIsAStartUpErrorThatChangesNothing)
{
    struct Case
    {
        const char *text;
        const char *error;
    };
    // Each text is refused by both lists with the same message: a prefix above 32 or below zero, a
    // letter in an address, an empty item between commas, and a port of 0 or of 65536, one past
    // the 16-bit range.
    const Case cases[] = {
        {"127.0.0.1/33", "invalid prefix length"},
        {"127.0.0.l", "invalid IP address supplied"},
        {"127.0.0.1,,10.0.0.1", "invalid IP address supplied"},
        {"10.0.0.0/8:0", "invalid port number"},
        {"10.0.0.1:65536", "invalid port number"},
        {"127.0.0.1/-1", "invalid prefix length"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(Support::thrownText([&] { context->whitelist(test.text); }), test.error);
        EXPECT_EQ(Support::thrownText([&] { context->blacklist(test.text); }), test.error);
    }
    // Twelve refused lists leave both lists as they were before.
    EXPECT_TRUE(context->whitelist().empty());
    EXPECT_TRUE(context->blacklist().empty());

    // a list that failed halfway leaves nothing behind: the blacklist still refuses
    context->blacklist("127.0.0.0/8");
    EXPECT_EQ(Support::thrownText([&] { context->whitelist("127.0.0.1,127.0.0.1/99"); }), "invalid prefix length");
    EXPECT_TRUE(context->whitelist().empty());
    Site site(*rig);
    Client client;
    track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
    ASSERT_TRUE(until([&] { return ended(client); }));
    EXPECT_EQ(client.text, "IP blacklisted");
}

TEST_F(BrowseContext, NameThatDoesNotExistFailsEveryWaitingRequestOnce)
{
    Zone zone;
    zone.rcode["gone.test"] = 3;
    serve(zone.script());
    Client clients[3];
    // Three requests for one host share its queue and its lookup, and the failed lookup must fail
    // each of them.
    for (auto &client : clients) track(client, context->connect(Url("http://gone.test/"), &client));
    ASSERT_TRUE(until([&] { return ended(clients[0]) && ended(clients[1]) && ended(clients[2]); }));
    // More loop time, so that a second report to any client would show in its events.
    rig->runFor(0.05);
    for (auto &client : clients) {
        EXPECT_EQ(client.joined(), "failed");
        EXPECT_EQ(client.text, "IP lookup error");
    }
    // The failed host's queue is gone rather than kept for later requests.
    EXPECT_TRUE(queues(*context).empty());

    // a failed queue is never reused: a new request looks the name up again
    Client again;
    track(again, context->connect(Url("http://gone.test/"), &again));
    ASSERT_TRUE(until([&] { return ended(again); }));
    EXPECT_EQ(again.text, "IP lookup error");
    // Two queries of each type: one for the first three requests together and one for the request
    // made afterwards.
    EXPECT_EQ(queries("gone.test", ns_t_a), 2u);
    EXPECT_EQ(queries("gone.test", ns_t_aaaa), 2u);
}

TEST_F(BrowseContext, FailuresAreReportedFromTheLoopNeverFromInsideTheCall)
{
    context->blacklist("127.0.0.0/8");
    struct Case
    {
        const char *url;
        const char *text;
    };
    // One case fails on the scheme and the other on the blacklisted literal address; neither needs
    // DNS.
    const Case cases[] = {
        {"ftp://127.0.0.1/", "Protocol not supported"},
        {"http://127.0.0.1:1/", "IP blacklisted"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.url);
        Client client;
        track(client, context->connect(Url(test.url), &client));
        // No event yet: the failure is known inside connect but must wait for the loop.
        EXPECT_TRUE(client.events.empty());
        ASSERT_TRUE(until([&] { return ended(client); }));
        EXPECT_EQ(client.joined(), "failed");
        EXPECT_EQ(client.text, test.text);
    }
}

TEST_F(BrowseContext, ConnectorRefusesOtherSchemesFromTheLoop)
{
    Client client;
    // This overload takes the address directly, so nothing is resolved; its message is in lower
    // case, unlike the URL form's for the same scheme.
    track(client, context->connect(Url("ftp://127.0.0.1/"), DNS::Ip("127.0.0.1"), &client));
    EXPECT_TRUE(client.events.empty());
    ASSERT_TRUE(until([&] { return ended(client); }));
    EXPECT_EQ(client.joined(), "failed");
    EXPECT_EQ(client.text, "protocol not supported");
}

TEST_F(BrowseContext, NameTheResolverCannotAskForFailsFromTheLoop)
{
    serve(Zone().script());
    // a host name of 255 octets, as long as a name may be written, is two more than a query can carry
    const std::string label(63, 'a');
    // Counted: three labels of 63, one of 58 and test give 189 + 58 + 4 = 251 octets, and the four
    // dots make 255.
    Hostname host((label + "." + label + "." + label + "." + std::string(58, 'a') + ".test").c_str(), false);
    Client clients[2];
    // add takes the host and port 80 directly, so both requests queue on that host without a URL.
    for (auto &client : clients) track(client, context->add(host, 80, false, &client));
    for (auto &client : clients) EXPECT_TRUE(client.events.empty());
    ASSERT_TRUE(until([&] { return ended(clients[0]) && ended(clients[1]); }));
    for (auto &client : clients) {
        EXPECT_EQ(client.joined(), "failed");
        EXPECT_EQ(client.text, "IP lookup error");
    }
    EXPECT_TRUE(queues(*context).empty());
    // The DNS server saw no query at all: the name is refused before anything is sent.
    EXPECT_TRUE(_server->queries().empty());
}

TEST_F(BrowseContext, DestroyingTheContextCancelsEachWaitingRequestOnce)
{
    // the name is never answered; the site holds its answers
    serve([](const Support::DnsServer::Query &) { return std::vector<Support::DnsServer::Reply>{}; });
    Site one(*rig, "127.0.0.1"), two(*rig, "127.0.0.2");
    one.hold = true;
    // One per host and one in total: active holds the only slot, waiting queues behind it on the
    // same host, and delayed is held back by the total limit.
    context->perhost(1);
    context->maximum(1);

    Client looking[2], active, waiting, delayed;
    // Both share a lookup that never returns, so they are still resolving when the context goes.
    for (auto &client : looking) track(client, context->connect(Url("http://silent.test/"), &client));
    track(active, context->connect(Url(url("127.0.0.1", one.port)), &active));
    track(waiting, context->connect(Url(url("127.0.0.1", one.port)), &waiting));
    track(delayed, context->connect(Url(url("127.0.0.2", two.port)), &delayed));
    ASSERT_TRUE(until([&] { return one.requests.size() == 1; }));
    EXPECT_EQ(context->delayed(), 1u);

    // Destroying the context must cancel every waiting request but leave the running one to its
    // connection.
    context.reset();
    // nothing is told from inside the destructor
    for (auto *client : {&looking[0], &looking[1], &waiting, &delayed}) EXPECT_TRUE(client->events.empty());
    ASSERT_TRUE(until([&] { return ended(looking[0]) && ended(looking[1]) && ended(waiting) && ended(delayed); }));
    for (auto *client : {&looking[0], &looking[1], &waiting, &delayed}) {
        EXPECT_EQ(client->joined(), "failed");
        EXPECT_EQ(client->text, "operation cancelled");
    }
    // the request that runs finishes by itself
    one.release();
    ASSERT_TRUE(until([&] { return ended(active); }));
    EXPECT_EQ(active.joined(), "connected available header data completed");
    // More loop time, so that any report that came twice would show.
    rig->runFor(0.1);
    // Exactly one final report each: neither the cancellation nor the finished request was
    // reported twice.
    for (auto *client : {&looking[0], &looking[1], &waiting, &delayed, &active}) EXPECT_EQ(finals(*client), 1u);
    // The delayed request never reached the second site.
    EXPECT_EQ(two.accepted(), 0u);
    EXPECT_EQ(one.accepted(), 1u);
}

TEST_F(BrowseContext, AbortingTheWaitingRequestsLeavesTheRunningOnesAlone)
{
    Site site(*rig);
    site.hold = true;
    // One connection per host: the first request runs and the other two queue on the same host.
    context->perhost(1);
    Client active, waiting[2];
    track(active, context->connect(Url(url("127.0.0.1", site.port)), &active));
    for (auto &client : waiting) track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
    ASSERT_TRUE(until([&] { return site.requests.size() == 1; }));
    Hostname host("127.0.0.1", false);
    EXPECT_EQ(context->queue(host), 2u);

    // abortWaiting empties the host's queue but leaves its connection and running request in
    // place.
    context->abortWaiting();
    // told at once: a stopping user hands them back without waiting for their turn
    for (auto &client : waiting) EXPECT_EQ(client.joined(), "aborted");
    EXPECT_EQ(context->queue(host), 0u);
    EXPECT_EQ(context->connections(host), 1u);
    // nothing to abort is no fault
    context->abortWaiting();

    site.release();
    ASSERT_TRUE(until([&] { return ended(active); }));
    EXPECT_EQ(active.joined(), "connected available header data completed");
    rig->runFor(0.1);
    // One final report each, even for the aborted requests after the loop ran on.
    for (auto *client : {&active, &waiting[0], &waiting[1]}) EXPECT_EQ(finals(*client), 1u);
    EXPECT_EQ(site.accepted(), 1u);
    // A single request reached the site: the aborted ones were never sent.
    EXPECT_EQ(site.requests.size(), 1u);
}

namespace {

/** thread CPU seconds of a fresh context taking one request for each of count hosts, then aborting the waiting ones */
double costOfHosts(std::unique_ptr<Zorvane::Browse::Context> &context, std::vector<Client> &clients, bool names,
                   size_t count)
{
    // Thread CPU time rather than wall time, so time spent waiting on other threads does not
    // count.
    const double start = Support::threadCpuSeconds();
    for (size_t i = 0; i < count; ++i) {
        // distinct hosts, none of which answers: literals on loopback, or names the DNS server never answers
        const std::string host = names ? "host" + std::to_string(i) + ".Silent.test"
                                       : "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        track(clients[i], context->connect(Url(url(host.c_str(), 9)), &clients[i]));
    }
    // One call must empty every host's queue, and the stats walk after it must still list each
    // host.
    context->abortWaiting();
    size_t listed = 0;
    // stats calls back once per listed entry; count entries show no host was merged or lost.
    context->stats([&listed](const Stats &) { ++listed; });
    EXPECT_EQ(listed, count);
    EXPECT_EQ(context->queue(Hostname(names ? "HOST0.silent.test" : "127.1.0.0", false)), 0u);
    return Support::threadCpuSeconds() - start;
}

}

TEST_F(BrowseContext, ManyDistinctHostsCostTimeProportionalToTheirCount)
{
    // a producer chooses the hosts: each request must find its host's queue
    // without walking all the others, or 20,000 hosts take seconds per batch
    serve([](const Support::DnsServer::Query &) { return std::vector<Support::DnsServer::Reply>{}; });
    // Twenty times as many hosts in the large round as in each small one.
    constexpr size_t few = 1000, many = 20000;
    for (bool names : {false, true}) {
        SCOPED_TRACE(names ? "names" : "address literals");
        // the first round pays for what is made once (sockets, tables): the least of two counts
        double costs[2] = {1e9, 0.};
        for (size_t count : {few, few, many}) {
            std::vector<Client> clients(count);
            const double cost = costOfHosts(context, clients, names, count);
            if (count == many) costs[1] = cost;
            else costs[0] = std::min(costs[0], cost);
            // every request hears its one last report before its client goes
            context.reset();
            // Allows up to 120 s for 20,000 clients to hear their end; ended itself is the
            // predicate.
            ASSERT_TRUE(until([&] { return std::all_of(clients.begin(), clients.end(), ended); }, 120.));
            // The reset left no context, and the next round needs a fresh one.
            restart();
        }
        // Twenty times the hosts may cost up to forty times the small round plus 0.3 s of slack;
        // work that grew with the square of the count would cost about four hundred times.
        EXPECT_LT(costs[1], 40 * costs[0] + 0.3) << costs[0] << " s for " << few << " hosts";
    }
}
