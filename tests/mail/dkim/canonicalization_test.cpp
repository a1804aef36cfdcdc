/*
 * Checks DKIM canonicalization and hashing: algorithm names and digests, how c= words pick the
 * header and body forms, relaxed and simple header canonicalization of the fields an h= list
 * selects, removal of the b= value, and body canonicalization. The helpers in the anonymous
 * namespace turn strings into each form. A body is pushed through a CanonicalizeBody chain into a
 * CanonicalizedBody sink, and the chain's scope closes before the sink is read. Exhaustive and
 * random bodies show that the one-pass CanonicalizeBody::text gives the same bytes as the chain,
 * and a peak-heap fixture bounds the memory it takes for very large bodies.
 */
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/string.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/signature.h"
#include "mail/header/header.h"
#include "mail/header/line.h"
#include "support/fixtures/peak_heap.h"

using namespace Zorvane::Mime;

namespace {

// bytewise: one byte per block, so runs and line ends are split over blocks
std::string canonicalBody(const std::string &body, bool relaxed, bool bytewise = false)
{
    // Collects the canonical bytes the chain writes; it outlives the chain so it can be read after
    // the chain is gone.
    CanonicalizedBody sink;
    {
        // The inner scope ends the chain before the sink is read, so a test sees the body as
        // finished.
        CanonicalizeBody chain(&sink, relaxed);
        // The bytewise path sends one byte per append, so a CR and its LF or a run of blanks is
        // split over calls and the chain must carry state between them.
        if (!bytewise) chain.append(body.data(), body.size(), false);
        else
            for (char c : body) chain.append(&c, 1, false);
    }
    // An empty sink yields an empty string without building one from its data pointer.
    return sink.size() ? std::string(sink.data(), sink.size()) : std::string();
}

// Canonicalizes the whole body in one append, then hashes the sink with the named algorithm;
// rsa-sha256 unless given.
std::string bodyHash(const std::string &body, bool relaxed, const char *algorithm = "rsa-sha256")
{
    CanonicalizedBody sink;
    {
        CanonicalizeBody chain(&sink, relaxed);
        chain.append(body.data(), body.size(), false);
    }
    return BodyHash(sink, Algorithm(algorithm)).value();
}

// The list is an h= value of names split by colons; simple selects the simple header form, false
// the relaxed one.
std::string canonicalHeader(const std::string &block, const std::string &list, bool simple)
{
    Header header(block.data(), block.size());
    DkimHeaderFields fields(list.data(), list.size());
    CanonicalizedHeader canonical(Capabilities::utf8(), simple);
    canonical.add(header, fields);
    return canonical.text();
}

}

// Algorithm names match without regard to letter case, and the 64 bytes of a sha512 digest are its
// 512 bits.
TEST(DkimAlgorithm, NamesAndDigests)
{
    EXPECT_EQ(Algorithm("RSA-SHA256").value(), Algorithm::rsa_sha256);
    EXPECT_STREQ(Algorithm("rsa-sha1").digestName(), "sha1");
    EXPECT_STREQ(Algorithm("rsa-sha512").digestName(), "sha512");
    EXPECT_EQ(Algorithm("rsa-sha512").digest("", 0).size(), 64u);
    // An empty name and an unsupported one both throw, each with its own message.
    for (auto c : {std::pair<const char *, const char *>{"", "digest algorithm not set"},
                   {"ed25519-sha256", "unsupported digest algorithm"}}) {
        SCOPED_TRACE(c.first);
        try {
            Algorithm algorithm(c.first);
            FAIL() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.second);
        }
    }
}

