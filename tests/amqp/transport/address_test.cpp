#include "amqp/transport/address.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/transport/connection_order.h"
#include "support/fixtures/thrown.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// One expected parse: the text and every field the address should report for it.
struct Case
{
    const char *text;
    bool secure;
    const char *user; // null: the default login
    const char *password;
    const char *host;
    // A port that is not a number reads as 0, and numbers wrap: 70000 becomes 70000 - 65536 =
    // 4464, and -1 becomes 65535.
    uint16_t port;
    const char *vhost;
    // Expected option pairs: keys without "=" are dropped, and values are not percent-decoded.
    Options options;
};

// The cases cover the default ports 5672 and 5671, colons inside the password, empty logins,
// escapes, repeated or empty option keys, "@" outside the authority, and bracketed IPv6 hosts
// whose zone escape stays undecoded.
const Case cases[] = {
    {"amqp://host", false, nullptr, nullptr, "host", 5672, "/", {}},
    {"amqps://host", true, nullptr, nullptr, "host", 5671, "/", {}},
    {"amqp://user:pa:ss@h:1234/v", false, "user", "pa:ss", "h", 1234, "v", {}},
    {"amqp://u@h", false, "u", "", "h", 5672, "/", {}},
    {"amqp://@h", false, "", "", "h", 5672, "/", {}},
    {"amqp://h/", false, nullptr, nullptr, "h", 5672, "/", {}},
    {"amqp://h//", false, nullptr, nullptr, "h", 5672, "/", {}},
    {"amqp://h/?a=1", false, nullptr, nullptr, "h", 5672, "", {{"a", "1"}}},
    // the user, the password and the vhost are percent-decoded; a bad escape stays as written
    {"amqp://h/%2f", false, nullptr, nullptr, "h", 5672, "/", {}},
    {"amqp://h/%2F", false, nullptr, nullptr, "h", 5672, "/", {}},
    {"amqp://u%3Ax:p%40ss%3a1@h/a%20b", false, "u:x", "p@ss:1", "h", 5672, "a b", {}},
    {"amqp://u%:p%4@h/%zz%2", false, "u%", "p%4", "h", 5672, "%zz%2", {}},
    {"amqp://h/v%3F?k=%2F", false, nullptr, nullptr, "h", 5672, "v?", {{"k", "%2F"}}},
    {"amqp://h?connectTimeout=10", false, nullptr, nullptr, "h", 5672, "/", {{"connectTimeout", "10"}}},
    {"amqp://h:5673?x=1", false, nullptr, nullptr, "h", 5673, "/", {{"x", "1"}}},
    {"amqp://h/v?x=1&X=2&y&z==", false, nullptr, nullptr, "h", 5672, "v", {{"x", "2"}, {"z", "="}}},
    {"amqp://h/v?", false, nullptr, nullptr, "h", 5672, "v", {}},
    {"amqp://h/v?a=&&b=2", false, nullptr, nullptr, "h", 5672, "v", {{"a", ""}, {"b", "2"}}},
    {"amqp://h:70000", false, nullptr, nullptr, "h", 4464, "/", {}},
    {"amqp://h:abc", false, nullptr, nullptr, "h", 0, "/", {}},
    {"amqp://h:", false, nullptr, nullptr, "h", 0, "/", {}},
    {"amqp://h:-1", false, nullptr, nullptr, "h", 65535, "/", {}},
    {"amqp://", false, nullptr, nullptr, "", 5672, "/", {}},
    {"amqps://u:p@h:1/v", true, "u", "p", "h", 1, "v", {}},
    // an "@" after the authority belongs to the vhost or the options
    {"amqp://h/v@x", false, nullptr, nullptr, "h", 5672, "v@x", {}},
    {"amqp://h?to=a@b", false, nullptr, nullptr, "h", 5672, "/", {{"to", "a@b"}}},
    {"amqp://u:p@h/v@x?k=@", false, "u", "p", "h", 5672, "v@x", {{"k", "@"}}},
    // bracketed IPv6 literals lose their brackets
    {"amqp://[::1]:5672/", false, nullptr, nullptr, "::1", 5672, "/", {}},
    {"amqps://[::1]", true, nullptr, nullptr, "::1", 5671, "/", {}},
    {"amqp://u:p@[fe80::1%25eth0]:5673/v", false, "u", "p", "fe80::1%25eth0", 5673, "v", {}},
    {"amqp://[::1]?a=b", false, nullptr, nullptr, "::1", 5672, "/", {{"a", "b"}}},
    // without a closing bracket the first ":" still ends the host
    {"amqp://[::1", false, nullptr, nullptr, "[", 0, "/", {}},
};

