#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "resolver/spf/terms.h"

using namespace Zorvane::Dns::Spf2::Record;

namespace {

/** the parse error text, or "" when the record parses */
std::string error(const std::string &record)
{
    try {
        Terms terms(record.data(), record.size());
        return "";
    } catch (const std::runtime_error &exception) {
        return exception.what();
    }
}

struct Case
{
    const char *record;
    const char *error;
};

}

TEST(SpfRecordSyntax, RecordsParseOrGiveTheExactError)
{
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"a mx ptr -all", ""},
        {"A:X.Y.Z MX:x.y.z ALL", ""},
        {"a/24 mx/24 a//64 mx/24//64 a:x.y/24//64", ""},
        {"+a -a ~a ?a", ""},
        {"ip4:192.0.2.0/24 ip4:192.0.2.1 ip6:2001:db8::/32 ip6:::ffff:192.0.2.1", ""},
        {"exists:%{i}._spf.%{d} include:_spf.example.com", ""},
        {"a:%{d}.x.y ptr:%{d2} mx:%{ir}.%{v}._spf.%{d2}", ""},
        {"redirect=_spf.example.com exp=explain.%{d}", ""},
        {"foo=bar foo=baz x-y.z_1=%{c}", ""},
        {"include:x.y.", ""},
        {"a:x.y-z a:x.1-2 a:x.y%%", ""},
        {"redirect=a.b redirect=c.d", "more than one redirect"},
        {"exp=a.b exp=c.d", "more than one exp"},
        {"%{D}", "missing '=' for unknown modifier"},
        {"a:%{D0}.x.y", "macro digit 0 is not allowed"},
        {"a:%{k}.x.y", "unrecognized macro"},
        {"a:%{c}.x.y", "unrecognized macro"},
        {"a:%{}.x.y", "macro letter missing"},
        {"a:%{d.x.y", "macro closing bracket missing"},
        {"a:%{d2x}.x.y", "invalid macro expand"},
        {"a:%x.y.z", "invalid opening bracket for macro"},
        {"+a/24x", "trailing bytes in mechanism a"},
        {"+redirect=x.y", "modifiers with a qualifier are not allowed"},
        {"-foo=bar", "modifiers with a qualifier are not allowed"},
        {"a:x.y.z/33", "illegal ipv4-cidr-length"},
        {"a:x.y.z//129", "illegal ipv6-cidr-length"},
        // only digits after the last '/' make a length: "/24" stays in the domain, which then has no end
        {"a:x.y.z/24/64", "no end-marker for domain"},
        {"a:x.y.z/024", "trailing bytes in mechanism a"},
        {"mx:x.y.z//", "no end-marker for domain"},
        // a domain may hold any visible character but '%' outside its macros
        {"a:in:relay/x.example.org mx:in:relay/x.example.org/24//64 include:a:b/c.example.org", ""},
        {"a:x.y.z:1", "no end-marker for domain"},
        {"a:x.y.z/%{d}", ""},
        {"a:x.y.z/2x", "no end-marker for domain"},
        {"a:", "value missing for mechanism a"},
        {"ip4:192.0.2.0/24", ""},
        {"ip4:192.0.2.0/024", "trailing characters behind ip4/ip6 mechanism"},
        {"ip4:2001:db8::1", "syntax error in ip address"},
        {"ip6:192.0.2.1", "syntax error in ip address"},
        {"ip6:2001:db8::/129", "illegal ipv6-cidr-length"},
        {"ip4", "mechanism ip4 with no value"},
        {"ip4:192.0.2.0/", "invalid ipv4-cidr-length"},
        {"include:x", "no end-marker for domain"},
        {"a:192.0.2.1", "no end-marker for domain"},
        {"a:x.-y", "no end-marker for domain"},
        {"include", "value missing for mechanism include"},
        {"exists", "value missing for mechanism exists"},
        {"all:x", "mechanism all cannot have parameters"},
        {"ALL", ""},
        {"redirect", "value missing for modifier redirect"},
        {"redirect=", "value missing for modifier redirect"},
        {"exp=", "value missing for modifier exp"},
        {"=x", "missing '=' for unknown modifier"},
        {"1x=y", "unknown-modifier does not start with alpha"},
        {"x:y=z", "syntax error in modifier name"},
        {"x=\x80", "non-printable character in macro"},
        {"include:x.\x80.y", "non-printable character in macro"},
        {"a\tmx", "control character in record"},
        {"a\r\n-all", "control character in record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(error(c.record), c.error);
    }
}

