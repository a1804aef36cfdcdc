/*
 * Exercises Dns::Context, the blocking resolver, against a scripted DNS server of the Resolving
 * fixture, and the lifetime of the event-loop Dns::Resolver. nxdomainFor builds the server script
 * every test here uses: one chosen name is answered with NXDOMAIN, names starting with "silent"
 * get no reply, and any other name gets one A record of the given address. Recorder handlers
 * collect the events ("resolved", "failure N", "timeout") and the addresses they are told, which
 * the tests then compare.
 */
#include "resolver/jobs/context.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "resolver/jobs/resolver.h"
#include "support/rigs/resolving.h"

using Testing::Recorder;
using Testing::Resolving;
using Server = Support::DnsServer;
using Reply = Server::Reply;

namespace {

// The checks run in order, so the missing name gets NXDOMAIN even if it starts with "silent".
Support::DnsServer::Script nxdomainFor(const std::string &missing, const std::string &address)
{
    return [missing, address](const Server::Query &query) {
        if (query.name == missing) return std::vector<Reply>{{Server::answer(query, 3)}};
        // rfind with position 0 matches only at the start, making this a prefix test.
        if (query.name.rfind("silent", 0) == 0) return std::vector<Reply>{};
        return std::vector<Reply>{{Server::answer(query, 0, {Server::a(query.name, address)})}};
    };
}

}