TEST(AddressParse, EdgeCases)
{
    // Read once before the loop, so every case without a user is compared with the same login.
    const AMQP::Login fallback = AMQP::Address::defaultLogin();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const AMQP::Address address(c.text);
        EXPECT_EQ(address.secure(), c.secure);
        if (c.user == nullptr) EXPECT_EQ(address.login(), fallback);
        else EXPECT_EQ(address.login(), AMQP::Login(c.user, c.password));
        EXPECT_EQ(address.hostname(), c.host);
        EXPECT_EQ(address.port(), c.port);
        EXPECT_EQ(address.vhost(), c.vhost);
        // Comparing the counts first makes any extra parsed option fail the case, not only a
        // missing one.
        ASSERT_EQ(address.options().size(), c.options.size());
        for (const auto &[key, value] : c.options) {
            ASSERT_NE(address.option(key.c_str()), nullptr) << key;
            EXPECT_STREQ(address.option(key.c_str()), value.c_str());
        }
    }
}

TEST(AddressParse, WrongSchemeThrows)
{
    // The scheme must match exactly: upper case, a single slash, another scheme, or nothing after
    // "amqp:" are each refused with the same message.
    for (const char *text : {"AMQP://h", "", "amqp:/h", "http://h", "amqp:", "amqps:/"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Support::thrownText([&] { AMQP::Address address(text); }),
                  "AMQP address should start with \"amqp://\" or \"amqps://\"");
    }
}

TEST(AddressParse, VirtualHostLongerThanAShortStringIsRefused)
{
    // connection.open carries the virtual host as a short string
    const std::string longest = "amqp://h/" + std::string(255, 'v');
    // A vhost of exactly 255 bytes is accepted; one byte more is refused.
    EXPECT_EQ(AMQP::Address(longest.c_str()).vhost().size(), 255u);
    // Options after the path do not hide the length check, and neither do a login, a port or the
    // secure scheme.
    for (const std::string &text : {longest + "v", longest + "v?x=1", "amqps://u:p@h:1/" + std::string(300, 'v')}) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(Support::thrownText([&] { AMQP::Address address(text.c_str()); }),
                  "AMQP virtual host should not be longer than 255 bytes");
    }
}

TEST(AddressParse, OnlyTheGivenSizeIsParsed)
{
    const char text[] = "amqp://u:p@host:1/vhost-and-more";
    // Only the first 23 characters are parsed, so the parse stops before "-and-more".
    const AMQP::Address address(text, sizeof "amqp://u:p@host:1/vhost" - 1);
    EXPECT_EQ(address.hostname(), "host");
    EXPECT_EQ(address.vhost(), "vhost");
}

TEST(AddressParse, RepeatedOptionKeepsFirstKeyAndLastValue)
{
    // The two keys differ only in case, so they count as one option.
    const AMQP::Address address("amqp://h?Key=1&KEY=2");
    ASSERT_EQ(address.options().size(), 1u);
    // The first spelling of the key is kept while the later value replaces the earlier one.
    EXPECT_EQ(address.options().begin()->first, "Key");
    EXPECT_STREQ(address.option("key"), "2");
}

