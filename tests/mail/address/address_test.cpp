/*
 * Tests reading and writing of mail addresses. It covers the accepted forms of local and domain
 * parts with comments, quoting, literals and encoded words, and the exact message each malformed
 * input throws. It also covers lenient reading that stops after the address, international domains
 * checked against Python's idna results, the forms written for standard and UTF-8 capabilities,
 * and case-blind equality. Two tests bound the cost: overlong domains must fail without any IDN
 * conversion, and a large UTF-8 local part must not have its encoded form built while it is read.
 */
#include "mail/address/address.h"

#include <string>

#include <gtest/gtest.h>

#include "../python_reader.h"
#include "../written.h"
#include "resolver/jobs/exception.h"
#include "resolver/names/lib_idn.h"
#include "support/fixtures/peak_heap.h"

using namespace Zorvane::Mime;
using MailTest::written;

namespace {

// Reads the whole text. strict defaults to true, and in that mode any bytes left after the address
// are an error.
Address read(const std::string &text, bool strict = true) { return Address(text.data(), text.size(), strict); }

}

TEST(Address, TheFormsOfTheGrammarAreRead)
{
    // Each case gives the input, the local part after unquoting and decoding, the domain as kept,
    // and the UTF-8 form written back.
    struct Case
    {
        std::string text;
        std::string local;
        std::string domain;
        std::string utf8;
    } cases[] = {
        {"jdoe@machine.example", "jdoe", "machine.example", "jdoe@machine.example"},
        {"john.q.public@example.com", "john.q.public", "example.com", "john.q.public@example.com"},
        {"sysservices@example.net", "sysservices", "example.net", "sysservices@example.net"},
        {"!#$%&'*+-/=?^_`{|}~@example.org", "!#$%&'*+-/=?^_`{|}~", "example.org", "!#$%&'*+-/=?^_`{|}~@example.org"},
        // quoted local parts: unescaped when read, quoted again only when needed
        {"\"john doe\"@example.com", "john doe", "example.com", "\"john doe\"@example.com"},
        {"\"a\\\"b\\\\c\"@example.com", "a\"b\\c", "example.com", "\"a\\\"b\\\\c\"@example.com"},
        {"\"plain\"@example.com", "plain", "example.com", "plain@example.com"},
        {"\"first\".last@example.com", "first.last", "example.com", "first.last@example.com"},
        // comments and white space around the parts (RFC 5322 A.5, A.6.3)
        {"pete(his account)@silly.test(his host)", "pete", "silly.test", "pete@silly.test"},
        {"c@(Chris's host.)public.example", "c", "public.example", "c@public.example"},
        {"john . q . public @ example.com", "john.q.public", "example.com", "john.q.public@example.com"},
        // address literals (RFC 5321 4.1.3)
        {"postmaster@[192.0.2.1]", "postmaster", "[192.0.2.1]", "postmaster@[192.0.2.1]"},
        {"user@[IPv6:2001:db8::1]", "user", "[IPv6:2001:db8::1]", "user@[IPv6:2001:db8::1]"},
        {"user@[ipv6:::1]", "user", "[ipv6:::1]", "user@[ipv6:::1]"},
        {"user@[ 192.0.2.1 ]", "user", "[192.0.2.1]", "user@[192.0.2.1]"},
        // a trailing dot stays in the domain
        {"user@example.com.", "user", "example.com.", "user@example.com."},
        // encoded words in the local part are decoded
        {"=?utf-8?q?j=C3=B6rg?=@example.com", "j\xc3\xb6rg", "example.com", "j\xc3\xb6rg@example.com"},
    };
    // Each case must also be consumed to its last byte, so comments and white space around the
    // parts count as part of the address.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Address address = read(c.text);
            EXPECT_EQ(address.localPart().value(), c.local);
            EXPECT_EQ(address.domainPart().domain(), c.domain);
            EXPECT_EQ(address.utf8(), c.utf8);
            EXPECT_EQ(address.consumed(), c.text.size());
        } catch (const std::exception &error) {
            FAIL() << error.what();
        }
    }
}

TEST(Address, BadAddressesTellWhy)
{
    // Each malformed input is paired with the exact what() text it must throw.
    struct Case
    {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "empty local part"},
        {"\"\"@example.com", "empty local part"},
        {"@example.com", "invalid local part"},
        {"a.@example.com", "invalid local part"},
        {"a..b@example.com", "invalid local part"},
        {"\"quoted\" @example.com", "missing @"},
        {"nobody", "missing @"},
        {"a@", "empty domain part"},
        {"a@ (comment) ", "empty domain part"},
        {"a@.example.com", "invalid domain name"},
        {"a@[192.0.2.1", "unfinished domain literal"},
        {"a@[192.0.2.\\1]", "invalid character in email address"},
        {"a@[192.0[.2.1]", "invalid character in email address"},
        {"a@[2001:db8::1]", "not an ipv4 address"},
        {"a@[IPv6:192.0.2.1]", "not an ipv6 address, but ipv6: prefix used"},
        {"a@example.com more", "trailing bytes after email address: more"},
        {"a@example.com, b@example.com", "trailing bytes after email address: , b@example.com"},
        {"\"unfinished@example.com", "unfinished quoted string"},
        {"a(unfinished@example.com", "unfinished comment"},
        {"=?utf-8?q?a=0D=0ABcc=3A_x?=@example.com", "invalid local part"},
    };
    // A case that reads without throwing is a failure. Only std::runtime_error is caught here, so
    // any other exception ends the test.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read(c.text);
            FAIL() << "read";
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

