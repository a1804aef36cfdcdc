/*
 * Checks the resolver's combined address lookups against the scripted zone of the Lookups fixture:
 * mxips, which asks for MX records and then for the addresses of each exchanger, ips, which asks
 * one or both address families of a name, and hostname, which asks for the PTR of a reverse name.
 * Each test fills _zone, starts a lookup that reports to a Collector, waits on the event loop,
 * then compares the reports and, through asked(), the questions the server saw as "name type". The
 * last two tests build the synchronous Dns::MxIpAddresses and Dns::IpAddresses lists on a
 * Dns::Context, which either hold the result or throw.
 */
#include <algorithm>

#include "../lookup_rig.h"
#include "resolver/jobs/context.h"

using namespace Testing::Names;

TEST_F(Lookups, MxipsMergesTheExchangersAddressesByPreference)
{
    _zone.add("mail.test", ns_t_mx, Server::mx("mail.test", 20, "b.test"))
        .add("mail.test", ns_t_mx, Server::mx("mail.test", 10, "a.test"))
        .add("a.test", ns_t_a, Server::a("a.test", "192.0.2.1"))
        .add("a.test", ns_t_aaaa, Server::aaaa("a.test", "2001:db8::a"))
        .add("b.test", ns_t_a, Server::a("b.test", "192.0.2.1"))
        .add("b.test", ns_t_a, Server::a("b.test", "192.0.2.2"))
        .add("b.test", ns_t_aaaa, Server::aaaa("b.test", "2001:db8::a"));
    Collector collector = this->collector();
    _resolver->mxips("mail.test", rd, &collector);
    wait();
    // All exchangers' addresses arrive together in one MXIPS report, not one report per exchanger.
    ASSERT_EQ(collector.events.size(), 1u);
    const std::string &line = collector.events[0];
    // a's two addresses first, in either order, each once with a's preference; then b's own one
    EXPECT_TRUE(line == "MXIPS mail.test 10:a.test:192.0.2.1 10:a.test:2001:db8::a 20:b.test:192.0.2.2" ||
                line == "MXIPS mail.test 10:a.test:2001:db8::a 10:a.test:192.0.2.1 20:b.test:192.0.2.2")
        << line;
}

TEST_F(Lookups, MxipsOfADomainWithoutMxUsesItsOwnIpv4Addresses)
{
    // plain.test has no MX records, so mxips falls back to the name itself, and it keeps only the
    // A record although an AAAA record is served.
    _zone.add("plain.test", ns_t_a, Server::a("plain.test", "192.0.2.5"))
        .add("plain.test", ns_t_aaaa, Server::aaaa("plain.test", "2001:db8::5"));
    Collector collector = this->collector();
    _resolver->mxips("plain.test", rd, &collector);
    wait();
    EXPECT_EQ(collector.events, std::vector<std::string>{"MXIPS plain.test 0:plain.test:192.0.2.5"});
    // 15 is the MX question and 1 the A question; no AAAA question (28) is sent on this fallback,
    // and the fallback address carries preference 0.
    EXPECT_EQ(asked(), (std::vector<std::string>{"plain.test 15", "plain.test 1"}));
}