TEST(AddressOption, LookupIgnoresCaseAndReadsIntegers)
{
    // The integer form reads a leading number: "12s" gives 12, "x" gives 0 (not the default), and
    // "%207" is not decoded, so it also gives 0.
    const AMQP::Address address("amqp://h?connectTimeout=12s&x=x&neg=-3&space=%207");
    EXPECT_STREQ(address.option("CONNECTTIMEOUT"), "12s");
    EXPECT_EQ(address.option("CONNECTTIMEOUT", 5), 12);
    EXPECT_EQ(address.option("x", 5), 0);
    EXPECT_EQ(address.option("neg", 5), -3);
    EXPECT_EQ(address.option("space", 5), 0);
    // The fallback is used only when the key is absent.
    EXPECT_EQ(address.option("absent", 5), 5);
    EXPECT_EQ(address.option("absent"), nullptr);
    EXPECT_EQ(address.option(nullptr), nullptr);
}

TEST(AddressDefaultLogin, IsASettingThatAddressesWithoutLoginUse)
{
    const AMQP::Login original = AMQP::Address::defaultLogin();
    EXPECT_EQ(original, AMQP::Login("guest", "tabby"));

    AMQP::Address::defaultLogin(AMQP::Login("svc", "s3cret"));
    const AMQP::Address changed("amqp://h/");
    const AMQP::Address named("amqp://u:p@h/");
    // Restored before any check, so the global setting is back even if an expectation below fails.
    AMQP::Address::defaultLogin(original);

    EXPECT_EQ(changed.login(), AMQP::Login("svc", "s3cret"));
    EXPECT_EQ(named.login(), AMQP::Login("u", "p"));
    // an address keeps the login it was parsed with
    EXPECT_EQ(AMQP::Address("amqp://h/").login(), original);
    EXPECT_EQ(changed.login(), AMQP::Login("svc", "s3cret"));
}

TEST(AddressDefaultLogin, NeverAppearsInTheErrorText)
{
    AMQP::Address::defaultLogin(AMQP::Login("svc", "s3cret"));
    std::string text;
    try {
        AMQP::Address address("AMQP://h");
    } catch (const std::runtime_error &error) {
        text = error.what();
    }
    // Reset to the same login that the previous test expects as the default.
    AMQP::Address::defaultLogin(AMQP::Login("guest", "tabby"));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("tabby"), std::string::npos);
}

TEST(ConnectionOrder, TextsSelectOrdersCaseSensitively)
{
    using Order = AMQP::ConnectionOrder::Order;
    struct OrderCase
    {
        const char *text;
        Order order;
    };
    // Only exact texts match: "asc" and "desc" are accepted, while changes in case, a trailing
    // space or other prefixes fall back to standard, as null and empty do.
    const OrderCase orders[] = {
        {nullptr, Order::standard},  {"", Order::standard},        {"standard", Order::standard},
        {"random", Order::random},   {"Random", Order::standard},  {"ascending", Order::ascending},
        {"asc", Order::ascending},   {"ASC", Order::standard},     {"descending", Order::descending},
        {"desc", Order::descending}, {"descend", Order::standard}, {"random ", Order::standard},
    };
    for (const OrderCase &c : orders) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        const AMQP::ConnectionOrder order(c.text);
        EXPECT_EQ(order.order(), c.order);
        // A copy keeps the order of its source.
        const AMQP::ConnectionOrder copy = order;
        EXPECT_EQ(copy.order(), c.order);
    }
}

TEST(ConnectionOrder, ReadsTheAddressOption)
{
    // The option key is found regardless of case, but the value itself must match exactly.
    const AMQP::Address address("amqp://h?CONNECTIONORDER=desc");
    const AMQP::ConnectionOrder order(address.option("connectionOrder"));
    EXPECT_EQ(order.order(), AMQP::ConnectionOrder::Order::descending);
}

}
