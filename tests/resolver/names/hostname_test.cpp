#include "resolver/names/hostname.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "resolver/jobs/exception.h"
#include "resolver/names/lib_idn.h"

using Zorvane::Dns::Hostname;
using Zorvane::Dns::IdnException;
using Zorvane::Dns::LibIDN;

namespace {

// both forms as libidn makes them: the Unicode one, and the ASCII one from the name given unless the Unicode
// form is ASCII already (converted only as a check when strict); none when libidn refuses the name
std::optional<std::pair<std::string, std::string>> converted(const std::string &name, bool strict)
{
    int flags = LibIDN::allowUnassigned | (strict ? LibIDN::useStd3AsciiRules : 0);
    char *unicode = nullptr;
    if (LibIDN::idna_to_unicode_8z8z(name.c_str(), &unicode, flags) != 0) return std::nullopt;
    std::string unicodeText(unicode);
    free(unicode);
    bool ascii = std::all_of(unicodeText.begin(), unicodeText.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii && !strict) return std::make_pair(unicodeText, unicodeText);
    char *asciiForm = nullptr;
    if (LibIDN::idna_to_ascii_8z(name.c_str(), &asciiForm, flags) != 0) return std::nullopt;
    std::string asciiText(asciiForm);
    free(asciiForm);
    return std::make_pair(unicodeText, ascii ? unicodeText : asciiText);
}

}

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

TEST(Hostname, NamesOfLettersDigitsHyphensAndDotsAreWhatLibidnMakesOfThem)
{
    // the bytes of plain names and the ones that make a name something else: upper case, an
    // underscore, a hyphen at the ends or as the third and fourth byte, empty or long labels
    const std::string alphabet = "abxnz09-.-.AZ_";
    std::mt19937 random(20261214);
    std::vector<std::string> names = {
        "127.0.0.2",
        "example.com",
        "a-b.c",
        "xn--bcher-kva.example",
        "ab--c.d",
        "abc--d.e",
        "-a.b",
        "a-.b",
        "a..b",
        "a.b.",
        ".a",
        "_dmarc.example.com",
        std::string(63, 'a') + ".b",
        std::string(64, 'a') + ".b",
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
        std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd')};
    for (int i = 0; i < 20000; ++i) {
        std::string name(std::uniform_int_distribution<size_t>(1, i % 100 == 0 ? 90 : 12)(random), 'a');
        for (char &c : name) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        names.push_back(name);
    }
    for (const std::string &name : names) {
        for (bool strict : {false, true}) {
            SCOPED_TRACE(name + (strict ? " strict" : " lenient"));
            auto expected = converted(name, strict);
            try {
                Hostname hostname(name.c_str(), strict);
                ASSERT_TRUE(expected) << "accepted, not by libidn";
                EXPECT_EQ(hostname.unicode(), expected->first);
                EXPECT_EQ(hostname.ascii(), expected->second);
            } catch (const IdnException &) {
                EXPECT_FALSE(expected) << "refused, not by libidn";
            }
        }
    }
}
