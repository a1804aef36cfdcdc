/*
 * Runs full SPF checks against the test zone of the SpfZone rig. Each test writes records into the
 * zone with spf, txt, a, aaaa, mx and ptr, and may make names fail or stay silent. check builds a
 * Context that asks only the rig's nameserver, runs SpfStatus for one address, HELO name and
 * sender, and returns its result text. expect runs a table of cases and checks each result against
 * the shared constants from Spf2, both by text and by pointer. asked lists the names the zone was
 * queried for, by type.
 */
#include <algorithm>
#include <chrono>

#include "resolver/jobs/context.h"
#include "resolver/spf/result.h"
#include "resolver/spf/spf_status.h"
#include "support/rigs/spf_zone.h"

using Testing::SpfZone;

namespace {

struct Case
{
    const char *ip;
    const char *sender;
    const char *result;
};

class SpfCheck : public SpfZone
{
protected:
    // Each call makes its own Context and SpfStatus. seconds bounds the whole check, and the
    // silence tests pass 3.0 so a name that never answers ends in a bounded time.
    const char *check(const char *ip, const char *sender, const char *helo = "helo.test", double seconds = 20.0)
    {
        Zorvane::Dns::Context dns({DNS::Ip(nameserver)});
        Zorvane::Dns::SpfStatus status(dns, "receiver.test", Zorvane::Dns::IpAddress(ip), helo, sender, seconds);
        return status.result();
    }

    void expect(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.sender) + " from " + c.ip);
            const char *result = check(c.ip, c.sender);
            EXPECT_STREQ(result, c.result);
            // results are compared by identity, so the text must be one of the shared ones
            EXPECT_EQ(result, c.result);
        }
    }
};

using namespace Zorvane::Dns::Spf2;

}

TEST_F(SpfCheck, AddressMechanismsWithPrefixLengths)
{
    spf("ip4.test", "v=spf1 ip4:192.0.2.0/24 ip4:198.51.100.7 -all");
    spf("ip6.test", "v=spf1 ip6:2001:db8::/32 ~all");
    spf("a.test", "v=spf1 a -all");
    a("a.test", "192.0.2.10");
    aaaa("a.test", "2001:db8::10");
    // "/24//64" gives one prefix for IPv4 and one for IPv6. So 2001:db8::ffff shares the /64 of
    // 2001:db8::10 and passes, while 2001:db8:1::1 falls outside it and gets ?all's neutral.
    spf("acidr.test", "v=spf1 a:host.acidr.test/24//64 ?all");
    a("host.acidr.test", "192.0.2.10");
    aaaa("host.acidr.test", "2001:db8::10");
    spf("abare.test", "v=spf1 a/24 -all");
    a("abare.test", "192.0.2.10");
    expect({
        {"192.0.2.77", "user@ip4.test", pass},
        {"198.51.100.7", "user@ip4.test", pass},
        {"198.51.100.8", "user@ip4.test", fail},
        {"2001:db8::1", "user@ip4.test", fail},
        {"::ffff:192.0.2.77", "user@ip4.test", pass},
        {"2001:db8:1::1", "user@ip6.test", pass},
        {"2001:db9::1", "user@ip6.test", softfail},
        {"192.0.2.1", "user@ip6.test", softfail},
        {"192.0.2.10", "user@a.test", pass},
        {"192.0.2.11", "user@a.test", fail},
        {"2001:db8::10", "user@a.test", pass},
        {"192.0.2.99", "user@acidr.test", pass},
        {"192.0.3.1", "user@acidr.test", neutral},
        {"2001:db8::ffff", "user@acidr.test", pass},
        {"2001:db8:1::1", "user@acidr.test", neutral},
        {"192.0.2.200", "user@abare.test", pass},
        {"192.0.3.200", "user@abare.test", fail},
    });
}

