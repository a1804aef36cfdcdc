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
#include "resolver/names/name_conversions.h"
#include "resolver/names/name_length.h"

using Zorvane::Dns::Hostname;
using Zorvane::Dns::IdnException;
using Zorvane::Dns::LibIDN;

namespace {

// an ASCII name longer than any host name (false for any other): a label over 63 bytes, or over 255 bytes in all
bool asciiBeyondAnyHost(const std::string &name)
{
    size_t label = 0;
    for (char c : name) {
        if (c & 0x80) return false;
        label = c == '.' ? 0 : label + 1;
        if (label > 63) return true;
    }
    return name.size() > 255;
}

// both forms as libidn makes them: the Unicode one, and the ASCII one from the name given unless the Unicode
// form is ASCII already (converted only as a check when strict); none when libidn refuses the name, or when
// it is an ASCII name no host name can be, which is refused before libidn sees it
std::optional<std::pair<std::string, std::string>> converted(const std::string &name, bool strict)
{
    if (asciiBeyondAnyHost(name)) return std::nullopt;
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

namespace {

// libidn's own verdict on a name, as the conversion asked it before names were measured: the text of its refusal,
// or empty when it converts the name
std::string libidnFault(const std::string &name, bool strict)
{
    int flags = LibIDN::allowUnassigned | (strict ? LibIDN::useStd3AsciiRules : 0);
    char *output = nullptr;
    Zorvane::Dns::Idna_rc rc = LibIDN::idna_to_unicode_8z8z(name.c_str(), &output, flags);
    free(output);
    output = nullptr;
    if (rc == 0) rc = LibIDN::idna_to_ascii_8z(name.c_str(), &output, flags);
    free(output);
    return rc == 0 ? "" : LibIDN::idna_strerror(rc);
}

std::string repeated(const std::string &unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// U+1D41A MATHEMATICAL BOLD SMALL A: four bytes of UTF-8 that are "a" in the ASCII form
const std::string boldA = "\xF0\x9D\x90\x9A";
const std::string umlaut = "\xC3\xA4";
const std::string ideographicDot = "\xE3\x80\x82";

}

TEST(Hostname, NameLongerThanAnyHostReachesNoConversionAndIsRefusedAsLibidnRefusedIt)
{
    // each was refused by libidn as well, strict, when it had it to convert: most for their length, the
    // at sign as no letter, digit or hyphen, found before the length; the fault is libidn's for a label too long
    const std::string names[] = {
        std::string(64, 'a') + ".example",  "xn--" + std::string(60, 'a') + ".example",
        repeated(umlaut, 127) + ".example", repeated(boldA, 64) + ".example",
        "a@" + std::string(4000, 'b'),      repeated("a.", 100) + std::string(100, 'a'),
    };
    const std::string tooLong = LibIDN::idna_strerror(LibIDN::invalidLength);
    for (const std::string &name : names) {
        SCOPED_TRACE(name.substr(0, 80));
        const std::string before = libidnFault(name, true);
        ASSERT_FALSE(before.empty());
        for (bool strict : {false, true}) {
            const size_t conversions = LibIDN::conversions();
            const char *fault = nullptr;
            Hostname lenient(name.c_str(), strict, fault);
            ASSERT_NE(fault, nullptr);
            EXPECT_EQ(fault, tooLong);
            if (strict && name.find('@') == std::string::npos) {
                EXPECT_EQ(fault, before);
            }
            EXPECT_EQ(lenient.ascii(), nullptr);
            try {
                Hostname thrown(name.c_str(), strict);
                FAIL() << "accepted";
            } catch (const IdnException &error) {
                EXPECT_EQ(error.what(), tooLong);
            }
            EXPECT_EQ(LibIDN::conversions(), conversions);
        }
    }
}

TEST(Hostname, HugeNamesOfEveryShapeCostNoConversionWhateverTheirSize)
{
    // the shapes that cost libidn time growing with the square of the name
    struct Shape
    {
        const char *name;
        std::string unit;
    };
    const Shape shapes[] = {
        {"labels of one letter", "a."},
        {"one ASCII label", "a"},
        {"umlauts", umlaut},
        {"an encoded label", "xn--a"},
        {"wide dots", "a" + ideographicDot},
        {"labels of umlauts", umlaut + "."},
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        for (size_t count : {1000, 100000}) {
            const std::string name = "b" + repeated(shape.unit, count);
            const size_t conversions = LibIDN::conversions();
            const char *fault = nullptr;
            Hostname hostname(name.c_str(), false, fault);
            EXPECT_NE(fault, nullptr);
            EXPECT_EQ(LibIDN::conversions(), conversions);
        }
    }
}

TEST(Hostname, NamesAtTheLongestAHostCanBeConvertAsLibidnConvertsThem)
{
    const std::string label63 = std::string(63, 'a');
    const std::string names[] = {
        label63 + ".example",
        label63 + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd'),
        label63 + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(62, 'd'),
        label63 + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'),
        label63 + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd') + ".",
        repeated("a.", 127) + "b",
        "xn--" + std::string(59, 'a') + ".example",
        // 63 characters of four bytes each, "a" repeated in the ASCII form
        repeated(boldA, 63) + ".example",
        repeated(boldA, 63) + ideographicDot + repeated(boldA, 63) + ideographicDot + repeated(boldA, 63),
        // as many umlauts as an encoded label holds, and one more
        repeated(umlaut, 50) + ".example",
        repeated(umlaut, 60) + ".example",
        repeated(umlaut, 63) + ".example",
        "b" + repeated(umlaut, 40) + "." + repeated("bü.", 60),
    };
    for (const std::string &name : names) {
        for (bool strict : {false, true}) {
            SCOPED_TRACE(name + (strict ? " strict" : " lenient"));
            const std::string before = libidnFault(name, strict);
            auto expected = converted(name, strict);
            const char *fault = nullptr;
            Hostname hostname(name.c_str(), strict, fault);
            if (!before.empty()) {
                EXPECT_EQ(fault, before);
                continue;
            }
            ASSERT_EQ(fault, nullptr);
            ASSERT_TRUE(expected);
            EXPECT_EQ(hostname.unicode(), expected->first);
            EXPECT_EQ(hostname.ascii(), expected->second);
        }
    }
}

TEST(Hostname, ANamePastItsMessagesBudgetIsMarkedAndHasNoAsciiFormForAnyUse)
{
    const Zorvane::Dns::NameConversions::Scope message;
    // the budget spent on distinct names, so that the next ones are past it
    const Hostname converted("b\xC3\xBC\x63her.example", true);
    ASSERT_FALSE(converted.unconverted());
    const std::string label = ".\xE6\x97\xA5\xE6\x9C\xAC.example";
    for (size_t i = 0; !Hostname(("d" + std::to_string(i) + label).c_str(), true).unconverted(); ++i) {}
    // longer than the names that spent the budget, so that what is left of it cannot take them
    const std::string text = "unconverted-x" + label, other = "unconverted-y" + label;
    struct Row
    {
        const char *how;
        Hostname host;
    };
    const Hostname strict(text.c_str(), true);
    const char *fault = nullptr;
    const Row rows[] = {
        {"strict", strict},
        {"lenient, without a throw", Hostname(text.c_str(), false, fault)},
        {"a copy", Hostname(strict)},
        {"moved", Hostname(Hostname(strict))},
    };
    EXPECT_EQ(fault, nullptr);
    EXPECT_EQ(Hostname::refusal(other.c_str(), true), nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.how);
        const Hostname &host = row.host;
        EXPECT_TRUE(host.unconverted());
        EXPECT_EQ(host.ascii(), nullptr);
        EXPECT_EQ(std::string(host.unicode()), text);
        EXPECT_THROW(host.needAscii(), Zorvane::Dns::UnconvertedName);
        // the same as a name of its text only, and within no converted domain
        EXPECT_TRUE(host.same(strict));
        EXPECT_FALSE(host.same(Hostname(other.c_str(), true)));
        EXPECT_FALSE(host.same(converted));
        EXPECT_FALSE(converted.same(host));
        EXPECT_FALSE(host.same(Hostname(nullptr, false)));
        EXPECT_FALSE(Hostname("example", true).contains(host));
        EXPECT_FALSE(host < strict || strict < host);
        EXPECT_TRUE(converted < host);
        EXPECT_FALSE(host < converted);
    }
    // an ASCII name needs no conversion, so the budget leaves it as it is
    EXPECT_FALSE(Hostname("mail.example.com", true).unconverted());
    // an ASCII text libidn would have been asked for is unconverted, and its own ASCII form
    const Hostname encoded("xn--bcher-kva.example", true);
    EXPECT_TRUE(encoded.unconverted());
    EXPECT_STREQ(encoded.needAscii(), "xn--bcher-kva.example");
    EXPECT_TRUE(encoded.same(converted));
    EXPECT_TRUE(Hostname("example", true).contains(encoded));
}
