#include "browse/url/ip_addresses.h"

#include <cstring>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dns/printable.h"
#include "support/fixtures/thrown.h"

using Zorvane::Browse::IpAddresses;

namespace {

IpAddresses list(const char *text) { return IpAddresses(text, strlen(text)); }

/** entries as "address/length port", joined by spaces */
std::string entries(const IpAddresses &addresses)
{
    std::ostringstream out;
    for (const IpAddresses::Entry &entry : addresses) {
        if (out.tellp() > 0) out << ' ';
        out << DNS::Printable(entry.range.ip()) << '/' << unsigned(entry.range.mask().length()) << ' ' << entry.port;
    }
    return out.str();
}

}

TEST(IpAddresses, ParsesRangesWithAndWithoutPorts)
{
    struct Case
    {
        const char *text, *entries;
    };
    const Case cases[] = {
        {"192.168.0.0/16,127.0.0.1/32", "192.168.0.0/16 0 127.0.0.1/32 0"},
        {"10.0.0.1:8080", "10.0.0.1/32 8080"},
        {"10.0.0.0/8:25", "10.0.0.0/8 25"},
        {"::1", "::1/128 0"},
        {"[::1]:443", "::1/128 443"},
        {"[2001:db8::/32]:80", "2001:db8::/32 80"},
        {"2001:db8::/32", "2001:db8::/32 0"},
        {"1.2.3.4;5.6.7.8", "1.2.3.4/32 0 5.6.7.8/32 0"},
        {"1.2.3.4,", "1.2.3.4/32 0"},
        {"", ""},
        {"1.2.3.4:65535", "1.2.3.4/32 65535"},
        {"1.2.3.4:1", "1.2.3.4/32 1"},
        // an IPv4-mapped text is the IPv4 address
        {"::ffff:10.0.0.1", "10.0.0.1/32 0"},
        {"::ffff:10.0.0.0/8", "10.0.0.0/8 0"},
        {"[::ffff:10.0.0.1]:25", "10.0.0.1/32 25"},
        {"0.0.0.0/0", "0.0.0.0/0 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(entries(list(c.text)), c.entries);
    }
}

TEST(IpAddresses, BadItemsFailTheWholeList)
{
    struct Case
    {
        const char *text, *error;
    };
    const Case cases[] = {
        {",1.2.3.4", "invalid IP address supplied"},
        {"1.2.3.4,,5.6.7.8", "invalid IP address supplied"},
        {"1.2.3.4:0", "invalid port number"},
        {"1.2.3.4:65536", "invalid port number"},
        // a port that would wrap round to 1 opens another port than the one meant
        {"1.2.3.4:65537", "invalid port number"},
        {"1.2.3.4:99999999999999999999", "invalid port number"},
        {"1.2.3.4:8a", "invalid port number"},
        {"1.2.3.4:", "invalid port number"},
        {"1.2.3.4:-1", "invalid port number"},
        {"1.2.3.4: 80", "invalid port number"},
        {"[::1]:", "invalid port number"},
        {"[::1]:70000", "invalid port number"},
        {"10.0.0.0/33", "invalid prefix length"},
        {"10.0.0.0/-1", "invalid prefix length"},
        {"10.0.0.0/", "invalid prefix length"},
        {"10.0.0.0/8x", "invalid prefix length"},
        {"10.0.0.0/33:80", "invalid prefix length"},
        {"::/129", "invalid prefix length"},
        {"2001:db8::/1x", "invalid prefix length"},
        {"[::/200]:80", "invalid prefix length"},
        {"localhost", "invalid IP address supplied"},
        {"127.1", "invalid IP address supplied"},
        {"1.2.3.4 ", "invalid IP address supplied"},
        {"[::1]", "invalid IP address supplied"},
        {"[]:80", "invalid IP address supplied"},
        {"host:80", "invalid IP address supplied"},
        {"1.2.3.4,10.0.0.0/99", "invalid prefix length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Support::thrownText([&] { list(c.text); }), c.error);
    }
}

TEST(IpAddresses, AZeroByteEndsAnItem)
{
    const char text[] = "1.2.3.4\0"
                        "5.6.7.8";
    EXPECT_EQ(entries(IpAddresses(text, sizeof text - 1)), "1.2.3.4/32 0 5.6.7.8/32 0");
}

TEST(IpAddresses, MatchesFamilyRangeAndPort)
{
    struct Case
    {
        const char *list, *address;
        uint16_t port;
        bool matches;
    };
    const Case cases[] = {
        {"192.168.0.0/16,127.0.0.1/32", "192.168.7.9", 443, true},
        {"192.168.0.0/16,127.0.0.1/32", "127.0.0.2", 80, false},
        {"192.168.0.0/16,127.0.0.1/32", "127.0.0.1", 1, true},
        {"10.0.0.1:8080", "10.0.0.1", 8080, true},
        {"10.0.0.1:8080", "10.0.0.1", 80, false},
        {"10.0.0.0/8:25", "10.200.0.1", 25, true},
        {"10.0.0.0/8:25", "10.200.0.1", 26, false},
        {"::1", "::1", 9, true},
        {"[::1]:443", "::1", 443, true},
        {"[::1]:443", "::1", 80, false},
        {"[2001:db8::/32]:80", "2001:db8:ffff::1", 80, true},
        {"[2001:db8::/32]:80", "2001:db9::1", 80, false},
        // an IPv4 entry never matches an IPv6 address, nor the other way round
        {"0.0.0.0/0", "::1", 80, false},
        {"::/0", "127.0.0.1", 80, false},
        // an IPv4-mapped address is the IPv4 address it carries: no way round a blacklist
        {"127.0.0.0/8", "::ffff:127.0.0.1", 80, true},
        // so are the NAT64, 6to4 and IPv4-compatible forms, for the check
        {"127.0.0.0/8", "64:ff9b::7f00:1", 80, true},
        {"10.0.0.0/8", "2002:a00:1::1", 80, true},
        {"10.0.0.0/8", "::10.1.2.3", 80, true},
        {"10.0.0.0/8:80", "64:ff9b::a00:1", 443, false},
        {"10.0.0.0/8", "64:ff9c::a00:1", 80, false},
        {"10.0.0.0/8", "2003:a00:1::1", 80, false},
        {"64:ff9b::/96", "64:ff9b::a00:1", 80, true},
        // the unspecified and the loopback address are no IPv4 addresses
        {"0.0.0.0/8", "::", 80, false},
        {"0.0.0.0/8", "::1", 80, false},
        {"", "127.0.0.1", 80, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.address + " " + std::to_string(c.port));
        EXPECT_EQ(list(c.list).contains(DNS::Ip(c.address), c.port), c.matches);
    }
}

TEST(IpAddresses, AppendKeepsOrderAndCopies)
{
    IpAddresses combined;
    EXPECT_TRUE(combined.empty());
    {
        IpAddresses first = list("10.0.0.0/8");
        combined.append(first);
    }
    combined.append(list("[::1]:443,1.2.3.4"));
    EXPECT_EQ(entries(combined), "10.0.0.0/8 0 ::1/128 443 1.2.3.4/32 0");
    EXPECT_EQ(combined.size(), 3u);
    EXPECT_TRUE(combined.contains(DNS::Ip("10.1.1.1"), 1));
}