TEST(Address, LiteralsThatAreNoAddressFailAsLookupsDo)
{
    // Bracketed literals that hold no IPv4 or IPv6 address fail with the resolver's GaiException
    // rather than a message from the reader.
    EXPECT_THROW(read("a@[not.an.address]"), Zorvane::Dns::GaiException);
    EXPECT_THROW(read("a@[IPv6:zz::1]"), Zorvane::Dns::GaiException);
}

TEST(Address, WithoutStrictOnlyTheAddressIsRead)
{
    std::string text = "a@example.com more";
    // strict is false, so "more" is left unread instead of being an error. The 13 bytes of the
    // address plus one space give 14 consumed.
    Address address(text.data(), text.size(), false);
    // the white space after the domain is the domain reader's
    EXPECT_EQ(address.consumed(), 14u);
    EXPECT_EQ(address.utf8(), "a@example.com");
}

// Each domain is encoded by Python's idna and must match our ASCII hostname, ignoring case. This
// covers UTF-8 labels, an already encoded label and an uppercase name.
TEST(Address, InternationalHostsMatchPythonsIdna)
{
    // The literal is split after \xbc because a following c would otherwise be read as part of the
    // hex escape.
    const std::string domains[] = {"b\xc3\xbc"
                                   "cher.example",
                                   "m\xc3\xbcnchen.de", "\xe4\xbe\x8b\xe5\xad\x90.test", "xn--bcher-kva.example",
                                   "EXAMPLE.com"};
    std::vector<std::string> texts(std::begin(domains), std::end(domains));
    auto python = MailTest::python("idna", texts);
    ASSERT_EQ(python.size(), std::size(domains));
    for (size_t i = 0; i < std::size(domains); ++i) {
        SCOPED_TRACE(domains[i]);
        Address address = read("user@" + domains[i]);
        // Python must give exactly one result per domain before the two results are compared.
        ASSERT_EQ(python[i].size(), 1u);
        EXPECT_EQ(strcasecmp(address.hostname().ascii(), python[i][0].c_str()), 0)
            << address.hostname().ascii() << " " << python[i][0];
        // Each of these international hosts has an ASCII form, so the address can be written with
        // standard capabilities.
        EXPECT_TRUE(address.encodable(Capabilities::standard()));
    }
}

TEST(Address, TheFormWrittenFollowsTheCapabilities)
{
    Address idn = read("user@b\xc3\xbc"
                       "cher.example");
    // A UTF-8 domain makes the address international. It is written as UTF-8 under utf8
    // capabilities and in its xn-- form under standard ones.
    EXPECT_TRUE(idn.international());
    EXPECT_EQ(written(idn, Capabilities::utf8()), "user@b\xc3\xbc"
                                                  "cher.example");
    EXPECT_EQ(written(idn, Capabilities::standard()), "user@xn--bcher-kva.example");
    EXPECT_TRUE(idn.encodable(Capabilities::standard()));

    Address raw = read("j\xc3\xb6rg@example.com");
    // A raw UTF-8 local part cannot be written under standard capabilities, yet ascii() still
    // builds an encoded word for it.
    EXPECT_FALSE(raw.encodable(Capabilities::standard()));
    EXPECT_TRUE(raw.encodable(Capabilities::utf8()));
    EXPECT_EQ(raw.ascii(), "=?utf-8?q?j=C3=B6rg?=@example.com");

    Address decoded = read("=?utf-8?q?j=C3=B6rg?=@example.com");
    // The same local part read from an encoded word counts as encodable under standard
    // capabilities.
    EXPECT_TRUE(decoded.encodable(Capabilities::standard()));

    Address plain = read("user@example.com");
    EXPECT_FALSE(plain.international());
    // With nothing international, ascii() gives an empty string while the written form is the
    // plain address.
    EXPECT_EQ(plain.ascii(), "");
    EXPECT_EQ(written(plain), "user@example.com");
}

TEST(Address, EqualityIgnoresCaseOfBothParts)
{
    EXPECT_TRUE(read("User@Example.COM") == read("user@example.com"));
    // Equality also holds between the uppercase UTF-8 form of a host and its lowercase xn-- form.
    EXPECT_TRUE(read("user@B\xc3\x9c"
                     "CHER.example") == read("USER@xn--bcher-kva.example"));
    EXPECT_FALSE(read("user1@example.com") == read("user@example.com"));
    EXPECT_FALSE(read("user@example.org") == read("user@example.com"));
}

