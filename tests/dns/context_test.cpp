#include "dns/context.h"

#include <fstream>
#include <set>
#include <thread>

#include "dns/resolv_conf.h"
#include "support/fixtures/resident_memory.h"
#include "support/rigs/resolving.h"

using Testing::Recorder;
using Testing::Resolving;
using Server = Support::DnsServer;
using Reply = Server::Reply;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

}

TEST_F(Resolving, AnARecordResolves)
{
    serve(answering("192.0.2.10"));
    DNS::Context context(_libev.get(), true);
    EXPECT_EQ(context.nameservers().size(), 1u);
    EXPECT_EQ(context.timeout(), 1.0);
    EXPECT_EQ(context.attempts(), 2u);
    Recorder recorder;
    recorder.loop = _loop;
    DNS::Operation *operation = context.query("www.example.test", ns_t_a, context.bits(), &recorder);
    ASSERT_NE(operation, nullptr);
    EXPECT_TRUE(recorder.events.empty());
    run();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"resolved"});
    EXPECT_EQ(recorder.operation, operation);
    ASSERT_EQ(recorder.addresses.size(), 1u);
    EXPECT_EQ(recorder.addresses[0], DNS::Ip("192.0.2.10"));
    auto queries = _server->queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_FALSE(queries[0].tcp);
    // RD set, opcode QUERY, with the OPT record
    EXPECT_EQ(static_cast<unsigned char>(queries[0].bytes[2]), 0x01);
    EXPECT_EQ(static_cast<unsigned char>(queries[0].bytes[11]), 1);
}