TEST_F(SpfCheck, MxPtrAndExists)
{
    spf("mx.test", "v=spf1 mx -all");
    mx("mx.test", 10, "mail1.mx.test");
    mx("mx.test", 20, "mail2.mx.test");
    a("mail2.mx.test", "192.0.2.20");
    aaaa("mail1.mx.test", "2001:db8::20");
    spf("mxcidr.test", "v=spf1 mx:mx.test/24 -all");
    spf("nullmx.test", "v=spf1 mx ip4:192.0.2.30 -all");
    // A null MX, whose exchange is ".", matches nothing, and the ip4 term after it still decides.
    mx("nullmx.test", 0, ".");
    spf("ptr.test", "v=spf1 ptr -all");
    spf("ptrsub.test", "v=spf1 ptr:sub.ptr.test -all");
    ptr("3.2.0.192.in-addr.arpa", "host.ptr.test");
    ptr("3.2.0.192.in-addr.arpa", "forged.ptr.test");
    a("host.ptr.test", "192.0.2.3");
    a("forged.ptr.test", "192.0.2.99");
    ptr("4.2.0.192.in-addr.arpa", "forged.ptr.test");
    spf("exists.test", "v=spf1 exists:%{ir}.ok.exists.test -all");
    a("5.2.0.192.ok.exists.test", "127.0.0.2");
    // a name with any octets, made of the sender's local part
    spf("octets.test", "v=spf1 exists:%{l}.octets.test -all");
    a("foo:bar/baz.octets.test", "127.0.0.2");
    expect({
        {"192.0.2.20", "user@mx.test", pass},
        {"192.0.2.21", "user@mx.test", fail},
        {"2001:db8::20", "user@mx.test", pass},
        {"192.0.2.21", "user@mxcidr.test", pass},
        {"192.0.3.21", "user@mxcidr.test", fail},
        {"192.0.2.30", "user@nullmx.test", pass},
        {"192.0.2.31", "user@nullmx.test", fail},
        {"192.0.2.3", "user@ptr.test", pass},
        {"192.0.2.4", "user@ptr.test", fail},
        {"192.0.2.3", "user@ptrsub.test", fail},
        {"192.0.2.5", "user@exists.test", pass},
        {"192.0.2.6", "user@exists.test", fail},
        {"192.0.2.6", "foo:bar/baz@octets.test", pass},
        {"192.0.2.6", "other@octets.test", fail},
    });
    // The null MX's "." must never be asked for an address.
    for (const std::string &name : asked(ns_t_a)) EXPECT_NE(name, ".");
}

TEST_F(SpfCheck, IncludeRedirectAllAndRecordSelection)
{
    spf("include.test", "v=spf1 include:inc1.test include:inc2.test -all");
    spf("inc1.test", "v=spf1 ip4:192.0.2.1 -all");
    spf("inc2.test", "v=spf1 ip4:192.0.2.2 ?all");
    spf("redirect.test", "v=spf1 redirect=target.test ip4:192.0.2.8");
    spf("target.test", "v=spf1 ip4:192.0.2.9 -all");
    spf("plus.test", "v=spf1 +all");
    spf("minus.test", "v=spf1 -all");
    spf("tilde.test", "v=spf1 ~all");
    spf("question.test", "v=spf1 ?all");
    spf("empty.test", "v=spf1");
    // The version tag is read without regard to case.
    spf("upper.test", "V=SPF1 -all");
    // The two strings of one TXT record are joined with nothing between them, and the second
    // brings its own space.
    txt("split.test", {"v=spf1 ip4:192.0.2.1", " -all"});
    txt("other.test", {"hello"});
    // "v=spf10" is not an SPF record, and neither is "hello", so other.test gives none.
    spf("other.test", "v=spf10 -all");
    spf("two.test", "v=spf1 -all");
    spf("two.test", "v=spf1 +all");
    // The other TXT record is ignored and only the one SPF record counts, whereas two SPF records
    // at two.test give permerror.
    txt("twotexts.test", {"google-site-verification=x"});
    spf("twotexts.test", "v=spf1 -all");
    spf("syntax.test", "v=spf1 a:192.0.2.1 -all");
    spf("noinclude.test", "v=spf1 include:missing.test +all");
    spf("noredirect.test", "v=spf1 redirect=missing.test");
    spf("brokeninclude.test", "v=spf1 include:syntax.test +all");
    // The zone answers servfail.test with the failure code 2. Through a:, include: or the sender's
    // own domain, the check ends in temperror.
    _zone.fail("servfail.test", 2);
    spf("aservfail.test", "v=spf1 a:servfail.test -all");
    spf("iservfail.test", "v=spf1 include:servfail.test -all");
    expect({
        {"192.0.2.1", "user@include.test", pass},
        {"192.0.2.2", "user@include.test", pass},
        {"192.0.2.3", "user@include.test", fail},
        {"192.0.2.9", "user@redirect.test", pass},
        {"192.0.2.8", "user@redirect.test", pass},
        {"192.0.2.7", "user@redirect.test", fail},
        {"192.0.2.1", "user@plus.test", pass},
        {"192.0.2.1", "user@minus.test", fail},
        {"192.0.2.1", "user@tilde.test", softfail},
        {"192.0.2.1", "user@question.test", neutral},
        {"192.0.2.1", "user@empty.test", neutral},
        {"192.0.2.1", "user@upper.test", fail},
        {"192.0.2.1", "user@split.test", pass},
        {"192.0.2.2", "user@split.test", fail},
        {"192.0.2.1", "user@other.test", none},
        {"192.0.2.1", "user@missing.test", none},
        {"192.0.2.1", "user@two.test", permerror},
        {"192.0.2.1", "user@twotexts.test", fail},
        {"192.0.2.1", "user@syntax.test", permerror},
        {"192.0.2.1", "user@noinclude.test", permerror},
        {"192.0.2.1", "user@noredirect.test", permerror},
        {"192.0.2.1", "user@brokeninclude.test", permerror},
        {"192.0.2.1", "user@servfail.test", temperror},
        {"192.0.2.1", "user@aservfail.test", temperror},
        {"192.0.2.1", "user@iservfail.test", temperror},
        {"192.0.2.1", "user@localhost", none},
        {"192.0.2.1", "user@bad..test", none},
    });
}

