/*
 * Checks how DNS::Ip parses text, detects its family, prints, compares and masks. Each test builds
 * addresses from text and compares them to each other, or to the error text that
 * Support::thrownText captures.
 */
#include "dns/ip.h"

#include <sstream>

#include <gtest/gtest.h>

#include "dns/printable.h"
#include "support/fixtures/thrown.h"

TEST(Ip, ParsesBothFamiliesAndTakesMappedAddressesAsIpv4)
{
    // The mapped text reports version 4 and compares equal to the plain IPv4 address, so both
    // spellings are the same address.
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
    // Host names, ports, brackets, the empty string, an octet above 255 and leading or trailing
    // spaces all fail with one shared message.
    for (const char *text : {"example.com", "10.0.0.1:80", "[::1]:80", "", "10.0.0.256", " 10.0.0.1", "10.0.0.1 "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Support::thrownText([&] { DNS::Ip ip(text); }), "invalid IP address supplied");
    }
}

TEST(Ip, OnlyTheStandardFormsAreAddresses)
{
    // the C library's lenient IPv4 forms would read these as other addresses
    for (const char *text : {"10", "0x7f.1", "127.1", "010.0.0.1", "10.0.0.010", "0x0a000001", "4294967295", "1.2.3"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Support::thrownText([&] { DNS::Ip ip(text); }), "invalid IP address supplied");
    }
    // A null text pointer must also throw std::runtime_error.
    EXPECT_THROW(DNS::Ip(static_cast<const char *>(nullptr)), std::runtime_error);
    EXPECT_EQ(DNS::Ip("0.0.0.0"), DNS::Ip(in_addr{}));
    EXPECT_EQ(DNS::Ip("fe80::1%lo").version(), 6);
    // A zone suffix naming an existing interface is accepted and dropped, so the address equals
    // the bare one. An unknown interface, or any suffix on IPv4 text, is refused.
    EXPECT_EQ(DNS::Ip("fe80::1%lo"), DNS::Ip("fe80::1"));
    EXPECT_EQ(Support::thrownText([] { DNS::Ip ip("fe80::1%nosuchinterface0"); }), "invalid IP address supplied");
    EXPECT_EQ(Support::thrownText([] { DNS::Ip ip("10.0.0.1%lo"); }), "invalid IP address supplied");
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
