/*
 * Checks Dns::Resolver's per-record-type lookups against the scripted zone of the Lookups fixture:
 * how each record type is formatted into a Collector report, which records of a reply are kept,
 * how each failure reaches its handler form, and what happens when a handler throws or destroys
 * the resolver. The asynchronous tests start lookups and wait on the event loop for the
 * collector's expected count of reports, sorting them when several lookups race. The last two
 * tests build synchronous record lists on a Dns::Context, which throw the same failures the jobs
 * report.
 */
#include <functional>
#include <stdexcept>

#include "../lookup_rig.h"
#include "resolver/jobs/context.h"

using namespace Testing::Names;

TEST_F(Lookups, EachRecordKindIsReportedWithItsOwnRecords)
{
    _zone.add("host.test", ns_t_a, Server::a("host.test", "192.0.2.1"))
        .add("host.test", ns_t_a, Server::a("host.test", "192.0.2.2"))
        .add("host.test", ns_t_aaaa, Server::aaaa("host.test", "2001:db8::1"))
        .add("host.test", ns_t_ns, Server::ns("host.test", "ns1.test"))
        .add("alias.test", ns_t_cname, Server::cname("alias.test", "host.test"))
        .add("mail.test", ns_t_mx, Server::mx("mail.test", 20, "b.test"))
        .add("mail.test", ns_t_mx, Server::mx("mail.test", 10, "a.test"))
        .add("mail.test", ns_t_mx, Server::mx("mail.test", 30, "c.test"))
        .add("text.test", ns_t_txt, Server::txt("text.test", {"abc", "", "def"}))
        .add("text.test", ns_t_txt, Server::txt("text.test", {"", "x"}))
        .add("text.test", ns_t_txt, Server::txt("text.test", {}))
        .add("foo:bar/baz.test", ns_t_txt, Server::txt("foo:bar/baz.test", {"v=spf1 -all"}));
    struct Case
    {
        // Every lookup here shares this signature, so one loop can drive them all through a
        // member-function pointer.
        void (Dns::Resolver::*method)(const char *, const DNS::Bits &, Dns::Handler *);
        const char *name;
        std::string expected;
    };
    // TXT strings of one record are joined: {"abc", "", "def"} gives [abcdef], {"", "x"} gives
    // [x], and a record with no strings still gives an empty [].
    const Case cases[] = {
        {&Dns::Resolver::arecords, "host.test", "A host.test 192.0.2.1 192.0.2.2"},
        {&Dns::Resolver::aaaarecords, "host.test", "AAAA host.test 2001:db8::1"},
        {&Dns::Resolver::nsrecords, "host.test", "NS host.test ns1.test"},
        {&Dns::Resolver::cnamerecords, "alias.test", "CNAME alias.test host.test"},
        // sorted by preference
        {&Dns::Resolver::mxrecords, "mail.test", "MX mail.test 10 a.test 20 b.test 30 c.test"},
        // an empty string ends nothing; no string at all is an empty text
        {&Dns::Resolver::txtrecords, "text.test", "TXT text.test [abcdef] [x] []"},
        // any octet but the dot may stand in a label
        {&Dns::Resolver::txtrecords, "foo:bar/baz.test", "TXT foo:bar/baz.test [v=spf1 -all]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector = this->collector();
        (_resolver.get()->*c.method)(c.name, rd, &collector);
        wait();
        EXPECT_EQ(collector.events, std::vector<std::string>{c.expected});
    }
}

TEST_F(Lookups, OnlyRecordsOfTheQuestionOrItsCnameChainAreUsed)
{
    // a stranger's address in the answer is what a cache poisoner would add
    _zone.add("poisoned.test", ns_t_a, Server::a("stranger.test", "203.0.113.9"))
        .add("poisoned.test", ns_t_a, Server::a("poisoned.test", "192.0.2.10"))
        .add("chained.test", ns_t_a, Server::cname("chained.test", "middle.test"))
        .add("chained.test", ns_t_a, Server::cname("middle.test", "final.test"))
        .add("chained.test", ns_t_a, Server::a("stranger.test", "203.0.113.9"))
        .add("chained.test", ns_t_a, Server::a("final.test", "192.0.2.11"))
        .add("chained.test", ns_t_a, Server::a("final.test", "192.0.2.12"))
        .add("foreign.test", ns_t_txt, Server::txt("other.test", {"not mine"}));
    Collector collector = this->collector(3);
    _resolver->arecords("poisoned.test", rd, &collector);
    _resolver->arecords("chained.test", rd, &collector);
    _resolver->txtrecords("foreign.test", rd, &collector);
    wait();
    std::sort(collector.events.begin(), collector.events.end());
    // Only final.test's two addresses are kept for the chain, and a TXT record owned by another
    // name leaves none, so kind 5.
    EXPECT_EQ(collector.events,
              (std::vector<std::string>{"A chained.test 192.0.2.11 192.0.2.12", "A poisoned.test 192.0.2.10",
                                        "error foreign.test 5 No records of this type"}));
}

TEST_F(Lookups, OnlyRecordsOfTheQuestionsClassAnswerIt)
{
    // Class 3 is CH and 255 is ANY; only the question's class, IN, is accepted, so a record of
    // class ANY is skipped too.
    constexpr uint16_t chaos = 3, any = 255;
    _zone.add("mixed.test", ns_t_a, Server::inClass(Server::a("mixed.test", "203.0.113.1"), chaos))
        .add("mixed.test", ns_t_a, Server::a("mixed.test", "192.0.2.31"))
        .add("mixed.test", ns_t_a, Server::inClass(Server::a("mixed.test", "203.0.113.2"), any))
        .add("chaos.test", ns_t_txt, Server::inClass(Server::txt("chaos.test", {"version.bind"}), chaos))
        .add("chaos.test", ns_t_mx, Server::inClass(Server::mx("chaos.test", 10, "x.test"), any))
        .add("chaos.test", ns_t_mx, Server::mx("chaos.test", 20, "y.test"))
        .add("via.test", ns_t_a, Server::inClass(Server::cname("via.test", "target.test"), chaos))
        .add("via.test", ns_t_a, Server::a("target.test", "203.0.113.3"))
        .add("_443._tcp.chaos.test", 52,
             Server::inClass(Server::tlsa("_443._tcp.chaos.test", 3, 1, 1, std::string(32, 'a')), chaos));
    struct Case
    {
        const char *name;
        std::function<void(Dns::Resolver &, Collector *)> lookup;
        std::string expected;
    };
    // ips reports a missing address with its own text, "no matching ip addresses", where arecords
    // uses "No records of this type".
    const Case cases[] = {
        {"A among CH and ANY", [](Dns::Resolver &r, Collector *c) { r.arecords("mixed.test", rd, c); },
         "A mixed.test 192.0.2.31"},
        {"addresses among CH and ANY", [](Dns::Resolver &r, Collector *c) { r.ips("mixed.test", 4, rd, c); },
         "IPS mixed.test 192.0.2.31/300"},
        {"TXT of CH alone", [](Dns::Resolver &r, Collector *c) { r.txtrecords("chaos.test", rd, c); },
         "error chaos.test 5 No records of this type"},
        {"MX beside one of ANY", [](Dns::Resolver &r, Collector *c) { r.mxrecords("chaos.test", rd, c); },
         "MX chaos.test 20 y.test"},
        // a CNAME of class CH leads nowhere: the address behind it is a stranger's
        {"A behind a CH CNAME", [](Dns::Resolver &r, Collector *c) { r.arecords("via.test", rd, c); },
         "error via.test 5 No records of this type"},
        {"addresses behind a CH CNAME", [](Dns::Resolver &r, Collector *c) { r.ips("via.test", 4, rd, c); },
         "error via.test 5 no matching ip addresses"},
        {"TLSA of CH alone", [](Dns::Resolver &r, Collector *c) { r.tlsarecords("chaos.test", 443, "tcp", rd, c); },
         "error chaos.test 443 tcp 5 No records of this type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector = this->collector();
        c.lookup(*_resolver, &collector);
        wait();
        EXPECT_EQ(collector.events, std::vector<std::string>{c.expected});
    }
}

TEST_F(Lookups, RecordsThatDoNotReadAreSkipped)
{
    // The length byte claims 5 bytes but only "abc" follows, so the string runs past the record's
    // 4 bytes of data.
    const std::string overrun = Server::record("bad.test", ns_t_txt, 300,
                                               std::string("\x05"
                                                           "abc",
                                                           4));
    // Three bytes of data, where an A record needs four.
    const std::string shortA = Server::record("bad.test", ns_t_a, 300, std::string("\x01\x02\x03", 3));
    _zone.add("bad.test", ns_t_txt, overrun)
        .add("bad.test", ns_t_txt, Server::txt("bad.test", {"good"}))
        .add("bad.test", ns_t_a, shortA)
        .add("bad.test", ns_t_a, Server::a("bad.test", "192.0.2.20"))
        .add("worse.test", ns_t_txt, overrun);
    Collector collector = this->collector(3);
    _resolver->txtrecords("bad.test", rd, &collector);
    _resolver->arecords("bad.test", rd, &collector);
    _resolver->txtrecords("worse.test", rd, &collector);
    wait();
    std::sort(collector.events.begin(), collector.events.end());
    // A record that fails to read is dropped while its good neighbours stay; a name with nothing
    // readable ends with kind 5.
    EXPECT_EQ(collector.events, (std::vector<std::string>{"A bad.test 192.0.2.20", "TXT bad.test [good]",
                                                          "error worse.test 5 No records of this type"}));
}

TEST_F(Lookups, FailuresArriveOnceEachThroughTheirOwnForm)
{
    // empty.test has a TXT record but the question is for A; servfail.test answers with rcode 2
    // and silent.test not at all.
    _zone.add("empty.test", ns_t_txt, Server::txt("empty.test", {"x"})).fail("servfail.test", 2).silence("silent.test");
    Collector collector = this->collector(4);
    _resolver->arecords("missing.test", rd, &collector);
    _resolver->arecords("servfail.test", rd, &collector);
    _resolver->arecords("silent.test", rd, &collector);
    _resolver->arecords("empty.test", rd, &collector);
    wait();
    // let the loop run on: nothing more may come
    collector.expected = 100;
    wait(1.0);
    std::sort(collector.events.begin(), collector.events.end());
    EXPECT_EQ(collector.events,
              (std::vector<std::string>{"error empty.test 5 No records of this type", "rcode missing.test 3",
                                        "rcode servfail.test 2", "timeout silent.test DNS request timeout"}));
}

TEST_F(Lookups, NamesTheEngineCannotEncodeAreReportedFromTheLoop)
{
    struct Plain : Dns::Handler
    {
        struct ev_loop *loop;
        std::vector<std::string> events;
        using Dns::Handler::onError;
        // Plain overrides only the kind form and breaks the loop on it, so wait() returns at the
        // first report.
        void onError(const char *name, Dns::Error kind, const char *message) override
        {
            events.push_back(std::string(name) + " " + std::to_string(kind) + " " + message);
            ev_break(loop, EVBREAK_ONE);
        }
    } plain;
    plain.loop = _events->loop();
    const std::string longLabel = std::string(64, 'x') + ".test";
    std::string longName;
    while (longName.size() < 256) longName += "abcdefghi.";
    const char *refused[] = {longLabel.c_str(), "empty..label.test", longName.c_str()};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        plain.events.clear();
        _resolver->txtrecords(name, rd, &plain);
        EXPECT_TRUE(plain.events.empty()) << "reported before the call returned";
        wait();
        // Each refused name comes back as kind 7, from the loop after the call has returned.
        EXPECT_EQ(plain.events, std::vector<std::string>{std::string(name) + " 7 invalid domain name"});
    }
    // None of the refused names reached the server.
    EXPECT_TRUE(_server->queries().empty());
}

TEST_F(Lookups, WhatAHandlerThrowsIsReportedAndNeverCrossesTheLoop)
{
    _zone.add("host.test", ns_t_a, Server::a("host.test", "192.0.2.30"));
    struct Thrower : Collector
    {
        int round = 0;
        void onResolved(const char *name, Dns::ARecords &&records) override
        {
            Collector::onResolved(name, std::move(records));
            // A Dns::Exception thrown from onResolved is reported through onError with its own
            // kind, 4; any other exception becomes kind 7.
            if (round == 0) throw Dns::Exception(Dns::NotFound);
            throw std::logic_error("not a DNS failure");
        }
        void onError(const char *name, const Dns::Exception &exception) override
        {
            Collector::onError(name, exception);
            // This throw from onError must be swallowed as well, or the loop would stop with it.
            throw std::runtime_error("the error report throws as well");
        }
    } thrower;
    thrower.loop = _events->loop();
    // Two reports per round: the result and the error raised by the throw.
    thrower.expected = 2;
    _resolver->arecords("host.test", rd, &thrower);
    wait();
    thrower.round = 1;
    _resolver->arecords("host.test", rd, &thrower);
    // The awaited count is cumulative, and setting it after the call is enough because the reports
    // come only from the loop.
    thrower.expected = 4;
    wait();
    EXPECT_EQ(thrower.events,
              (std::vector<std::string>{"A host.test 192.0.2.30", "error host.test 4 Hostname does not exist",
                                        "A host.test 192.0.2.30", "error host.test 7 Unknown Error"}));
}

TEST_F(Lookups, ResolverDestroyedFromAReportDropsTheOtherLookups)
{
    _zone.add("host.test", ns_t_a, Server::a("host.test", "192.0.2.40")).silence("silent.test");
    struct Destroyer : Collector
    {
        std::unique_ptr<Dns::Resolver> *resolver;
        void onResolved(const char *name, Dns::ARecords &&records) override
        {
            Collector::onResolved(name, std::move(records));
            // Resets the fixture's own resolver from inside the report, while the two silent
            // lookups are still pending.
            resolver->reset();
        }
    } destroyer;
    destroyer.loop = _events->loop();
    destroyer.resolver = &_resolver;
    Collector other = collector();
    _resolver->mxrecords("silent.test", rd, &other);
    _resolver->txtrecords("silent.test", rd, &other);
    _resolver->arecords("host.test", rd, &destroyer);
    wait();
    EXPECT_EQ(_resolver, nullptr);
    EXPECT_EQ(destroyer.events, std::vector<std::string>{"A host.test 192.0.2.40"});
    // The pending lookups are dropped with the resolver: no timeout or other report reaches their
    // handler.
    EXPECT_TRUE(other.events.empty());
}

TEST_F(Lookups, SynchronousListsThrowWhatTheJobsReport)
{
    _zone.add("text.test", ns_t_txt, Server::txt("text.test", {"one", "two"})).silence("silent.test");
    Dns::Context context;
    Dns::TxtRecords records(context, "text.test");
    ASSERT_EQ(records.size(), 1u);
    // The two strings of the one record are joined into "onetwo"; the TTL is the zone's 300, and
    // the reply is not authenticated.
    EXPECT_STREQ(records[0].text(), "onetwo");
    EXPECT_EQ(records[0].ttl(), 300u);
    EXPECT_FALSE(records.authenticated());
    try {
        Dns::MxRecords missing(context, "missing.test");
        FAIL() << "no exception";
    } catch (const Dns::RcodeException &exception) {
        EXPECT_TRUE(exception.nxdomain());
    }
    try {
        Dns::MxRecords none(context, "text.test");
        FAIL() << "no exception";
    } catch (const Dns::Exception &exception) {
        // An existing name without MX records throws the plain Exception with kind NoRecords
        // rather than an RcodeException.
        EXPECT_EQ(exception.type(), Dns::NoRecords);
    }
    EXPECT_THROW(Dns::ARecords(context, "silent.test"), Dns::TimeoutException);
}

TEST_F(Lookups, TlsaRecordsKeepAnswerOrderAndSkipShortData)
{
    // A TLSA record needs three bytes for usage, selector and matching type; the raw two-byte
    // record is skipped, while a full header with empty data is kept as "001:0".
    _zone.add("_25._tcp.mail.test", 52, Server::tlsa("_25._tcp.mail.test", 3, 1, 1, std::string(32, 'a')))
        .add("_25._tcp.mail.test", 52, Server::tlsa("_25._tcp.mail.test", 0, 0, 1, ""))
        .add("_25._tcp.mail.test", 52, Server::record("_25._tcp.mail.test", 52, 300, std::string("\x02\x01", 2)))
        .add("_25._tcp.mail.test", 52, Server::tlsa("_25._tcp.mail.test", 2, 0, 2, std::string(64, '\0')))
        .add("_443._tcp.short.test", 52, Server::record("_443._tcp.short.test", 52, 300, "ab"))
        .authenticate(true);
    Collector collector = this->collector(2);
    _resolver->tlsarecords("mail.test", 25, "tcp", rd, &collector);
    _resolver->tlsarecords("short.test", 443, "tcp", rd, &collector);
    wait();
    std::sort(collector.events.begin(), collector.events.end());
    // Each record is written as usage, selector and matching type, then the data length, in answer
    // order; AD marks the authenticated reply, and short.test's only record is too short, so kind
    // 5.
    EXPECT_EQ(collector.events, (std::vector<std::string>{"TLSA mail.test 25 tcp 311:32 001:0 202:64 AD",
                                                          "error short.test 443 tcp 5 No records of this type"}));
    // The question name is built from port and protocol as _port._protocol.name, asked with type
    // 52.
    EXPECT_EQ(sorted(asked()), (std::vector<std::string>{"_25._tcp.mail.test 52", "_443._tcp.short.test 52"}));
}
