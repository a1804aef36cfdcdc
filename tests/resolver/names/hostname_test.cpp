#include "resolver/names/hostname.h"

#include <gtest/gtest.h>

#include "resolver/jobs/exception.h"

using Zorvane::Dns::Hostname;
using Zorvane::Dns::IdnException;

TEST(Hostname, NonAsciiNameGetsItsAceFormInASecondAllocation)
{
    Hostname name("bücher.example", false);
    EXPECT_STREQ(name.unicode(), "bücher.example");
    EXPECT_STREQ(name.ascii(), "xn--bcher-kva.example");
    EXPECT_FALSE(name.shared());
    Hostname copy(name);
    EXPECT_STREQ(copy.ascii(), "xn--bcher-kva.example");
    EXPECT_FALSE(copy.shared());
}

TEST(Hostname, AceInputGivesItsUnicodeForm)
{
    Hostname name("xn--bcher-kva.example", false);
    EXPECT_STREQ(name.unicode(), "bücher.example");
    EXPECT_STREQ(name.ascii(), "xn--bcher-kva.example");
}

TEST(Hostname, AsciiNameIsOneAllocationAndSoIsItsCopy)
{
    Hostname name("example.com", false);
    EXPECT_STREQ(name.ascii(), "example.com");
    EXPECT_TRUE(name.shared());
    Hostname copy(name), assigned("other.org", false);
    assigned = name;
    EXPECT_TRUE(copy.shared());
    EXPECT_TRUE(assigned.shared());
    EXPECT_STREQ(assigned.unicode(), "example.com");
    Hostname moved(std::move(copy));
    EXPECT_STREQ(moved.ascii(), "example.com");
    EXPECT_EQ(copy.ascii(), nullptr);
}

TEST(Hostname, NullNameIsEmptyUnlessStrict)
{
    Hostname empty(nullptr, false);
    EXPECT_EQ(empty.unicode(), nullptr);
    EXPECT_EQ(empty.ascii(), nullptr);
    EXPECT_THROW(Hostname(nullptr, true), IdnException);
    Hostname copy(empty);
    EXPECT_EQ(copy.ascii(), nullptr);
}

TEST(Hostname, StrictAppliesStd3Rules)
{
    EXPECT_NO_THROW(Hostname("_dmarc.example.com", false));
    try {
        Hostname("_dmarc.example.com", true);
        FAIL() << "no exception";
    } catch (const IdnException &error) {
        EXPECT_EQ(error.type(), 7);
        EXPECT_FALSE(error.temporary());
        EXPECT_STRNE(error.what(), "");
    }
}

TEST(Hostname, ContainsItselfAndNamesBelowOnly)
{
    struct Case
    {
        const char *domain, *other;
        bool contained;
    };
    const Case cases[] = {
        {"example.com", "shop.example.com", true},  {"example.com", "example.com", true},
        {"example.com", "SHOP.EXAMPLE.COM", true},  {"example.com", "badexample.com", false},
        {"shop.example.com", "example.com", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + c.other);
        EXPECT_EQ(Hostname(c.domain, false).contains(Hostname(c.other, false)), c.contained);
    }
    EXPECT_FALSE(Hostname(nullptr, false).contains(Hostname("example.com", false)));
}

TEST(Hostname, OrdersCaseInsensitivelyByAsciiForm)
{
    EXPECT_TRUE(Hostname("a.example", false) < Hostname("B.example", false));
    EXPECT_FALSE(Hostname("A.example", false) < Hostname("a.example", false));
}

TEST(Hostname, ReverseLookupOfUnspecifiedAddressIsRefused)
{
    EXPECT_THROW(Hostname(Zorvane::Dns::IpAddress("0.0.0.0")), Zorvane::Dns::Exception);
    EXPECT_THROW(Hostname(Zorvane::Dns::IpAddress("::")), Zorvane::Dns::Exception);
    Hostname loopback(Zorvane::Dns::IpAddress("127.0.0.1"));
    EXPECT_NE(loopback.unicode(), nullptr);
}