// An empty sender is checked as postmaster at the HELO name, so helo.test's record decides. A null
// sender reads as empty, and with a null HELO as well there is no domain to check, which gives
// none.
TEST_F(SpfCheck, NullSenderAndEmptyHeloAreReadAsEmpty)
{
    spf("helo.test", "v=spf1 ip4:192.0.2.1 -all");
    EXPECT_EQ(check("192.0.2.1", "", "helo.test"), pass);
    EXPECT_EQ(check("192.0.2.2", nullptr, "helo.test"), fail);
    EXPECT_EQ(check("192.0.2.1", "", nullptr), none);
}

TEST_F(SpfCheck, IncludeAndRedirectLoopsEndInPermerror)
{
    spf("loop.test", "v=spf1 include:loop.test -all");
    spf("ping.test", "v=spf1 redirect=pong.test");
    spf("pong.test", "v=spf1 redirect=ping.test");
    expect({
        {"192.0.2.1", "user@loop.test", permerror},
        {"192.0.2.1", "user@ping.test", permerror},
    });
}

TEST_F(SpfCheck, TheEleventhQueryingTermGivesPermerror)
{
    // Both records share ten includes, each of which ends in -all without matching, so evaluation
    // goes on past them. ten's ip4 term needs no query and passes, while eleven's a: term is the
    // eleventh query and gives permerror.
    std::string ten = "v=spf1", eleven = "v=spf1";
    for (int index = 0; index < 10; ++index) {
        std::string name = "i" + std::to_string(index) + ".test";
        spf(name, "v=spf1 -all");
        ten += " include:" + name;
        eleven += " include:" + name;
    }
    spf("ten.test", ten + " ip4:192.0.2.1");
    spf("eleven.test", eleven + " a:i0.test ip4:192.0.2.1");
    // the p macro asks the DNS and counts as well
    spf("macro.test", ten + " exists:%{p}.macro.test ip4:192.0.2.1");
    expect({
        {"192.0.2.1", "user@ten.test", pass},
        {"192.0.2.1", "user@eleven.test", permerror},
        {"192.0.2.1", "user@macro.test", permerror},
    });
}

// Both domains hold more than ten exchanges, and both give permerror. The check against A and AAAA
// questions shows the count is judged from the MX answer before any exchange is asked for its
// address.
TEST_F(SpfCheck, FiftyMxNamesGivePermerrorWithoutAnyAddressQuery)
{
    spf("many.test", "v=spf1 mx -all");
    for (int index = 0; index < 50; ++index) {
        std::string name = "mx" + std::to_string(index) + ".many.test";
        mx("many.test", 10, name);
        a(name, "192.0.2.1");
    }
    spf("eleven.test", "v=spf1 mx -all");
    for (int index = 0; index < 11; ++index) mx("eleven.test", 10, "mx" + std::to_string(index) + ".many.test");
    expect({
        {"192.0.2.1", "user@many.test", permerror},
        {"192.0.2.1", "user@eleven.test", permerror},
    });
    EXPECT_TRUE(asked(ns_t_a).empty());
    EXPECT_TRUE(asked(ns_t_aaaa).empty());
}

TEST_F(SpfCheck, ThirdVoidLookupGivesPermerror)
{
    // two.test has two void lookups and still reaches its ip4 term, while three.test's exists is
    // the third and gives permerror.
    spf("two.test", "v=spf1 a:nx1.test mx:nx2.test ip4:192.0.2.1 -all");
    spf("three.test", "v=spf1 a:nx1.test mx:nx2.test exists:nx3.test ip4:192.0.2.1 -all");
    // a name that exists with no record of the type asked is void as well
    a("empty.test", "192.0.2.200");
    spf("emptied.test", "v=spf1 mx:empty.test mx:empty.test mx:empty.test ip4:192.0.2.1 -all");
    expect({
        {"192.0.2.1", "user@two.test", pass},
        {"192.0.2.1", "user@three.test", permerror},
        {"192.0.2.1", "user@emptied.test", permerror},
    });
}

