#include "vestrel/domain.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/client/context.h"
#include "browse/client/handler.h"
#include "browse/client/stats.h"
#include "browse/connection/connection.h"
#include "browse/url/url.h"
#include "resolver/jobs/resolver.h"
#include "support/rigs/socket_rig.h"

using namespace Zorvane;

namespace {

/** a request that takes its connection and writes nothing on it until the test closes it */
struct Idler : Browse::Handler
{
    Browse::Connection *connection = nullptr;
    bool ended = false;

    void onFailed(const char *) override { ended = true; }
    void onExpired(Browse::Connection *) override { ended = true; }
    void onAvailable(Browse::Connection *available) override { connection = available; }
    void onHeader(Browse::Connection *, const Browse::Header &) override {}
    void onReceived(Browse::Connection *, const char *, size_t) override {}
    void onCompleted(Browse::Connection *) override { ended = true; }
    void onLost(Browse::Connection *) override { ended = true; }
    void onClosed(Browse::Connection *) override { ended = true; }
    void onAborted() override { ended = true; }
};

}

// the figures come from the HTTP client as it reports its hosts: an address
// literal is not looked up, and a listener that never answers keeps the
// first request busy while the second waits behind the per-host limit
TEST(Domain, FiguresOfTheHttpClientsHosts)
{
    LoopRig rig;
    RawListener site;
    auto resolver = std::make_unique<Dns::Resolver>(rig.loop(), true);
    auto context = std::make_unique<Browse::Context>(rig.loop(), DNS::Ip("0.0.0.0"), *resolver);
    context->perhost(1);
    Browse::Url url("http://127.0.0.1:" + std::to_string(site.port) + "/hook");
    Idler first, second;
    context->connect(url, &first);
    context->connect(url, &second);
    ASSERT_TRUE(rig.runUntil([&] { return first.connection != nullptr; }));

    std::vector<Domain> domains;
    context->stats([&](const Browse::Stats &stats) { domains.push_back(Domain::from(stats)); });
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].hostname, "127.0.0.1");
    EXPECT_EQ(domains[0].total, 1u);
    EXPECT_EQ(domains[0].active, 1u);
    EXPECT_EQ(domains[0].idle, 0u);
    EXPECT_EQ(domains[0].memory, 1u);
    EXPECT_EQ(domains[0].rabbit, 0u);

    // the waiting request gets the place of the first; an orderly close
    // ends when the site hangs up too
    for (Idler *idler : {&first, &second}) {
        ASSERT_TRUE(rig.runUntil([&] { return idler->connection != nullptr; }));
        idler->connection->close();
        ::close(site.accept());
        ASSERT_TRUE(rig.runUntil([&] { return idler->ended; }));
    }
    context.reset();
    rig.runFor(0.05);
}
