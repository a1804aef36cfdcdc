/*
 * Tests how a browse context copes when client handlers, reached through hooks on HttpRig clients,
 * destroy it, abort operations or start new requests while a report is being delivered. Each test
 * connects clients through the fixture's context, tracks the returned operation, spins the rig
 * with until() until the clients have ended, then compares the joined report names and the count
 * of final reports. Failing and Aborting add a hook after the base client records onFailed or
 * onAborted. Resetting the context pointer destroys the context from inside a callback.
 */
#include <functional>

#include <gtest/gtest.h>

#include "../context_rig.h"
#include "browse/client/context.h"
#include "browse/client/stats.h"
#include "browse/url/url.h"

using namespace ContextRig;
using HttpRig::Client;
using Zorvane::Browse::Connection;
using Zorvane::Browse::Header;
using Zorvane::Browse::Operation;
using Zorvane::Browse::Url;
using Zorvane::Dns::Hostname;

namespace {

// Adds nothing to Fixture, so these tests are grouped under their own suite name.
class BrowseContextCallbacks : public Fixture
{};

}

TEST_F(BrowseContextCallbacks, HandlerDestroysTheContextFromEachReport)
{
    // the request goes on to its end; nothing of the context is touched afterwards
    struct Case
    {
        const char *report;
        std::string events;
    };
    // Every case expects the full sequence: a request that is already running still reaches
    // completion after its context is gone.
    const Case cases[] = {
        {"connected", "connected available header data completed"},
        {"available", "connected available header data completed"},
        {"header", "connected available header data completed"},
        {"received", "connected available header data completed"},
        {"completed", "connected available header data completed"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.report);
        // Each case needs a context again, because the previous case reset it.
        restart();
        context->idletime(5.);
        Site site(*rig);
        Client client, waiting;
        // Kept as a std::string so that == compares text rather than pointers.
        std::string report = test.report;
        client.onConnectedHook = [&](Connection *) {
            if (report == "connected") context.reset();
        };
        client.onAvailableHook = [&](Connection *connection) {
            if (report == "available") context.reset();
            // The request is written even after the reset in the "available" case; the exchange
            // still has to finish.
            connection->request("GET", "/", 1);
            connection->emptyline();
        };
        client.onHeaderHook = [&](Connection *, const Header &) {
            if (report == "header") context.reset();
        };
        client.onReceivedHook = [&](Connection *, const char *, size_t) {
            if (report == "received") context.reset();
        };
        client.onCompletedHook = [&](Connection *) {
            if (report == "completed") context.reset();
        };
        // With one connection per host, the second connect waits behind the first, so destroying
        // the context cancels it with "operation cancelled".
        context->perhost(1);
        track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
        track(waiting, context->connect(Url(url("127.0.0.1", site.port)), &waiting));
        ASSERT_TRUE(until([&] { return ended(client) && ended(waiting); }));
        EXPECT_EQ(client.joined(), test.events);
        EXPECT_EQ(waiting.joined(), "failed");
        EXPECT_EQ(waiting.text, "operation cancelled");
        // the connection is closed, not pooled in a context that is gone
        ASSERT_TRUE(until([&] { return site.ended() == 1; }));
        // A short extra run lets any late, duplicate report arrive before finals is checked for
        // exactly one.
        rig->runFor(0.05);
        EXPECT_EQ(finals(client), 1u);
        EXPECT_EQ(finals(waiting), 1u);
    }
}

TEST_F(BrowseContextCallbacks, HandlerDestroysTheContextWhenItHearsAPooledConnectionInsideConnect)
{
    Site site(*rig);
    context->idletime(5.);
    Client first, second;
    track(first, context->connect(Url(url("127.0.0.1", site.port)), &first));
    ASSERT_TRUE(until([&] { return ended(first); }));
    // The first request's kept-alive connection is pooled, so this hook runs inside the next
    // connect call.
    second.onAvailableHook = [&](Connection *connection) {
        context.reset();
        connection->request("GET", "/", 1);
        connection->emptyline();
    };
    track(second, context->connect(Url(url("127.0.0.1", site.port)), &second));
    // The context is already gone by the time connect returns, and the request still completes
    // without a "connected" report.
    EXPECT_EQ(context, nullptr);
    ASSERT_TRUE(until([&] { return ended(second); }));
    EXPECT_EQ(second.joined(), "available header data completed");
    ASSERT_TRUE(until([&] { return site.ended() == 1; }));
    EXPECT_EQ(site.accepted(), 1u);
}

