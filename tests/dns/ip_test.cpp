#include "dns/ip.h"
#include "dns/printable.h"
#include "support/thrown.h"
#include <gtest/gtest.h>
#include <sstream>

TEST(Ip, ParsesBothFamiliesAndTakesMappedAddressesAsIpv4)
{
    DNS::Ip v4("192.0.2.1"), mapped("::ffff:192.0.2.1"), v6("2001:db8::1");
    EXPECT_EQ(v4.version(), 4);
    EXPECT_EQ(v4.size(), 4u);
    EXPECT_EQ(mapped.version(), 4);
    EXPECT_EQ(mapped.compare(v4), 0);
    EXPECT_EQ(v6.version(), 6);
    EXPECT_EQ(v6.size(), 16u);
    std::ostringstream text;
    text << v4 << ' ' << v6;
    EXPECT_EQ(text.str(), "192.0.2.1 2001:db8::1");
}

TEST(Ip, RefusesWhatIsNoNumericAddress)
{
    for (const char *text : {"example.com", "10.0.0.1:80", "[::1]:80", "", "10.0.0.256"})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(Support::thrownText([&] { DNS::Ip ip(text); }), "invalid IP address supplied");
    }
}

TEST(Ip, OrdersIpv4BeforeIpv6ThenByBytes)
{
    DNS::Ip low("10.0.0.1"), high("10.0.0.2"), highest("255.255.255.255"), v6("::1");
    EXPECT_LT(low, high);
    EXPECT_LT(highest, v6);
    EXPECT_FALSE(v6 < highest);
    EXPECT_NE(low, high);
    DNS::Ip masked("10.1.2.3");
    masked &= DNS::Ip("255.255.0.0");
    EXPECT_EQ(masked, DNS::Ip("10.1.0.0"));
    masked |= DNS::Ip("::1");
    EXPECT_EQ(masked, DNS::Ip("10.1.0.0"));
}