TEST(SpfRecordSyntax, MechanismsKeepOrderAndModifiersStandApart)
{
    std::string record = "exp=x.y a redirect=r.y -all";
    Terms terms(record.data(), record.size());
    ASSERT_EQ(terms.mechanisms().size(), 2u);
    EXPECT_EQ(terms.mechanisms()[0].kind(), A);
    EXPECT_EQ(terms.mechanisms()[1].kind(), All);
    EXPECT_EQ(terms.mechanisms()[1].qualifier(), '-');
    ASSERT_TRUE(terms.redirect());
    ASSERT_TRUE(terms.exp());
}

TEST(SpfRecordSyntax, PrefixLengthsApplyPerFamily)
{
    std::string record = "a/24//64 ip6:::ffff:192.0.2.0/120 ip4:192.0.2.0/24";
    Terms terms(record.data(), record.size());
    const Term &a = terms.mechanisms()[0];
    EXPECT_TRUE(a.matches(DNS::Ip("192.0.2.3"), DNS::Ip("192.0.2.200")));
    EXPECT_FALSE(a.matches(DNS::Ip("192.0.2.3"), DNS::Ip("192.0.3.3")));
    EXPECT_TRUE(a.matches(DNS::Ip("2001:db8::1"), DNS::Ip("2001:db8::ffff:1")));
    EXPECT_FALSE(a.matches(DNS::Ip("2001:db8::1"), DNS::Ip("2001:db8:0:1::1")));
    EXPECT_FALSE(a.matches(DNS::Ip("2001:db8::1"), DNS::Ip("192.0.2.3")));
    // the mapped network stays IPv6 and the mapped client is IPv4: they never meet
    EXPECT_FALSE(terms.mechanisms()[1].contains(DNS::Ip("::ffff:192.0.2.1")));
    EXPECT_TRUE(terms.mechanisms()[2].contains(DNS::Ip("::ffff:192.0.2.1")));
    EXPECT_FALSE(terms.mechanisms()[2].contains(DNS::Ip("2001:db8::1")));
}

TEST(SpfRecordSyntax, TargetDomainsHoldColonsAndSlashesAndLengthsStandOnlyLast)
{
    struct Target
    {
        const char *term;
        const char *domain;
        // addresses just inside and just outside the lengths, around 192.0.2.3 and 2001:db8::1
        const char *inside4;
        const char *outside4;
        const char *inside6;
        const char *outside6;
    };
    const Target targets[] = {
        {"a:in:relay/x.example.org", "in:relay/x.example.org", "192.0.2.3", "192.0.2.2", "2001:db8::1", "2001:db8::2"},
        {"a:in:relay/x.example.org/24", "in:relay/x.example.org", "192.0.2.200", "192.0.3.3", "2001:db8::1",
         "2001:db8::2"},
        {"mx:a/b/c.example.org//64", "a/b/c.example.org", "192.0.2.3", "192.0.2.2", "2001:db8::ffff:1",
         "2001:db8:0:1::1"},
        {"a:a/1.example.org/24//64", "a/1.example.org", "192.0.2.200", "192.0.3.3", "2001:db8::ffff:1",
         "2001:db8:0:1::1"},
        {"a:%{d/}.example.org/16", "%{d/}.example.org", "192.0.200.1", "192.1.2.3", "2001:db8::1", "2001:db8::2"},
        {"exists:a:b/24.example.org", "a:b/24.example.org", nullptr, nullptr, nullptr, nullptr},
    };
    const DNS::Ip client4("192.0.2.3"), client6("2001:db8::1");
    for (const Target &target : targets) {
        SCOPED_TRACE(target.term);
        Term term(target.term);
        ASSERT_TRUE(term.domain());
        EXPECT_EQ(term.domain()->string().text(), target.domain);
        if (!target.inside4) continue;
        EXPECT_TRUE(term.matches(client4, DNS::Ip(target.inside4)));
        EXPECT_FALSE(term.matches(client4, DNS::Ip(target.outside4)));
        EXPECT_TRUE(term.matches(client6, DNS::Ip(target.inside6)));
        EXPECT_FALSE(term.matches(client6, DNS::Ip(target.outside6)));
    }
}