namespace {

/** a Client that runs a hook when it hears onFailed */
struct Failing : Client
{
    // While empty, a Failing behaves like a plain Client.
    std::function<void()> hook;
    void onFailed(const char *text) override
    {
        // The base records the failure first, so joined() already contains it when the hook runs.
        Client::onFailed(text);
        if (hook) hook();
    }
};

}

TEST_F(BrowseContextCallbacks, FailingRequestAbortsOneAndAddsAnother)
{
    Zone zone;
    // Makes every lookup of the name fail, so each request ends in failure.
    zone.rcode["gone.test"] = 3;
    serve(zone.script());
    Failing first;
    Client second, third, later;
    track(first, context->connect(Url("http://gone.test/"), &first));
    // Its operation is kept so that the first client's failure hook can abort it.
    Operation *aborted = track(second, context->connect(Url("http://gone.test/"), &second));
    track(third, context->connect(Url("http://gone.test/"), &third));
    // Set after the connects, which is safe because the lookup fails only once the rig runs.
    first.hook = [&] {
        aborted->abort();
        track(later, context->connect(Url("http://gone.test/"), &later));
    };
    ASSERT_TRUE(until([&] { return ended(first) && ended(second) && ended(third) && ended(later); }));
    rig->runFor(0.05);
    EXPECT_EQ(first.joined(), "failed");
    EXPECT_EQ(second.joined(), "aborted");
    EXPECT_EQ(third.joined(), "failed");
    EXPECT_EQ(third.text, "IP lookup error");
    EXPECT_EQ(later.joined(), "failed");
    EXPECT_EQ(later.text, "IP lookup error");
    // The first three share one lookup; later is added after it failed, so it starts a second
    // query.
    EXPECT_EQ(queries("gone.test", ns_t_a), 2u);
}

TEST_F(BrowseContextCallbacks, FailingRequestDestroysTheContext)
{
    Zone zone;
    zone.rcode["gone.test"] = 3;
    serve(zone.script());
    Failing first;
    Client second;
    track(first, context->connect(Url("http://gone.test/"), &first));
    track(second, context->connect(Url("http://gone.test/"), &second));
    // Destroying the context from the failure report cancels second, which hears "operation
    // cancelled" instead of the lookup error.
    first.hook = [&] { context.reset(); };
    ASSERT_TRUE(until([&] { return ended(first) && ended(second); }));
    rig->runFor(0.05);
    EXPECT_EQ(first.joined(), "failed");
    EXPECT_EQ(second.joined(), "failed");
    EXPECT_EQ(second.text, "operation cancelled");
}

namespace {

/** a Client that runs a hook when it hears onAborted */
struct Aborting : Client
{
    std::function<void()> hook;
    void onAborted() override
    {
        // The base records the abort first, so joined() already shows it when the hook resets the
        // context.
        Client::onAborted();
        if (hook) hook();
    }
};

}