TEST_F(Lookups, MxipsSkipsNullMxAndStopsAtTheCap)
{
    // A null MX (preference 0, target ".") names no exchanger; although null.test has an A record
    // of its own, no fallback to it happens while MX records exist, so the lookup ends with kind
    // 5.
    _zone.add("null.test", ns_t_mx, Server::mx("null.test", 0, "."))
        .add("null.test", ns_t_a, Server::a("null.test", "192.0.2.6"));
    for (int index = 0; index < 12; ++index) {
        std::string exchanger = "mx" + std::to_string(index) + ".test";
        _zone.add("many.test", ns_t_mx, Server::mx("many.test", uint16_t(index), exchanger))
            .add(exchanger, ns_t_a, Server::a(exchanger, "192.0.2." + std::to_string(100 + index)));
    }
    // Two lookups report to the same collector, so it is told to await two reports; they may
    // finish in either order, which is why the events are sorted before comparing.
    Collector collector = this->collector(2);
    _resolver->mxips("null.test", rd, &collector);
    // With a cap of 3, only mx0, mx1 and mx2 are looked up and reported; the other nine are never
    // asked.
    _resolver->mxips("many.test", rd, &collector, 3);
    wait();
    std::sort(collector.events.begin(), collector.events.end());
    EXPECT_EQ(collector.events,
              (std::vector<std::string>{
                  "MXIPS many.test 0:mx0.test:192.0.2.100 1:mx1.test:192.0.2.101 2:mx2.test:192.0.2.102",
                  "error null.test 5 no ip addresses for the MX records"}));
    // Each exchanger within the cap gets both an A (1) and an AAAA (28) question even though only
    // A records exist, and null.test gets its MX question alone.
    EXPECT_EQ(sorted(asked()), sorted({"null.test 15", "many.test 15", "mx0.test 1", "mx0.test 28", "mx1.test 1",
                                       "mx1.test 28", "mx2.test 1", "mx2.test 28"}));
}

TEST_F(Lookups, MxipsTellsWhyNoAddressWasFound)
{
    // gone.test's exchangers have no records at all; sick.test has one such exchanger and one
    // whose lookup fails with SERVFAIL; mxfail.test fails at its MX question itself.
    _zone.add("gone.test", ns_t_mx, Server::mx("gone.test", 10, "x.test"))
        .add("gone.test", ns_t_mx, Server::mx("gone.test", 20, "y.test"))
        .add("sick.test", ns_t_mx, Server::mx("sick.test", 10, "x.test"))
        .add("sick.test", ns_t_mx, Server::mx("sick.test", 20, "broken.test"))
        .fail("broken.test", 2)
        .fail("mxfail.test", 2);
    Collector collector = this->collector(3);
    _resolver->mxips("gone.test", rd, &collector);
    _resolver->mxips("sick.test", rd, &collector);
    _resolver->mxips("mxfail.test", rd, &collector);
    wait();
    std::sort(collector.events.begin(), collector.events.end());
    // A temporary failure of any exchanger turns the result from kind 5 into kind 1, as sick.test
    // shows against gone.test; a failing MX question is reported with its rcode text.
    EXPECT_EQ(collector.events, (std::vector<std::string>{"error gone.test 5 no ip addresses for the MX records",
                                                          "error mxfail.test 1 rcode 2 (SERVFAIL): Server Failure",
                                                          "error sick.test 1 no ip addresses for the MX records"}));
}

