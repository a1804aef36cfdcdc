/*
 * Tests IpRange as read from a text and an explicit length. It covers prefix containment across
 * IPv4, IPv6 and v4-mapped addresses, and the default prefix length. It also checks the exact
 * error texts for malformed lengths and addresses, and that no byte past the given length is read.
 */
#include "resolver/ranges/ip_range.h"

#include <cstring>

#include <gtest/gtest.h>

#include "support/fixtures/thrown.h"

using Zorvane::Dns::IpRange;

namespace {

// The constructor takes a length, so this helper passes the whole text.
IpRange range(const char *text) { return IpRange(text, strlen(text)); }

}

TEST(IpRange, ContainsAsItsPrefixSays)
{
    struct Case
    {
        const char *range, *address;
        bool contained;
    };
    // With /7, 10 (00001010) and 11 (00001011) share the top seven bits, but 12 (00001100) does
    // not. With /33, the 33rd bit is the top bit of the third group: 0 in 7fff and 1 in 8000. An
    // IPv4 range contains a v4-mapped address, but an IPv6 range does not contain a plain IPv4
    // one.
    const Case cases[] = {
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.2", false},
        {"10.0.0.0/32", "10.0.0.0", true},
        {"10.0.0.0/32", "10.0.0.1", false},
        {"::/128", "::", true},
        {"::/128", "::1", false},
        {"10.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.0/7", "11.255.255.255", true},
        {"10.0.0.0/7", "12.0.0.0", false},
        {"2001:db8::/32", "2001:db8:1::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"2001:db8::/32", "10.0.0.1", false},
        {"10.0.0.0/8", "::ffff:10.1.2.3", true},
        {"2001:db8::/33", "2001:db8:7fff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::/0", "::1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + c.address);
        EXPECT_EQ(range(c.range).contains(DNS::Ip(c.address)), c.contained);
    }
}

TEST(IpRange, LengthDefaultsToTheFamily)
{
    // Without a slash the length is the full family width, 32 or 128, and a leading zero as in
    // "032" still reads as 32.
    EXPECT_EQ(range("10.0.0.1").mask().length(), 32);
    EXPECT_EQ(range("2001:db8::1").mask().length(), 128);
    EXPECT_EQ(range("10.0.0.0/32").mask().length(), 32);
    EXPECT_EQ(range("10.0.0.0/032").mask().length(), 32);
    EXPECT_EQ(range("::/128").mask().length(), 128);
    IpRange fallback;
    EXPECT_EQ(fallback.ip(), DNS::Ip("0.0.0.0"));
    EXPECT_EQ(fallback.mask().length(), 32);
}

TEST(IpRange, MalformedLengthIsRefusedNeverReadAsZeroOrCut)
{
    // Signs, spaces, trailing characters, lengths beyond the family and digits too many for any
    // integer are all refused. A v4-mapped address is held to 32.
    for (const char *text :
         {"10.0.0.0/-1", "10.0.0.0/x", "10.0.0.0/", "10.0.0.0/ 8", "10.0.0.0/+8", "10.0.0.0/8x", "10.0.0.0/33",
          "10.0.0.0/99", "::/129", "::/300", "::/99999999999999999999", "::ffff:10.0.0.0/33"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Support::thrownText([&] { range(text); }), "invalid prefix length");
    }
}

TEST(IpRange, MalformedAddressOrPortIsRefused)
{
    // Ports, host names, a missing address, short, hex or leading-zero IPv4 forms and five parts
    // all give the address error.
    for (const char *text : {"10.0.0.0:80/8", "10.0.0.1:80", "host.example/8", "/8", "10/8", "010.0.0.0/8", "0x7f.1",
                             "127.1", "10.0.0.010", "1.2.3.4.5/8"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Support::thrownText([&] { range(text); }), "invalid IP address supplied");
    }
}

TEST(IpRange, ReadsOnlyTheGivenLength)
{
    const char text[] = "10.0.0.0/8junk";
    IpRange r(text, 10);
    EXPECT_EQ(r.mask().length(), 8);
}