TEST_F(SpfCheck, SilentNameGivesTemperrorWithinTheBound)
{
    // The zone never answers silent.test, so the sender's own record and an a: term both end in
    // temperror within the 3 second bound.
    _zone.silence("silent.test");
    spf("asilent.test", "v=spf1 a:silent.test +all");
    EXPECT_EQ(check("192.0.2.1", "user@silent.test", "helo.test", 3.0), temperror);
    EXPECT_EQ(check("192.0.2.1", "user@asilent.test", "helo.test", 3.0), temperror);
}

TEST_F(SpfCheck, ExchangesAreAskedTogetherAndJudgedInPreferenceOrder)
{
    _zone.silence("silent.mx.test");
    _zone.fail("servfail.mx.test", 2);
    a("good.mx.test", "192.0.2.25");
    // the first exchange matches while the second never answers
    spf("first.test", "v=spf1 mx -all");
    mx("first.test", 10, "good.mx.test");
    mx("first.test", 20, "silent.mx.test");
    // a failure before the match counts first, as if they were asked one after the other
    spf("failed.test", "v=spf1 mx -all");
    // The first exchange fails with code 2 before the second would match, and the result is
    // temperror rather than pass.
    mx("failed.test", 10, "servfail.mx.test");
    mx("failed.test", 20, "good.mx.test");
    // an exchange without address is passed over
    spf("void.test", "v=spf1 mx -all");
    mx("void.test", 10, "missing.mx.test");
    mx("void.test", 20, "good.mx.test");
    for (const Case &c : std::vector<Case>{{"192.0.2.25", "user@first.test", pass},
                                           {"192.0.2.25", "user@failed.test", temperror},
                                           {"192.0.2.25", "user@void.test", pass},
                                           {"192.0.2.26", "user@void.test", fail}}) {
        SCOPED_TRACE(c.sender);
        // the bound is short of the silent exchange's time-out: a match must not wait for it
        EXPECT_EQ(check(c.ip, c.sender, "helo.test", 3.0), c.result);
    }
    // The silent exchange was still asked for its address, which shows the exchanges are queried
    // together, not only until one matches.
    std::vector<std::string> addresses = asked(ns_t_a);
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "silent.mx.test"), addresses.end());
}

TEST_F(SpfCheck, TargetDomainsWithColonsAndSlashesAreAskedAsWritten)
{
    spf("colon.test", "v=spf1 a:in:relay/x.colon.test -all");
    // The final "/24" is read as the prefix length, and everything before it, colons and slashes
    // included, as the name.
    spf("length.test", "v=spf1 a:in:relay/x.colon.test/24 -all");
    a("in:relay/x.colon.test", "192.0.2.40");
    expect({
        {"192.0.2.40", "user@colon.test", pass},
        {"192.0.2.41", "user@colon.test", fail},
        {"192.0.2.41", "user@length.test", pass},
        {"192.0.3.40", "user@length.test", fail},
    });
    // Every A question is the name exactly as written, with no part split off at a colon or slash.
    for (const std::string &name : asked(ns_t_a)) EXPECT_EQ(name, "in:relay/x.colon.test");
}

TEST_F(SpfCheck, SixtyKilobyteRecordEndsWithinItsBound)
{
    // 12,000 macros of 200 characters: a name of 2.4 MB before the cut to 253 characters
    std::string local = "a";
    while (local.size() < 199) local += ".a";
    std::string record = "v=spf1 a:";
    for (int index = 0; index < 12000; ++index) record += "%{l}.";
    record += "big.test ip4:192.0.2.1 -all";
    std::vector<std::string> strings;
    // A TXT character-string holds at most 255 octets, so the record is stored as consecutive
    // 255-character strings.
    for (size_t start = 0; start < record.size(); start += 255) strings.push_back(record.substr(start, 255));
    txt("big.test", strings);
    auto start = std::chrono::steady_clock::now();
    // The cut name is asked for, finds no address, and the ip4 term then passes within the 2
    // second bound.
    EXPECT_EQ(check("192.0.2.1", (local + "@big.test").c_str(), "helo.test", 2.0), pass);
    // generous: the check itself takes milliseconds
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(SpfCheck, SixtyKilobyteRecordOfAddressTermsRunsInBoundedStack)
{
    // thousands of terms that need no lookup: each is matched in the loop
    // over the terms, so the stack stays as deep as for one
    const std::string last = addressTerms("terms.test", 60000, " -all");
    expect({
        {last.c_str(), "user@terms.test", pass},
        {"10.0.0.1", "user@terms.test", pass},
        {"192.0.2.1", "user@terms.test", fail},
    });
}