// query returns true for any answer, NXDOMAIN included, and false for a timeout; in each case the
// recorder already holds its event when query returns.
TEST_F(Resolving, SynchronousQueryReportsBeforeItReturns)
{
    serve(nxdomainFor("missing.example.test", "192.0.2.110"));
    Zorvane::Dns::Context context;
    struct Case
    {
        const char *name;
        bool answered;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"found.example.test", true, {"resolved"}},
        {"missing.example.test", true, {"failure 3"}},
        {"silent.example.test", false, {"timeout"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_EQ(context.query(c.name, ns_t_a, &recorder), c.answered);
        EXPECT_EQ(recorder.events, c.events);
    }
    Recorder refused;
    // A 64-byte label is over the 63-byte limit of a DNS label: query returns false and, unlike
    // the asynchronous resolver, reports nothing at all.
    EXPECT_FALSE(context.query((std::string(64, 'x') + ".test").c_str(), ns_t_a, &refused));
    EXPECT_TRUE(refused.events.empty());
}

TEST_F(Resolving, SynchronousQueryUsesTheNameserversItWasGiven)
{
    // The configuration names no nameserver, so a default Context cannot reach the test server and
    // times out after its one attempt of one second.
    configure("options timeout:1 attempts:1\n", "");
    serve(nxdomainFor("", "192.0.2.120"));
    Recorder without;
    EXPECT_FALSE(Zorvane::Dns::Context().query("plain.example.test", ns_t_a, &without));
    EXPECT_EQ(without.events, std::vector<std::string>{"timeout"});

    // A Context given its own nameserver list asks the test server and reports one nameserver;
    // adding ::1 throws.
    Zorvane::Dns::Context context({DNS::Ip(Testing::serverAddress)});
    EXPECT_EQ(context.nameservers(), 1u);
    EXPECT_THROW(context.nameserver(DNS::Ip("::1")), std::runtime_error);
    Recorder recorder;
    EXPECT_TRUE(context.query("plain.example.test", ns_t_a, &recorder));
    EXPECT_EQ(recorder.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.120")});
}

TEST_F(Resolving, ExclusiveContextAsksItsOwnNameserversOnlyAndSeveralQuestionsAtOnce)
{
    // the system's files name a nameserver and an address that an exclusive context never uses
    configure("nameserver 127.0.0.54\noptions timeout:30 attempts:3\n", "192.0.2.1 hosted.example.test\n");
    serve(nxdomainFor("missing.example.test", "192.0.2.150"));
    Zorvane::Dns::Context context({DNS::Ip(Testing::serverAddress)});
    Recorder system;
    // Before exclusive(true) the hosts file wins, giving 192.0.2.1.
    EXPECT_TRUE(context.query("hosted.example.test", ns_t_a, &system));
    EXPECT_EQ(system.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.1")});

    context.exclusive(true);
    Recorder hosted, missing;
    std::vector<Recorder> silent(4);
    std::vector<std::string> names;
    std::vector<Zorvane::Dns::Context::Question> questions = {{"hosted.example.test", ns_t_a, &hosted},
                                                              {"missing.example.test", ns_t_a, &missing}};
    // All names are built before any c_str() is taken, so growing names cannot move a string whose
    // pointer a question already holds.
    for (size_t index = 0; index < silent.size(); ++index)
        names.push_back("silent" + std::to_string(index) + ".example.test");
    for (size_t index = 0; index < silent.size(); ++index)
        questions.push_back({names[index].c_str(), ns_t_a, &silent[index]});
    constexpr double bound = 2.0;
    const auto start = std::chrono::steady_clock::now();
    // query over a list returns how many questions were answered: hosted and missing count,
    // NXDOMAIN included, the four silent ones do not.
    const size_t answered = context.query(questions, bound);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answered, 2u);
    // Now exclusive, the context ignores the hosts file and returns the server's address.
    EXPECT_EQ(hosted.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.150")});
    EXPECT_EQ(missing.events, std::vector<std::string>{"failure 3"});
    // the silent names end with the one bound, without an operation
    for (const Recorder &recorder : silent) {
        EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
        EXPECT_EQ(recorder.operation, nullptr);
    }
    // the bound was reached once: lookups one after another would take it
    // four times (generous for a loaded machine)
    EXPECT_GE(took, std::chrono::duration<double>(bound));
    // Four silent lookups run one after another would take at least 4 × 2 = 8 s; under 6 s shows
    // they waited together.
    EXPECT_LT(took, std::chrono::duration<double>(3 * bound));
    std::vector<std::string> asked;
    for (const auto &query : _server->queries()) asked.push_back(query.name);
    std::sort(asked.begin(), asked.end());
    // Retries can repeat a name among the server's queries, so duplicates are removed before
    // comparing.
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    names.insert(names.begin(), {"hosted.example.test", "missing.example.test"});
    // Every name, hosted.example.test included, was asked of the server.
    EXPECT_EQ(asked, names);
}

TEST_F(Resolving, SynchronousQueriesRunOnManyThreadsAtOnce)
{
    serve(nxdomainFor("", "192.0.2.130"));
    // Atomic because four threads add to the count at once.
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&answered, thread] {
            // Each thread has a Context of its own; the 4 × 10 names are all distinct, so 40
            // answers mean every query succeeded.
            Zorvane::Dns::Context context;
            for (int round = 0; round < 10; ++round) {
                Recorder recorder;
                std::string name = "t";
                name.append(std::to_string(thread)).append("r").append(std::to_string(round)).append(".example.test");
                if (context.query(name.c_str(), ns_t_a, &recorder) && recorder.addresses.size() == 1) ++answered;
            }
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(answered.load(), 40);
}

TEST_F(Resolving, ResolverRunsOnItsEventLoopAndMayBeDestroyedFromACallback)
{
    serve(nxdomainFor("", "192.0.2.140"));
    Zorvane::Event::ThreadLoop loop;
    // Allocated with new because the handler deletes it from within its callback.
    auto *resolver = new Zorvane::Dns::Resolver(&loop, true);
    EXPECT_EQ(resolver->loop(), &loop);
    // The one nameserver comes from the fixture's configuration.
    EXPECT_EQ(resolver->nameservers().size(), 1u);
    struct Destroyer : Recorder
    {
        Zorvane::Dns::Resolver *resolver = nullptr;
        void onResolved(const DNS::Operation *op, const DNS::Response &response) override
        {
            Recorder::onResolved(op, response);
            // Deleting the resolver inside its own callback must not touch it afterwards, and must
            // drop the silent lookup still pending.
            delete resolver;
            resolver = nullptr;
        }
    } destroyer;
    destroyer.resolver = resolver;
    Recorder other;
    ASSERT_NE(resolver->query("first.example.test", ns_t_a, resolver->bits(), &destroyer), nullptr);
    ASSERT_NE(resolver->query("silent.example.test", ns_t_a, resolver->bits(), &other), nullptr);
    // the resolver's watchers keep the loop running until it is gone
    ev_run(loop.loop(), 0);
    // The destroyer's callback ran, and the loop returned once the resolver was gone.
    EXPECT_EQ(destroyer.resolver, nullptr);
    EXPECT_EQ(destroyer.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.140")});
    // The pending silent lookup reported nothing, neither a timeout nor a result.
    EXPECT_TRUE(other.events.empty());
}
