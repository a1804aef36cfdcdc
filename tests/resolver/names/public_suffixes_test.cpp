/*
 * Tests the public suffix list and the organizational domain built on it. The compiled list is
 * reached through the shared instance and checked for rule counts and for a rule from its private
 * section. A separately built list is made from NUL-separated text to check comment skipping and
 * exception rules. Organization is then checked for its result and for the exact texts it throws.
 */
#include "resolver/names/public_suffixes.h"

#include <gtest/gtest.h>

#include "resolver/names/organization.h"
#include "support/fixtures/thrown.h"

using Zorvane::Dns::Organization;
using Zorvane::Dns::PublicSuffixes;

namespace {

// Maps a null answer to "(null)" so that a missing suffix or organization compares as a plain
// string.
std::string text(const char *pointer) { return pointer ? pointer : "(null)"; }

}

TEST(PublicSuffixes, CompiledListIsLoadedWithBothSections)
{
    auto *list = PublicSuffixes::instance();
    EXPECT_GT(list->suffixes(), 9000u);
    EXPECT_GT(list->wildcards(), 50u);
    // a rule of the private section
    EXPECT_EQ(text(list->suffix("foo.github.io")), "github.io");
}

TEST(PublicSuffixes, SuffixAndOrganizationFollowTheList)
{
    struct Case
    {
        const char *name, *suffix, *organization;
    };
    // The organization is one label left of the matched suffix, so a name that is itself a suffix
    // has none. Under the wildcard "*.ck", "example.ck" is the suffix and the organization is
    // "shop.example.ck". The organization keeps the name's letter case, while the suffix is
    // compared case-insensitively below.
    const Case cases[] = {
        {"shop.example.com", "com", "example.com"},
        {"example.com", "com", "example.com"},
        {"com", "com", "(null)"},
        {"a.b.example.co.uk", "co.uk", "example.co.uk"},
        {"co.uk", "co.uk", "(null)"},
        {"shop.example.ck", "example.ck", "shop.example.ck"},
        {"city.kawasaki.jp", "kawasaki.jp", "city.kawasaki.jp"},
        {"shop.city.kawasaki.jp", "kawasaki.jp", "city.kawasaki.jp"},
        {"SHOP.EXAMPLE.COM", "com", "EXAMPLE.COM"},
        {"example.com.", "(null)", "(null)"},
        {"localhost", "(null)", "(null)"},
        {"*.com", "com", "*.com"},
        {"*", "(null)", "(null)"},
    };
    auto *list = PublicSuffixes::instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(list->organization(c.name)), c.organization);
        std::string suffix = text(list->suffix(c.name));
        EXPECT_EQ(strcasecmp(suffix.c_str(), c.suffix), 0) << suffix;
    }
}

TEST(PublicSuffixes, ListFromTextSkipsCommentsAndKeepsExceptions)
{
    // Entries are separated by NULs, and sizeof - 1 drops the literal's own terminator. The
    // expected counts of 2 suffixes and 1 wildcard come from a comment, an empty entry, a repeated
    // "com", a wildcard and an exception.
    static const char list[] = "// comment\0\0com\0*.ck\0!www.ck\0com\0";
    PublicSuffixes suffixes(list, sizeof list - 1);
    EXPECT_EQ(suffixes.suffixes(), 2u);
    EXPECT_EQ(suffixes.wildcards(), 1u);
    auto *rule = suffixes.match("www.ck");
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->exception());
    EXPECT_EQ(text(suffixes.organization("www.ck")), "www.ck");
}

TEST(Organization, IsAHostnameOfTheOrganizationalDomain)
{
    Organization organization("mail.shop.example.com");
    EXPECT_STREQ(organization.unicode(), "example.com");
    // thrownText gives the message of what the lambda throws, so each line checks the exact
    // refusal text.
    EXPECT_EQ(Support::thrownText([] { Organization("com"); }), "No organization found");
    EXPECT_EQ(Support::thrownText([] { Organization(nullptr); }), "null domain");
    EXPECT_EQ(Support::thrownText([] { Organization("localhost"); }), "No organization found");
}