TEST_F(Lookups, IpsAsksTheFamiliesOfItsVersion)
{
    // The TTLs 60 and 120 follow each address into the report as "/ttl"; four.test's address,
    // given no TTL here, comes out with 300.
    _zone.add("dual.test", ns_t_a, Server::a("dual.test", "192.0.2.8", 60))
        .add("dual.test", ns_t_aaaa, Server::aaaa("dual.test", "2001:db8::8", 120))
        .add("four.test", ns_t_a, Server::a("four.test", "192.0.2.9"));
    struct Case
    {
        const char *name;
        int version;
        std::vector<std::string> queries;
        std::vector<std::string> reports;
    };
    // Version 4 asks only A, 6 only AAAA, and 0 both; a name unknown to the zone ends with the
    // rcode of its failure, reported once although two questions were sent.
    const Case cases[] = {
        {"dual.test", 4, {"dual.test 1"}, {"IPS dual.test 192.0.2.8/60"}},
        {"dual.test", 6, {"dual.test 28"}, {"IPS dual.test 2001:db8::8/120"}},
        // the AAAA query answers without records: the IPv4 address alone
        {"four.test", 0, {"four.test 1", "four.test 28"}, {"IPS four.test 192.0.2.9/300"}},
        {"nowhere.test", 0, {"nowhere.test 1", "nowhere.test 28"}, {"rcode nowhere.test 3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
        // The zone is served afresh for each case, so asked() holds only this case's questions.
        serve(_zone.script());
        Collector collector = this->collector();
        _resolver->ips(c.name, c.version, rd, &collector);
        wait();
        // the other lookup of a failure is cancelled: nothing more comes
        collector.expected = 10;
        wait(0.5);
        EXPECT_EQ(collector.events, c.reports);
        // With version 0 the A and AAAA questions may reach the server in either order, hence the
        // sort.
        EXPECT_EQ(sorted(asked()), c.queries);
    }
    serve(_zone.script());
    Collector both = collector();
    // Both families join one IPS report, again in an order the test does not fix.
    _resolver->ips("dual.test", 0, rd, &both);
    wait();
    ASSERT_EQ(both.events.size(), 1u);
    EXPECT_TRUE(both.events[0] == "IPS dual.test 192.0.2.8/60 2001:db8::8/120" ||
                both.events[0] == "IPS dual.test 2001:db8::8/120 192.0.2.8/60")
        << both.events[0];
}

TEST_F(Lookups, IpsOfALiteralAddressSendsNothing)
{
    Collector collector = this->collector();
    // A literal address is reported as itself with TTL 3600, regardless of the version asked, yet
    // only from the loop: nothing arrives before ips returns.
    _resolver->ips("2001:db8::1", 4, rd, &collector);
    EXPECT_TRUE(collector.events.empty()) << "reported before the call returned";
    wait();
    EXPECT_EQ(collector.events, std::vector<std::string>{"IPS 2001:db8::1 2001:db8::1/3600"});
    // iplookup returns false here, and neither this call nor the literal above sends any question
    // to the server.
    EXPECT_FALSE(_resolver->iplookup("host.test", 0, &collector));
    EXPECT_TRUE(_server->queries().empty());
}

TEST_F(Lookups, IpsEndsWithTheTimeOutOfEitherQuery)
{
    // the A query answers at once, the AAAA query never
    _server.reset();
    // The AAAA question gets no reply while the A question is answered at once.
    serve([](const Server::Query &query) -> std::vector<Server::Reply> {
        if (query.type == ns_t_aaaa) return {};
        return {{Server::answer(query, 0, {Server::a(query.name, "192.0.2.12")})}};
    });
    Collector collector = this->collector();
    _resolver->ips("half.test", 0, rd, &collector);
    wait();
    // The answered A question does not produce a report: the whole ips lookup ends with the single
    // timeout of the unanswered one.
    EXPECT_EQ(collector.events, std::vector<std::string>{"timeout half.test DNS request timeout"});
}

TEST_F(Lookups, HostnameAsksTheReverseNameAndReportsTheFirstPtr)
{
    // without the hosts table's own answer
    configure("nameserver 127.0.0.53\noptions timeout:1 attempts:2\n", "");
    _resolver = std::make_unique<Dns::Resolver>(_events.get(), true);
    // Builds the ip6.arpa name of 2001:db8::1 nibble by nibble in reverse: "1.0." plus 22 "0."
    // plus the 8 nibbles of 2001:0db8, 2 + 22 + 8 = 32 nibbles.
    std::string v6 = "1.0.";
    for (int i = 0; i < 22; ++i) v6 += "0.";
    v6 += "8.b.d.0.1.0.0.2.ip6.arpa";
    _zone.add("1.0.0.127.in-addr.arpa", ns_t_ptr, Server::ptr("1.0.0.127.in-addr.arpa", "first.test"))
        .add("1.0.0.127.in-addr.arpa", ns_t_ptr, Server::ptr("1.0.0.127.in-addr.arpa", "second.test"))
        .add(v6, ns_t_ptr, Server::ptr(v6, "six.test"))
        .add("2.0.0.127.in-addr.arpa", ns_t_txt, Server::txt("2.0.0.127.in-addr.arpa", {"no PTR"}));
    struct Case
    {
        const char *address;
        std::string question;
        std::string report;
    };
    const Case cases[] = {
        {"127.0.0.1", "1.0.0.127.in-addr.arpa 12", "PTR 127.0.0.1 first.test"},
        {"2001:db8::1", v6 + " 12", "PTR 2001:db8::1 six.test"},
        {"127.0.0.2", "2.0.0.127.in-addr.arpa 12", "error 127.0.0.2 5 No records of this type"},
        {"127.0.0.3", "3.0.0.127.in-addr.arpa 12", "rcode 127.0.0.3 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        serve(_zone.script());
        Collector collector = this->collector();
        _resolver->hostname(Dns::IpAddress(c.address), rd, &collector);
        wait();
        // Only the single PTR question (type 12) is sent per address; a missing record type gives
        // kind 5, an unknown name its rcode 3.
        EXPECT_EQ(collector.events, std::vector<std::string>{c.report});
        EXPECT_EQ(asked(), std::vector<std::string>{c.question});
    }
}

TEST_F(Lookups, SynchronousAddressListsFollowTheirFallbacks)
{
    _zone.add("mail.test", ns_t_mx, Server::mx("mail.test", 10, "a.test"))
        .add("a.test", ns_t_a, Server::a("a.test", "192.0.2.21"))
        .add("a.test", ns_t_aaaa, Server::aaaa("a.test", "2001:db8::21"))
        .add("plain.test", ns_t_a, Server::a("plain.test", "192.0.2.22"))
        .add("plain.test", ns_t_aaaa, Server::aaaa("plain.test", "2001:db8::22"));
    Dns::Context context;
    // Version 0 returns both of a.test's addresses, so the list has two entries for the one
    // exchanger.
    Dns::MxIpAddresses exchangers(context, "mail.test", 0);
    ASSERT_EQ(exchangers.size(), 2u);
    EXPECT_STREQ(exchangers[0].hostname(), "a.test");
    // As in the asynchronous fallback, the synchronous list keeps only the IPv4 address of a name
    // without MX, with preference 0.
    Dns::MxIpAddresses own(context, "plain.test", 0);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(static_cast<const DNS::Ip &>(own[0]), DNS::Ip("192.0.2.22"));
    EXPECT_STREQ(own[0].hostname(), "plain.test");
    EXPECT_EQ(own[0].preference(), 0);
    Dns::IpAddresses both(context, "plain.test", 0);
    EXPECT_EQ(both.size(), 2u);
    // A literal address given to the synchronous list has TTL 0, where the asynchronous ips
    // reports 3600.
    EXPECT_EQ(Dns::IpAddresses(context, "192.0.2.99", 6).ttl(), 0u);
    // An unknown name makes the constructor throw rather than return an empty list.
    EXPECT_THROW(Dns::IpAddresses(context, "nowhere.test", 0), Dns::RcodeException);
}

TEST_F(Lookups, SynchronousMxAddressesAskNoMoreExchangersThanMxips)
{
    for (int index = 0; index < 12; ++index) {
        std::string exchanger = "mx" + std::to_string(index) + ".test";
        _zone.add("many.test", ns_t_mx, Server::mx("many.test", uint16_t(index), exchanger))
            .add(exchanger, ns_t_a, Server::a(exchanger, "192.0.2." + std::to_string(100 + index)));
    }
    // the same name twice and a null MX are no exchangers of their own
    _zone.add("many.test", ns_t_mx, Server::mx("many.test", 0, "mx0.test"))
        .add("many.test", ns_t_mx, Server::mx("many.test", 0, "."));
    Dns::Context context;
    struct Case
    {
        size_t limit; // 0: not given
        size_t asked;
    };
    // the default is the cap of mxips
    const Case cases[] = {{0, Dns::Resolver::mxLimit}, {3, 3}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        size_t before = asked().size();
        // Version 4 keeps the lookup to A questions, so each exchanger costs exactly one question.
        Dns::MxIpAddresses exchangers = c.limit == 0 ? Dns::MxIpAddresses(context, "many.test", 4)
                                                     : Dns::MxIpAddresses(context, "many.test", 4, c.limit);
        ASSERT_EQ(exchangers.size(), c.asked);
        EXPECT_STREQ(exchangers[0].hostname(), "mx0.test");
        EXPECT_STREQ(exchangers[c.asked - 1].hostname(), ("mx" + std::to_string(c.asked - 1) + ".test").c_str());
        // the MX query and one A query per exchanger
        EXPECT_EQ(asked().size() - before, 1 + c.asked);
    }
}