// Builds addresses from separate parts. The local part keeps its quotes in both forms, the UTF-8
// Hostname also yields its xn-- form in ascii(), and a bracketed literal is kept as given.
TEST(Address, BuiltFromParts)
{
    std::string local = "\"a b\"";
    Address joined(LocalPart(local.data(), local.size()), Zorvane::Dns::Hostname("b\xc3\xbc"
                                                                                 "cher.example",
                                                                                 true));
    EXPECT_EQ(joined.utf8(), "\"a b\"@b\xc3\xbc"
                             "cher.example");
    EXPECT_EQ(joined.ascii(), "\"a b\"@xn--bcher-kva.example");
    std::string domain = "[192.0.2.1]";
    Address literal(LocalPart("x", 1), DomainPart(domain.data(), domain.size()));
    EXPECT_EQ(literal.utf8(), "x@[192.0.2.1]");
}

// The authentication form of a domain takes letters, digits, hyphens and inner dots, and stops at
// the first other byte. "mail-1.example.com; x" therefore consumes 18. A single label, a leading
// or trailing dot, empty text or non-ASCII bytes all throw "invalid domain part".
TEST(AuthenticationDomainPart, LettersDigitsHyphensAndInnerDots)
{
    struct Case
    {
        std::string text;
        std::string domain;
        size_t consumed;
    } cases[] = {{"example.com", "example.com", 11}, {"mail-1.example.com; x", "mail-1.example.com", 18}};
    for (const auto &c : cases) {
        AuthenticationDomainPart part(c.text.data(), c.text.size());
        EXPECT_EQ(part.domain(), c.domain);
        EXPECT_EQ(part.consumed(), c.consumed);
    }
    for (std::string bad : {"example", ".example.com", "example.com.", "",
                            "b\xc3\xbc"
                            "cher.example"}) {
        SCOPED_TRACE(bad);
        try {
            AuthenticationDomainPart part(bad.data(), bad.size());
            FAIL() << "read";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "invalid domain part");
        }
    }
}

namespace {

// Builds text of count copies of unit, so inputs of a chosen length can be made.
std::string repeated(const std::string &unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

}

// Each shape is tried with 300 and 300000 units, and even 300 already makes the domain longer than
// any host name. Both the lenient Fault constructor and strict reading must refuse it. The LibIDN
// conversion counter, read before and after, must not move.
TEST(Address, DomainLongerThanAnyHostIsRefusedWithoutAConversionWhateverItsSize)
{
    // the domains whose conversion cost grew with the square of their length
    const struct
    {
        const char *name;
        std::string unit;
    } shapes[] = {
        {"labels of one letter", "a."},
        {"umlauts", "\xC3\xA4"},
        {"one long label", "a"},
        {"encoded label", "xn--a"},
        {"labels of umlauts", "\xC3\xA4."},
    };
    using Zorvane::Dns::LibIDN;
    for (const auto &shape : shapes) {
        for (size_t count : {300, 300000}) {
            SCOPED_TRACE(std::string(shape.name) + " " + std::to_string(count));
            const std::string text = "a@b" + repeated(shape.unit, count);
            const size_t conversions = LibIDN::conversions();
            Fault fault;
            // This overload reports the failure through fault instead of throwing.
            Address lenient(text.data(), text.size(), fault);
            EXPECT_TRUE(fault);
            EXPECT_THROW(read(text), Zorvane::Dns::IdnException);
            EXPECT_EQ(LibIDN::conversions(), conversions);
        }
    }
}

// A local part of 2^20 bytes of two-byte letters is read under a heap probe. Growth must stay
// below six times that size, which shows the encoded-word form is only built later, when ascii()
// is called.
TEST(Address, LocalPartOfUtf8IsNotEncodedUntilItsAsciiFormIsAskedFor)
{
    const size_t size = 1 << 20;
    const std::string text = repeated("\xC3\xA4", size / 2) + "@example.com";
    Support::PeakHeap peak;
    Address address = read(text);
    // the local part, the UTF-8 form and what reading them grows, some four times the text; not their encoded
    // words (three bytes for every one) and copies of those as well, fifteen times
    EXPECT_LT(peak.growth(), 6 * size);
    EXPECT_TRUE(address.international());
    // Each \xC3\xA4 becomes =C3=A4, so 10 bytes of prefix plus 6 plus 2 make the 18 characters,
    // ending inside the second letter.
    EXPECT_EQ(address.ascii().substr(0, 18), "=?utf-8?q?=C3=A4=C");
    // Under standard capabilities the written form is exactly the ascii() form.
    EXPECT_EQ(written(address, Capabilities::standard()), address.ascii());
}