TEST_F(Resolving, TruncatedAnswerIsAskedAgainOverTcp)
{
    serve([](const Server::Query &query) {
        if (!query.tcp) return std::vector<Reply>{{Server::answer(query, 0, {}, true)}};
        return std::vector<Reply>{
            {Server::answer(query, 0, {Server::a(query.name, "192.0.2.20"), Server::a(query.name, "192.0.2.21")})}};
    });
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    recorder.loop = _loop;
    ASSERT_NE(context.query("big.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"resolved"});
    EXPECT_EQ(recorder.addresses, (std::vector<DNS::Ip>{DNS::Ip("192.0.2.20"), DNS::Ip("192.0.2.21")}));
    auto queries = _server->queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_FALSE(queries[0].tcp);
    EXPECT_TRUE(queries[1].tcp);
    EXPECT_EQ(queries[1].id, queries[0].id);
}

TEST_F(Resolving, TruncatedAnswerThatCannotBeFetchedOverTcpIsAFailure)
{
    struct Case
    {
        const char *what;
        bool tcp;
    };
    for (const Case &c : {Case{"still truncated over TCP", true}, Case{"TCP refused", false}}) {
        SCOPED_TRACE(c.what);
        serve([](const Server::Query &query) { return std::vector<Reply>{{Server::answer(query, 0, {}, true)}}; },
              c.tcp);
        DNS::Context context(_libev.get(), true);
        Recorder recorder;
        recorder.loop = _loop;
        ASSERT_NE(context.query("truncated.example.test", ns_t_a, context.bits(), &recorder), nullptr);
        run();
        // the default routing turns the truncated answer into SERVFAIL, long before the time-out
        EXPECT_EQ(recorder.events, std::vector<std::string>{"failure 2"});
        EXPECT_EQ(_server->queries().size(), c.tcp ? 2u : 1u);
    }
}

TEST_F(Resolving, SilentServerGivesTheTimeoutAfterTheAttempts)
{
    serve([](const Server::Query &) { return std::vector<Reply>{}; });
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    recorder.loop = _loop;
    auto start = Clock::now();
    ASSERT_NE(context.query("silent.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    // datagrams at 0 and 1 s, the time-out one second after the last
    double elapsed = seconds(start, recorder.at);
    EXPECT_GE(elapsed, 1.9);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(_server->queries().size(), 2u);
}

TEST_F(Resolving, HostsFileNamesAreAnsweredWithoutAPacket)
{
    configure("nameserver 127.0.0.53\noptions timeout:1 attempts:1\n",
              "# the table\n192.0.2.5 alpha beta # gamma is a comment\n2001:db8::5 alpha\n");
    serve([](const Server::Query &query) { return std::vector<Reply>{{Server::answer(query, 3)}}; });
    DNS::Context context(_libev.get(), true);
    struct Case
    {
        const char *name;
        ns_type type;
        std::vector<std::string> events;
        std::vector<DNS::Ip> addresses;
        size_t packets;
    };
    const Case cases[] = {
        {"ALPHA", ns_t_a, {"resolved"}, {DNS::Ip("192.0.2.5")}, 0},
        {"beta", ns_t_a, {"resolved"}, {DNS::Ip("192.0.2.5")}, 0},
        {"alpha", ns_t_aaaa, {"resolved"}, {DNS::Ip("2001:db8::5")}, 0},
        // the server says NXDOMAIN, but the table knows the name: an empty answer
        {"beta", ns_t_aaaa, {"resolved"}, {}, 1},
        {"alpha", ns_t_mx, {"resolved"}, {}, 2},
        {"gamma", ns_t_a, {"failure 3"}, {}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.type));
        Recorder recorder;
        recorder.loop = _loop;
        ASSERT_NE(context.query(c.name, c.type, context.bits(), &recorder), nullptr);
        EXPECT_TRUE(recorder.events.empty());
        run();
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(recorder.addresses, c.addresses);
        EXPECT_EQ(_server->queries().size(), c.packets);
    }
    Recorder reverse;
    reverse.loop = _loop;
    ASSERT_NE(context.query(DNS::Ip("192.0.2.5"), context.bits(), &reverse), nullptr);
    run();
    EXPECT_EQ(reverse.events, (std::vector<std::string>{"ptr alpha", "resolved"}));
    EXPECT_EQ(_server->queries().size(), 3u);
}

TEST_F(Resolving, SearchCandidatesAreTriedInOrder)
{
    configure("nameserver 127.0.0.53\nsearch corp.test other.test\noptions timeout:1 attempts:1\n", "");
    struct Case
    {
        std::vector<int> rcodes;
        std::vector<bool> records;
        std::vector<std::string> events;
        size_t queries;
    };
    const Case cases[] = {
        // NXDOMAIN, NXDOMAIN, an answer for the bare name
        {{3, 3, 0}, {false, false, true}, {"resolved"}, 3},
        // an answer under the first path ends the search
        {{0, 3, 3}, {true, false, false}, {"resolved"}, 1},
        // SERVFAIL moves on; the bare name's answer counts
        {{2, 2, 0}, {false, false, true}, {"resolved"}, 3},
        // an empty answer, then NXDOMAIN for the rest: the empty answer is reported
        {{3, 0, 3}, {false, false, false}, {"resolved"}, 3},
        // NXDOMAIN everywhere
        {{3, 3, 3}, {false, false, false}, {"failure 3"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queries);
        serve([&c](const Server::Query &query) {
            size_t index = query.name == "host.corp.test" ? 0 : query.name == "host.other.test" ? 1 : 2;
            std::vector<std::string> records;
            if (c.records[index]) records.push_back(Server::a(query.name, "192.0.2.30"));
            return std::vector<Reply>{{Server::answer(query, c.rcodes[index], records)}};
        });
        DNS::Context context(_libev.get(), true);
        ASSERT_EQ(context.searchpaths(), (std::vector<std::string>{"corp.test", "other.test"}));
        Recorder recorder;
        recorder.loop = _loop;
        DNS::Operation *search = context.query("host", ns_t_a, context.bits(), &recorder);
        ASSERT_NE(search, nullptr);
        run();
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(recorder.operation, search);
        auto queries = _server->queries();
        ASSERT_EQ(queries.size(), c.queries);
        const char *order[] = {"host.corp.test", "host.other.test", "host"};
        for (size_t index = 0; index < queries.size(); ++index) EXPECT_EQ(queries[index].name, order[index]);
    }
}

TEST_F(Resolving, AnswersFromAWrongAddressOrPortOrWithAWrongIdOpcodeOrNoQrAreIgnored)
{
    serve([](const Server::Query &query) {
        std::string spoof = Server::answer(query, 0, {Server::a(query.name, "198.51.100.1")});
        std::string otherOpcode = spoof, noQr = spoof;
        otherOpcode[2] = char(otherOpcode[2] | 2 << 3);
        noQr[2] = char(noQr[2] & 0x7f);
        return std::vector<Reply>{
            {spoof, 5353},
            {spoof, 53, 1, "127.0.0.54"},
            {Server::withId(spoof, uint16_t(query.id + 1))},
            {otherOpcode},
            {noQr},
            {Server::answer(query, 0, {Server::a(query.name, "192.0.2.40")})},
        };
    });
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    recorder.loop = _loop;
    ASSERT_NE(context.query("spoofed.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"resolved"});
    EXPECT_EQ(recorder.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.40")});
}

TEST_F(Resolving, AFloodOfWrongIdsLeavesMemoryFlat)
{
    constexpr int flood = 50000;
    int seenFlood = 0;
    // time for the retry while the server is still busy flooding: on a
    // loaded machine the flood alone can outlast two attempts, so the
    // answer may come to the third or a later one
    configure("nameserver 127.0.0.53\noptions timeout:6 attempts:5\n", "");
    serve([&seenFlood](const Server::Query &query) {
        std::vector<Reply> replies;
        std::string good = Server::answer(query, 0, {Server::a(query.name, "192.0.2.50")});
        // the flood comes with the first datagram only; the retry gets the answer alone
        if (query.name == "flooded.example.test" && seenFlood++ == 0)
            replies.push_back({Server::withId(good, uint16_t(query.id ^ 0x5a5a)), 53, flood});
        replies.push_back({good});
        return replies;
    });
    DNS::Context context(_libev.get(), true);
    // warm up: sockets, buffers and the server thread exist
    {
        Recorder warm;
        warm.loop = _loop;
        context.query("warm.example.test", ns_t_a, context.bits(), &warm);
        run();
    }
    size_t before = Support::residentKilobytes();
    Recorder recorder;
    recorder.loop = _loop;
    ASSERT_NE(context.query("flooded.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run(60.);
    size_t after = Support::residentKilobytes();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"resolved"});
    EXPECT_EQ(recorder.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.50")});
    EXPECT_LT(after, before + 8 * 1024) << "resident memory grew from " << before << " kB to " << after << " kB";
}

TEST_F(Resolving, AContextDestroyedFromItsOwnCallbackStopsCleanly)
{
    serve(answering("192.0.2.60"));
    auto *context = new DNS::Context(_libev.get(), true);
    struct Destroyer : Recorder
    {
        DNS::Context *context = nullptr;
        void onResolved(const DNS::Operation *op, const DNS::Response &response) override
        {
            delete context;
            context = nullptr;
            Recorder::onResolved(op, response);
        }
    } destroyer;
    destroyer.loop = _loop;
    destroyer.context = context;
    Recorder other, third;
    ASSERT_NE(context->query("first.example.test", ns_t_a, context->bits(), &destroyer), nullptr);
    ASSERT_NE(context->query("second.example.test", ns_t_a, context->bits(), &other), nullptr);
    // a search lookup in flight goes with the context too
    ASSERT_NE(context->query("third", ns_t_a, context->bits(), &third), nullptr);
    run();
    EXPECT_EQ(destroyer.context, nullptr);
    EXPECT_EQ(destroyer.events, std::vector<std::string>{"resolved"});
    // whatever was still in flight is dropped without a report
    run(0.5);
    EXPECT_LE(other.events.size() + third.events.size(), 2u);
}

TEST_F(Resolving, ACoreWithoutNameserversTimesOutAndTakesOneAddedLater)
{
    serve(answering("192.0.2.70"));
    std::ofstream(_directory + "/empty.conf") << "options timeout:1\n";
    DNS::Context context(_libev.get(), DNS::ResolvConf((_directory + "/empty.conf").c_str(), true));
    EXPECT_TRUE(context.nameservers().empty());
    Recorder recorder;
    recorder.loop = _loop;
    auto start = Clock::now();
    ASSERT_NE(context.query("nowhere.example.test.", ns_t_a, context.bits(), &recorder), nullptr);
    EXPECT_TRUE(recorder.events.empty());
    run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    EXPECT_LT(seconds(start, recorder.at), 0.5);

    context.nameserver(DNS::Ip(Testing::serverAddress));
    Recorder second;
    second.loop = _loop;
    ASSERT_NE(context.query("somewhere.example.test.", ns_t_a, context.bits(), &second), nullptr);
    run();
    EXPECT_EQ(second.events, std::vector<std::string>{"resolved"});
    EXPECT_EQ(second.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.70")});
}

TEST_F(Resolving, NamesThatCannotBeEncodedAreRefusedAtOnce)
{
    serve(answering("192.0.2.80"));
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    std::string label(64, 'x');
    for (std::string name : {label, label + ".example.test", std::string("a.") + label}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(context.query(name.c_str(), ns_t_a, context.bits(), &recorder), nullptr);
    }
    // a search whose candidates are too long but whose bare name fits ends with the bare name
    configure("nameserver 127.0.0.53\nsearch " + std::string(63, 'p') + "." + std::string(63, 'q') + "." +
                  std::string(63, 'r') + "." + std::string(50, 't') + "\noptions timeout:1 attempts:1 ndots:2\n",
              "");
    DNS::Context searching(_libev.get(), true);
    std::string longer(60, 's');
    recorder.loop = _loop;
    ASSERT_NE(searching.query(longer.c_str(), ns_t_a, searching.bits(), &recorder), nullptr);
    run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"resolved"});
    ASSERT_EQ(_server->queries().size(), 1u);
    EXPECT_EQ(_server->queries()[0].name, longer);
}

TEST_F(Resolving, CancelReportsOnceAndNothingFollows)
{
    serve([](const Server::Query &) { return std::vector<Reply>{}; });
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    recorder.loop = _loop;
    DNS::Operation *operation = context.query("cancelled.example.test", ns_t_a, context.bits(), &recorder);
    ASSERT_NE(operation, nullptr);
    operation->cancel();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(context.inflight(), 0u);
    run(2.5);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"cancelled"});
}

TEST_F(Resolving, CapacityOneRunsLookupsOneAfterTheOther)
{
    serve([](const Server::Query &query) {
        if (query.name == "slow.example.test") return std::vector<Reply>{};
        return std::vector<Reply>{{Server::answer(query, 0, {Server::a(query.name, "192.0.2.90")})}};
    });
    DNS::Context context(_libev.get(), true);
    context.capacity(0);
    EXPECT_EQ(context.capacity(), 1u);
    context.capacity(100000);
    EXPECT_EQ(context.capacity(), 32768u);
    context.capacity(1);
    Recorder slow, fast;
    fast.loop = _loop;
    DNS::Operation *first = context.query("slow.example.test", ns_t_a, context.bits(), &slow);
    ASSERT_NE(context.query("fast.example.test", ns_t_a, context.bits(), &fast), nullptr);
    EXPECT_EQ(context.inflight(), 1u);
    // cancelling the first starts the waiting one in the next cycle
    first->cancel();
    run();
    EXPECT_EQ(fast.events, std::vector<std::string>{"resolved"});
    auto queries = _server->queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].name, "slow.example.test");
    EXPECT_EQ(queries[1].name, "fast.example.test");
    EXPECT_EQ(slow.events, std::vector<std::string>{"cancelled"});
}

TEST_F(Resolving, EachBurstOpensAFreshSocket)
{
    serve(answering("192.0.2.100"));
    DNS::Context context(_libev.get(), true);
    std::set<uint16_t> ports;
    for (int round = 0; round < 3; ++round) {
        Recorder recorder;
        recorder.loop = _loop;
        ASSERT_NE(context.query("burst.example.test", ns_t_a, context.bits(), &recorder), nullptr);
        run();
        EXPECT_EQ(recorder.events, std::vector<std::string>{"resolved"});
        ports.insert(_server->queries().back().port);
    }
    EXPECT_GE(ports.size(), 2u);
}

TEST_F(Resolving, ARefusedDatagramDoesNotSwallowTheNextQueryToThatServer)
{
    configure("nameserver 127.0.0.53\noptions timeout:1 attempts:1\n", "");
    DNS::Context context(_libev.get(), true);
    // nobody listens yet: the kernel answers the first datagram with a refusal
    Recorder refused;
    ASSERT_NE(context.query("refused.example.test", ns_t_a, context.bits(), &refused), nullptr);
    serve(answering("192.0.2.60"));
    Recorder recorder;
    recorder.loop = _loop;
    ASSERT_NE(context.query("after.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"resolved"});
    EXPECT_EQ(recorder.addresses, std::vector<DNS::Ip>{DNS::Ip("192.0.2.60")});
}

TEST_F(Resolving, FunctionObjectsReportOnceAndGoWithTheContext)
{
    serve([](const Server::Query &query) {
        if (query.name.rfind("silent", 0) == 0) return std::vector<Reply>{};
        if (query.name.rfind("missing", 0) == 0) return std::vector<Reply>{{Server::answer(query, 3)}};
        return std::vector<Reply>{{Server::answer(query, 2)}};
    });
    auto *context = new DNS::Context(_libev.get(), true);
    std::vector<std::string> events;
    struct ev_loop *loop = _loop;
    ASSERT_NE(context->query(
                  "missing.example.test", ns_t_a, context->bits(),
                  [&](const DNS::Operation *, const DNS::Response &) { events.push_back("resolved missing"); },
                  [&](const DNS::Operation *, int rcode) { events.push_back("failure " + std::to_string(rcode)); }),
              nullptr);
    // a lookup whose function objects never run: they go with the context
    ASSERT_NE(context->query(
                  "silent.example.test", ns_t_a, context->bits(),
                  [&](const DNS::Operation *, const DNS::Response &) { events.push_back("resolved silent"); },
                  [&](const DNS::Operation *, int) { events.push_back("failure silent"); }),
              nullptr);
    // the last one destroys the context from inside its function object, after the first has reported
    run(0.5);
    ASSERT_EQ(events, std::vector<std::string>{"failure 3"});
    ASSERT_NE(context->query(
                  DNS::Ip("192.0.2.150"), context->bits(),
                  [&](const DNS::Operation *, const DNS::Response &) { events.push_back("resolved reverse"); },
                  [&, context](const DNS::Operation *, int rcode) {
                      events.push_back("reverse " + std::to_string(rcode));
                      delete context;
                      ev_break(loop, EVBREAK_ONE);
                  }),
              nullptr);
    run();
    EXPECT_EQ(events, (std::vector<std::string>{"failure 3", "reverse 2"}));
}

TEST_F(Resolving, AttemptsWalkTheNameserversInOrder)
{
    configure("nameserver 127.0.0.53\nnameserver 127.0.0.54\noptions timeout:1 attempts:3\n", "");
    serve([](const Server::Query &) { return std::vector<Reply>{}; });
    Server second("127.0.0.54", [](const Server::Query &) { return std::vector<Reply>{}; });
    DNS::Context context(_libev.get(), true);
    context.interval(0.2);
    Recorder recorder;
    recorder.loop = _loop;
    ASSERT_NE(context.query("walk.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    auto first = _server->queries(), other = second.queries();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(other.size(), 1u);
    // A, then B one interval later, then A again
    EXPECT_LT(first[0].at, other[0].at);
    EXPECT_LT(other[0].at, first[1].at);
    EXPECT_EQ(first[0].id, other[0].id);
}

TEST_F(Resolving, TcpConnectionsThatKeepBreakingEndWithTheTruncatedAnswer)
{
    // over TCP the server answers with a zero length prefix, which counts as a lost connection
    serve([](const Server::Query &query) {
        if (query.tcp) return std::vector<Reply>{{std::string()}};
        return std::vector<Reply>{{Server::answer(query, 0, {}, true)}};
    });
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    recorder.loop = _loop;
    ASSERT_NE(context.query("breaking.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"failure 2"});
    auto queries = _server->queries();
    size_t tcp = 0;
    for (const auto &query : queries) tcp += query.tcp;
    // one connection and ten reconnections
    EXPECT_EQ(tcp, 11u);
    EXPECT_EQ(queries.size(), 12u);
}

TEST_F(Resolving, AfterTheSwitchToTcpTheTimeoutCountsFromTheSwitch)
{
    serve([](const Server::Query &query) {
        if (query.tcp) return std::vector<Reply>{};
        return std::vector<Reply>{{Server::answer(query, 0, {}, true)}};
    });
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    recorder.loop = _loop;
    auto start = Clock::now();
    ASSERT_NE(context.query("quiet-tcp.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    // one second after the switch, not after a second datagram
    double elapsed = seconds(start, recorder.at);
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 1.8);
    EXPECT_EQ(_server->queries().size(), 2u);
}

TEST_F(Resolving, ALookupWaitingOverTcpDoesNotHoldUpTheAttemptsOfOthers)
{
    configure("nameserver 127.0.0.53\noptions timeout:5 attempts:3\n", "");
    serve([](const Server::Query &query) {
        if (query.name == "tcp.example.test" && !query.tcp)
            return std::vector<Reply>{{Server::answer(query, 0, {}, true)}};
        return std::vector<Reply>{};
    });
    DNS::Context context(_libev.get(), true);
    context.interval(0.3);
    Recorder overTcp, silent;
    ASSERT_NE(context.query("tcp.example.test", ns_t_a, context.bits(), &overTcp), nullptr);
    ASSERT_NE(context.query("silent.example.test", ns_t_a, context.bits(), &silent), nullptr);
    run(1.2);
    size_t attempts = 0;
    for (const auto &query : _server->queries()) attempts += query.name == "silent.example.test";
    // datagrams at 0, 0.3 and 0.6 s, long before the first lookup's time-out at 5 s
    EXPECT_EQ(attempts, 3u);
    EXPECT_TRUE(overTcp.events.empty());
    EXPECT_TRUE(silent.events.empty());
}

TEST_F(Resolving, NoAttemptAllowedEndsInATimeoutFromTheLoop)
{
    serve(answering("192.0.2.160"));
    DNS::Context context(_libev.get(), true);
    context.attempts(0);
    Recorder recorder;
    recorder.loop = _loop;
    auto start = Clock::now();
    ASSERT_NE(context.query("never.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    EXPECT_TRUE(recorder.events.empty());
    run();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"timeout"});
    EXPECT_LT(seconds(start, recorder.at), 0.5);
    EXPECT_TRUE(_server->queries().empty());
    EXPECT_EQ(context.inflight(), 0u);
}

TEST_F(Resolving, AnAnswerLongerThanTheReceiveBufferIsAskedAgainOverTcp)
{
    // 80 records are well over the 1200 bytes of the receive buffer, and TC is not set
    serve([](const Server::Query &query) {
        std::vector<std::string> records;
        for (int index = 0; index < 80; ++index)
            records.push_back(Server::a(query.name, "10.0.0." + std::to_string(index + 1)));
        return std::vector<Reply>{{Server::answer(query, 0, records)}};
    });
    DNS::Context context(_libev.get(), true);
    Recorder recorder;
    recorder.loop = _loop;
    ASSERT_NE(context.query("long.example.test", ns_t_a, context.bits(), &recorder), nullptr);
    run();
    ASSERT_EQ(recorder.events, std::vector<std::string>{"resolved"});
    ASSERT_EQ(recorder.addresses.size(), 80u);
    EXPECT_EQ(recorder.addresses[79], DNS::Ip("10.0.0.80"));
    auto queries = _server->queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_TRUE(queries[1].tcp);
}