// A lone word sets only the header form and the body stays simple; an empty text means simple for
// both, and words match without regard to case.
TEST(DkimCanonicalization, WordsChooseHeaderAndBodyForms)
{
    struct Case
    {
        const char *text;
        bool header, body;
    } cases[] = {{"", true, true},
                 {"simple", true, true},
                 {"relaxed", false, true},
                 {"Relaxed/SIMPLE", false, true},
                 {"simple/relaxed", true, false},
                 {"relaxed/relaxed", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Canonicalization canonicalization(c.text);
        EXPECT_EQ(canonicalization.headerSimple, c.header);
        EXPECT_EQ(canonicalization.bodySimple, c.body);
    }
    // An unknown word, a shortened word or a missing body form after the slash all throw.
    for (const char *text : {"rel/simple", "relaxed/", "nowsp"})
        EXPECT_THROW(Canonicalization{text}, std::runtime_error) << text;
}

TEST(DkimCanonicalizedHeader, RelaxedFieldsAreUnfoldedAndLowerCased)
{
    // Relaxed: the folding CRLF and tab become one blank, the blanks at either end go and the name
    // is lower-cased.
    EXPECT_EQ(canonicalHeader("Subject:  Hello \r\n\tWorld  \r\n\r\n", "subject", false), "subject:Hello World");
    // white space on both sides of the colon goes
    EXPECT_EQ(canonicalHeader("X-A : b\r\n\r\n", "x-a", false), "x-a:b");
    // Fields are joined by CRLF, with none after the last.
    EXPECT_EQ(canonicalHeader("A: 1\r\nB: 2\r\n\r\n", "a:b", false), "a:1\r\nb:2");
    // Simple keeps the name's case, the folding and the inner white space as written.
    EXPECT_EQ(canonicalHeader("A: 1\r\nB: 2\r\n  folded\r\n\r\n", "a:b", true), "A: 1\r\nB: 2\r\n  folded");
}

// Each repeat of a name in the list takes the next field of that name up from the bottom: the
// first "received" gets "lower", the next gets "upper", and the third repeat and "missing" match
// nothing and add no field. Names match without regard to case, and names() holds them as written
// in the header.
TEST(DkimCanonicalizedHeader, FieldsAreTakenFromTheBottomUp)
{
    std::string block = "Received: upper\r\nFrom: a@example.com\r\nReceived: lower\r\n\r\n";
    Header header(block.data(), block.size());
    std::string list = "from:received:RECEIVED:received:missing";
    DkimHeaderFields fields(list.data(), list.size());
    CanonicalizedHeader canonical(Capabilities::utf8(), true);
    canonical.add(header, fields);
    EXPECT_EQ(canonical.text(), "From: a@example.com\r\nReceived: lower\r\nReceived: upper");
    EXPECT_EQ(canonical.names().names(), (std::vector<std::string>{"From", "Received", "Received"}));
}

// Relaxed: "B : Y\t\r\n\tZ  " becomes "b:Y Z". In the body, the leading blank of " C" stays,
// trailing blanks go, "D \t E" becomes "D E" and the empty lines at the end are cut to one CRLF.
TEST(DkimCanonicalizedHeader, TheRfcExampleInBothForms)
{
    std::string block = "A: X\r\nB : Y\t\r\n\tZ  \r\n\r\n";
    EXPECT_EQ(canonicalHeader(block, "a:b", false), "a:X\r\nb:Y Z");
    EXPECT_EQ(canonicalHeader(block, "a:b", true), "A: X\r\nB : Y\t\r\n\tZ  ");
    std::string body = " C \r\nD \t E\r\n\r\n\r\n";
    EXPECT_EQ(canonicalBody(body, true), " C\r\nD E\r\n");
    EXPECT_EQ(canonicalBody(body, false), " C \r\nD \t E\r\n");
}

// Only the value after b= goes, up to the next semicolon or the end, folding included; the blank
// in "b =" stays, and a tag such as "ab=" is left alone.
TEST(DkimNakedSignature, OnlyTheValueOfBIsRemoved)
{
    struct Case
    {
        const char *text, *naked;
    } cases[] = {
        {"v=1; bh=abc; b=XY Z; d=x", "v=1; bh=abc; b=; d=x"},
        {"v=1; b=ab+/==", "v=1; b="},
        {"b =ab==;\r\n s=x", "b =;\r\n s=x"},
        {"v=1; ab=c; b=\r\n  de", "v=1; ab=c; b="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NakedSignature(c.text, std::strlen(c.text)).text(), c.naked);
    }
}

// The signature field comes after the fields named in its h=, with its b= value emptied.
TEST(DkimCanonicalizedHeader, TheSignatureFieldIsAddedLastWithoutItsSignature)
{
    std::string value = "v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=abc=; b=de\r\n fg";
    std::string block = "From: a@example.com\r\nDKIM-Signature: " + value + "\r\n\r\n";
    Header header(block.data(), block.size());
    DkimSignature signature(value.data(), value.size(), true, false);
    CanonicalizedHeader canonical(Capabilities::utf8(), false);
    canonical.add(header, signature.fields());
    // addSignature finds the DKIM-Signature field in the header and reports whether it found one.
    ASSERT_TRUE(canonical.addSignature(header, signature));
    EXPECT_EQ(canonical.text(), "from:a@example.com\r\n"
                                "dkim-signature:v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=abc=; b=");
    // the simple form keeps the field as written: the blank after the colon too
    CanonicalizedHeader simple(Capabilities::utf8(), true);
    ASSERT_TRUE(simple.addSignature(header, signature));
    EXPECT_EQ(simple.text(), "DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=abc=; b=");
    std::string other = "From: a@example.com\r\n\r\n";
    Header without(other.data(), other.size());
    // With no DKIM-Signature field in the header there is nothing to add, and false comes back.
    EXPECT_FALSE(CanonicalizedHeader(Capabilities::utf8(), false).addSignature(without, signature));
}

// An empty body is one CRLF in simple form and nothing in relaxed form. Empty lines at the end are
// cut, a lone LF becomes CRLF and a last line without an end gets one.
TEST(DkimCanonicalizeBody, BodiesInBothForms)
{
    struct Case
    {
        const char *body, *simple, *relaxed;
    } cases[] = {
        {"", "\r\n", ""},
        {"\r\n\r\n", "\r\n", ""},
        {" \t\r\n \r\n", " \t\r\n \r\n", ""},
        {"a  \tb  \r\n\r\n\r\n", "a  \tb  \r\n", "a b\r\n"},
        {"a\nb\n", "a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\n\nb", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
        // no line end follows: the white space stands before the CRLF that is added, and goes
        {"line  ", "line  \r\n", "line\r\n"},
        {"a \t", "a \t\r\n", "a\r\n"},
        {"x\r\n ", "x\r\n \r\n", "x\r\n"},
        {"x\r\n \r\ny", "x\r\n \r\ny\r\n", "x\r\n\r\ny\r\n"},
    };
    // Each case runs four ways through the chain, whole and bytewise, and both ways through the
    // one-pass form.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(canonicalBody(c.body, false), c.simple);
        EXPECT_EQ(canonicalBody(c.body, true), c.relaxed);
        EXPECT_EQ(canonicalBody(c.body, false, true), c.simple);
        EXPECT_EQ(canonicalBody(c.body, true, true), c.relaxed);
        const std::string body(c.body);
        EXPECT_EQ(CanonicalizeBody::text(body.data(), body.size(), false), c.simple);
        EXPECT_EQ(CanonicalizeBody::text(body.data(), body.size(), true), c.relaxed);
    }
}

// Lengths 0 to 7 over five bytes: 1 + 5 + ... + 5^7 = 97656 bodies.
TEST(DkimCanonicalizeBody, TheOnePassFormEqualsTheChain)
{
    // every body of up to seven bytes over the bytes that matter
    const char alphabet[] = {' ', '\t', '\r', '\n', 'a'};
    // Each length starts from the body of all blanks, digits all zero.
    for (size_t length = 0; length <= 7; ++length) {
        std::vector<size_t> digits(length, 0);
        while (true) {
            std::string body;
            for (size_t digit : digits) body += alphabet[digit];
            // The simple and relaxed forms are both checked for each body.
            for (bool relaxed : {false, true})
                ASSERT_EQ(CanonicalizeBody::text(body.data(), body.size(), relaxed), canonicalBody(body, relaxed))
                    << testing::PrintToString(body) << (relaxed ? " relaxed" : " simple");
            // Counts in base five, lowest digit first: a digit that reaches 5 goes back to 0 and
            // carries to the next one. When the carry runs past the last digit, every body of this
            // length has been made; a length of 0 stops after the one empty body.
            size_t position = 0;
            while (position < length && ++digits[position] == sizeof alphabet) digits[position++] = 0;
            if (position == length) break;
        }
    }
}

// Bodies long enough to be scanned in blocks, with white space and line ends at every place in a
// block and across its borders.
TEST(DkimCanonicalizeBody, LongBodiesInOnePassEqualTheChain)
{
    // runs of text long enough to be scanned in blocks, with white space and
    // line ends at every place of a block and across its borders
    const char alphabet[] = {' ', '\t', '\r', '\n', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // lone line ends each grow into two bytes: many of them grow the whole form
    for (const char *line : {"a\n", "\n", "ab \r", "x\t\n\r"}) {
        // Each line repeated 500 times, then "end" with no line end, so the end of the body is
        // handled too.
        std::string body;
        for (int i = 0; i < 500; ++i) body += line;
        body += "end";
        for (bool relaxed : {false, true})
            ASSERT_EQ(CanonicalizeBody::text(body.data(), body.size(), relaxed), canonicalBody(body, relaxed))
                << line << (relaxed ? " relaxed" : " simple");
    }
    // The fixed seed makes every round the same on each run, so a failing body can be found again.
    std::mt19937 random(34);
    for (size_t round = 0; round < 4000; ++round) {
        // Lengths are 0 to 119 bytes, all 'x' to start.
        std::string body(random() % 120, 'x');
        // mostly text: each byte has one chance in 1 to 40 (by round) to be any of the alphabet
        for (char &c : body)
            if (random() % (1 + round % 40) == 0) c = alphabet[random() % sizeof alphabet];
        for (bool relaxed : {false, true})
            ASSERT_EQ(CanonicalizeBody::text(body.data(), body.size(), relaxed), canonicalBody(body, relaxed))
                << testing::PrintToString(body) << (relaxed ? " relaxed" : " simple");
    }
}

// The body is built before the heap fixture starts, so only the canonicalization's own allocations
// count.
TEST(DkimCanonicalizeBody, MillionsOfLoneLineEndsAreWrittenInRoomMadeOnce)
{
    // each lone CR or LF is written as CRLF, half as much again for lines of
    // one letter: room for them all is made at once, where growing by
    // doubling held the old block and one twice its size together
    constexpr size_t lines = 1000000;
    for (const char *line : {"a\n", "a\r"}) {
        SCOPED_TRACE(testing::PrintToString(line));
        std::string body;
        body.reserve(2 * lines);
        for (size_t i = 0; i < lines; ++i) body += line;
        Support::PeakHeap heap;
        for (bool relaxed : {false, true}) {
            const std::string text = CanonicalizeBody::text(body.data(), body.size(), relaxed);
            // "a\n" and "a\r" each become "a\r\n": 2 bytes grow to 3, so a million lines give
            // 3,000,000 bytes in both forms.
            EXPECT_EQ(text.size(), 3 * lines);
            EXPECT_EQ(text.find_first_not_of("a\r\n"), std::string::npos);
            // The last six bytes are two full lines: the last lone end was written as CRLF too.
            EXPECT_EQ(text.compare(text.size() - 6, 6, "a\r\na\r\n"), 0);
        }
        // The peak must stay under 4,000,000 bytes, twice the 2,000,000-byte body, while the
        // output alone is 3,000,000.
        EXPECT_LT(heap.growth(), 2 * body.size()) << "peak heap " << heap.growth() << " for a body of " << body.size();
    }
}

// A simple empty body is one CRLF and a relaxed one is empty, so the two hashes differ; sha1 gives
// a shorter value.
TEST(DkimBodyHash, EmptyBodiesHashAsPublished)
{
    EXPECT_EQ(bodyHash("", false), "frcCV1k9oG9oKj3dpUqdJg1PxRT2RSN/XKdLCPjaYaY=");
    EXPECT_EQ(bodyHash("", true), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(bodyHash("", false, "rsa-sha1"), "uoq1oCgLlTqpdDX/iUbLy7J1Wic=");
}

// A count hashes only the first bytes of the canonical body.
TEST(DkimBodyHash, ACountCoversThatManyBytesAndNeverMore)
{
    CanonicalizedBody sink;
    {
        CanonicalizeBody chain(&sink, false);
        // Simple "hello world" becomes "hello world\r\n", 13 bytes.
        chain.append("hello world", 11, true);
    }
    CanonicalizedBody empty;
    // A count of 0 hashes nothing and matches the hash of an empty body.
    EXPECT_EQ(BodyHash(sink, Algorithm("rsa-sha256"), 0).value(), BodyHash(empty, Algorithm("rsa-sha256")).value());
    CanonicalizedBody prefix;
    {
        CanonicalizeBody chain(&prefix, true);
        chain.append("hello", 5, true);
    }
    // "hello" relaxed is "hello\r\n": its first five bytes are those of the longer body
    EXPECT_EQ(BodyHash(sink, Algorithm("rsa-sha256"), 5).value(), BodyHash(prefix, Algorithm("rsa-sha256"), 5).value());
    // A count of 14 is one past the 13 bytes there are, so it throws rather than hashing fewer.
    EXPECT_THROW(BodyHash(sink, Algorithm("rsa-sha256"), 14), std::runtime_error);
}
