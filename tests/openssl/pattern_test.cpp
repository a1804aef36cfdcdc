#include "openssl/pattern.h"

#include <gtest/gtest.h>

using Zorvane::Dns::Hostname;
using Zorvane::OpenSSL::Pattern;

TEST(Pattern, MatchTable)
{
    struct Case
    {
        const char *pattern, *host;
        bool match;
    };
    const Case cases[] = {
        {"*.example.com", "mail.example.com", true},
        {"*.example.com", "MAIL.Example.COM", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"m*.example.com", "mail.example.com", true},
        {"m*.example.com", "mx.example.com", true},
        {"m*.example.com", "m.example.com", false},
        {"a*b.example.com", "axxb.example.com", true},
        {"a*b.example.com", "ab.example.com", false},
        {"a*b.example.com", "axxc.example.com", false},
        {"*b.example.com", "ab.example.com", true},
        {"*b.example.com", "b.example.com", false},
        {"example.com", "EXAMPLE.com", true},
        {"example.com", "www.example.com", false},
        {"localhost", "localhost", true},
        {"com", "com", true},
        {"bücher.example.com", "bücher.example.com", true},
        {"*.example.com", "", false},
        // a wildcard in front of a public suffix covers whole organizations: nothing
        {"*.com", "example.com", false},
        {"*.co.uk", "example.co.uk", false},
        {"e*.com", "example.com", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.host);
        EXPECT_EQ(Pattern(c.pattern).match(Hostname(c.host, false)), c.match);
    }
}

TEST(Pattern, RefusedPatterns)
{
    struct Case
    {
        const char *pattern, *error;
    };
    const Case cases[] = {
        {"www.*.example.com", "invalid pattern"}, {"*.*.example.com", "invalid pattern"},
        {"a*b*.example.com", "invalid pattern"},  {"*", "No organization found"},
        {"co.uk", "No organization found"},       {"*.localhost", "No organization found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        try {
            Pattern pattern(c.pattern);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception &error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    EXPECT_THROW(Pattern("www.*.example.com"), std::invalid_argument);
}

TEST(Pattern, Parts)
{
    Pattern wildcard("m*x.example.com"), exact("example.com");
    EXPECT_TRUE(wildcard.wildcard());
    EXPECT_EQ(wildcard.label(), "m*x");
    EXPECT_EQ(wildcard.position(), 1u);
    EXPECT_EQ(wildcard.remainder(), "example.com");
    EXPECT_FALSE(exact.wildcard());
    EXPECT_EQ(exact.remainder(), "example.com");
}