TEST_F(BrowseContextCallbacks, AbortedWaitingRequestDestroysTheContext)
{
    // the hosts after the first are still to be walked when the context goes
    Site one(*rig, "127.0.0.1"), two(*rig, "127.0.0.2");
    // Holding both hosts' answers keeps active[0] and active[1] in their slots, so first and later
    // stay waiting.
    one.hold = two.hold = true;
    context->perhost(1);
    Client active[2], later;
    Aborting first;
    track(active[0], context->connect(Url(url("127.0.0.1", one.port)), &active[0]));
    track(first, context->connect(Url(url("127.0.0.1", one.port)), &first));
    track(active[1], context->connect(Url(url("127.0.0.2", two.port)), &active[1]));
    track(later, context->connect(Url(url("127.0.0.2", two.port)), &later));
    // Once each host has a held request, first and later are certain to be queued.
    ASSERT_TRUE(until([&] { return one.requests.size() == 1 && two.requests.size() == 1; }));
    first.hook = [&] { context.reset(); };

    context->abortWaiting();
    // abortWaiting reports synchronously: first has already heard "aborted" and destroyed the
    // context before later is cancelled.
    EXPECT_EQ(first.joined(), "aborted");
    ASSERT_TRUE(until([&] { return ended(later); }));
    EXPECT_EQ(later.joined(), "failed");
    EXPECT_EQ(later.text, "operation cancelled");
    // what ran finishes by itself
    one.release();
    two.release();
    ASSERT_TRUE(until([&] { return ended(active[0]) && ended(active[1]); }));
    rig->runFor(0.05);
    for (auto *client : {&active[0], &active[1]})
        EXPECT_EQ(client->joined(), "connected available header data completed");
    for (const Client *client : {&active[0], &active[1], static_cast<Client *>(&first), &later})
        EXPECT_EQ(finals(*client), 1u);
}

TEST_F(BrowseContextCallbacks, CompletedRequestAddsTheNextThatTakesItsConnection)
{
    Site site(*rig);
    context->perhost(1);
    context->idletime(5.);
    Client first, next;
    // Called while first's connection is being freed; with one connection per host and an idle
    // time, next takes it over.
    first.onCompletedHook = [&](Connection *) {
        track(next, context->connect(Url(url("127.0.0.1", site.port)), &next));
    };
    track(first, context->connect(Url(url("127.0.0.1", site.port)), &first));
    ASSERT_TRUE(until([&] { return ended(first) && ended(next); }));
    // No "connected" and a single accept show that the connection was handed over rather than
    // opened anew.
    EXPECT_EQ(next.joined(), "available header data completed");
    EXPECT_EQ(site.accepted(), 1u);
}

TEST_F(BrowseContextCallbacks, RequestAbortsItselfFromItsReports)
{
    struct Case
    {
        const char *report;
        std::string events;
    };
    const Case cases[] = {
        {"connected", "connected aborted"},
        {"available", "connected available aborted"},
        {"header", "connected available header aborted"},
        {"received", "connected available header data aborted"},
        {"completed", "connected available header data completed"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.report);
        Site site(*rig);
        // the body comes in two pieces, so that the request is still running after the first
        site.response = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok";
        Client client;
        Operation *operation = nullptr;
        std::string report = test.report;
        // Aborts only from the report the case names; in the "completed" case the abort comes too
        // late to change the events.
        auto maybe = [&](const char *here) {
            if (report == here) operation->abort();
        };
        client.onConnectedHook = [&](Connection *) { maybe("connected"); };
        client.onAvailableHook = [&](Connection *connection) {
            connection->request("GET", "/", 1);
            connection->emptyline();
            maybe("available");
        };
        client.onHeaderHook = [&](Connection *, const Header &) { maybe("header"); };
        client.onReceivedHook = [&](Connection *, const char *, size_t) { maybe("received"); };
        client.onCompletedHook = [&](Connection *) { maybe("completed"); };
        operation = track(client, context->connect(Url(url("127.0.0.1", site.port)), &client));
        // Stops waiting once the client has ended, or once the site has the request.
        ASSERT_TRUE(until([&] { return ended(client) || site.requests.size() == 1; }));
        if (!ended(client)) {
            // If no abort has ended the request after 0.3 s, the rest of the body is sent so that
            // it completes.
            until([&] { return ended(client); }, 0.3);
            if (!ended(client)) site.peers.front()->socket->write("ok", 2, true);
        }
        ASSERT_TRUE(until([&] { return ended(client); }));
        // Waits until the context holds no queued or live connection, showing the aborted
        // connection is released.
        ASSERT_TRUE(until([&] { return queues(*context).empty() && context->live() == 0; }));
        EXPECT_EQ(client.joined(), test.events);
        EXPECT_EQ(finals(client), 1u);
    }
}
