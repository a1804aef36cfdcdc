/*
 * Tests DkimSignature, which reads a DKIM-Signature tag list from a byte range in strict or
 * lenient mode and throws a runtime error with a fixed text when it refuses one. error turns a
 * construction into its thrown text or "no error", parse builds a signature, and written encodes
 * one back to text. The cases cover the accessors of a complete list, refusal texts, large numeric
 * tags, unknown and repeated names, white space, the lenient wellFormed flag, oversigning, writing
 * back, finding the header line a signature came from, and values that stay the same across
 * copies, moves and threads.
 */
#include "mail/dkim/signature.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "filter/string.h"
#include "mail/header/empty_value.h"
#include "mail/header/header.h"

using namespace Zorvane::Mime;

namespace {

// Seven tags (v, a, d, s, h, bh, b) that make a list complete. Tests append "; tag=value" to it,
// so it must not end in a semicolon.
const std::string complete = "v=1; a=rsa-sha256; d=example.com; s=sel; h=from:to; bh=abc=; b=de fg";

// The signature is built only for its exception. Any std::exception is caught, so its what() text
// is what the cases compare.
std::string error(const std::string &text, bool strict)
{
    try {
        DkimSignature signature(text.data(), text.size(), strict, false);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

DkimSignature parse(const std::string &text, bool strict = true)
{
    return DkimSignature(text.data(), text.size(), strict, false);
}

// Encodes with the standard capabilities into a string sink. The writing test expects this output
// to equal the parsed input.
std::string written(const DkimSignature &signature)
{
    std::string out;
    Zorvane::Filter::String sink(&out);
    signature.encode(Capabilities::standard(), &sink, false);
    return out;
}

}

TEST(DkimSignature, ACompleteListParsesWithItsAuid)
{
    auto signature = parse(complete);
    EXPECT_EQ(signature.version(), "1");
    EXPECT_EQ(signature.algorithm(), "rsa-sha256");
    EXPECT_EQ(signature.domain(), "example.com");
    EXPECT_EQ(signature.selector(), "sel");
    EXPECT_EQ(signature.hash(), "abc=");
    EXPECT_EQ(signature.signature(), "de fg");
    EXPECT_EQ(signature.fields().names(), (std::vector<std::string>{"from", "to"}));
    // With no i= tag the auid is "@" followed by the d= value.
    EXPECT_EQ(signature.auid(), "@example.com");
    EXPECT_EQ(signature.expiration(), "");
    EXPECT_FALSE(signature.report());
    EXPECT_TRUE(signature.complete());
    EXPECT_EQ(parse(complete + "; i=user@mail.example.com").auid(), "user@mail.example.com");
    // white space after a final semicolon is ignored
    EXPECT_EQ(parse(complete + "; \r\n ").names().size(), 7u);
}

TEST(DkimSignature, RefusedListsThrowTheirTexts)
{
    struct Case
    {
        std::string text;
        bool strict;
        std::string error;
    } cases[] = {
        {"v=1; a=rsa-sha256; s=sel; h=from; bh=abc; b=de", true, "header is incomplete"},
        {"v=1; a=rsa-sha256; s=sel; h=from; bh=abc; b=de;", true, "header is incomplete"},
        {"", true, "header is incomplete"},
        {"v=1; v=1", true, "duplicate names"},
        {"v=1; v=1", false, "duplicate names"},
        {"  ", true, "missing ="},
        {" \t ", false, "missing ="},
        {"v=1; x=abc", true, "missing ;"},
        // a name begins with a letter
        {complete + "; =1", true, "dkim header is invalid"},
        {"v=", true, "version can not be empty"},
        // decided: only version 1, and an expiry after the signing time
        {"v=2; a=rsa-sha256; d=example.com; s=sel; h=from; bh=abc; b=de", true, "unsupported version"},
        {complete + "; t=100; x=100", true, "expiration is not after timestamp"},
        {complete + "; t=100; x=99", true, "expiration is not after timestamp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error(c.text, c.strict), c.error);
    }
    EXPECT_EQ(error(complete + "; t=100; x=101", true), "no error");
    // A leading zero in v= is accepted. The last test shows "01" read back as version 1.
    EXPECT_EQ(error("v=01; a=rsa-sha256; d=example.com; s=sel; h=from; bh=abc; b=de", true), "no error");
}

TEST(DkimSignature, LargeTimesAndLengthsReadOrFailAsTagErrors)
{
    // expiries after January 2038 are valid; what does not fit 64 bits is refused like any bad tag
    struct Case
    {
        const char *value;
        bool time, length;
    } cases[] = {
        {"0", true, true},
        {"2147483648", true, true},
        {"4102444800", true, true},
        {"18446744073709551615", false, true},
        {"18446744073709551616", false, false},
        {"99999999999999999999999", false, false},
    };
    auto outcome = [](const std::string &text, bool strict) -> std::string {
        try {
            DkimSignature signature(text.data(), text.size(), strict, false);
            return "read";
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        // any other exception type fails the test by escaping
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string value = c.value;
        // Strict reads refuse a time of 2^64-1 yet take it as a length, and refuse a length of
        // 2^64. Lenient reads take every value, as the loop below shows.
        const char *time = c.time ? "read" : "dkim header is invalid";
        EXPECT_EQ(outcome(complete + "; t=" + value, true), time);
        EXPECT_EQ(outcome(complete + "; x=" + value, true), time);
        EXPECT_EQ(outcome(complete + "; l=" + value, true), c.length ? "read" : "dkim header is invalid");
        for (const char *name : {"t", "x", "l"})
            EXPECT_EQ(outcome(complete + "; " + name + "=" + value, false), "read");
    }
    // The expiration is returned as its digits, not reformatted.
    EXPECT_EQ(parse(complete + "; x=4102444800").expiration(), "4102444800");
    // the order of two large times is that of their values
    EXPECT_EQ(outcome(complete + "; t=999999999999; x=1000000000000", true), "dkim header is invalid");
    // Compared as text, "99999999999" would sort after "100000000000" and be refused. Read as
    // numbers, 99999999999 < 100000000000, so the list is accepted. The next line is the converse
    // case.
    EXPECT_EQ(outcome(complete + "; t=99999999999; x=100000000000", true), "read");
    EXPECT_EQ(outcome(complete + "; t=100000000000; x=99999999999", true), "expiration is not after timestamp");
    // Equal times are refused: the expiry must be strictly later.
    EXPECT_EQ(outcome(complete + "; t=4102444800; x=4102444800", true), "expiration is not after timestamp");
}

TEST(DkimSignature, WithoutStrictBadTagsAreSkippedOrReadAsWritten)
{
    auto lenient = parse("v=1; x=abc", false);
    // A lenient read keeps a non-numeric x= as written. The list holds only v and x, so it is not
    // complete.
    EXPECT_EQ(lenient.expiration(), "abc");
    EXPECT_FALSE(lenient.complete());
    EXPECT_TRUE(parse(complete + "; r=y", false).report());
    // a tag without "=" is skipped up to the next semicolon outside comments
    auto skipped = parse("v=1; broken (a;b) \"c;d\" ; d=example.com", false);
    // Tags after the skipped text are still read, and the auid follows from the d= found there.
    EXPECT_EQ(skipped.domain(), "example.com");
    EXPECT_EQ(skipped.auid(), "@example.com");
}

TEST(DkimSignature, UnknownTagsAreReadButNotKeptInBothModes)
{
    // a value may carry millions of tags no one defined: they are read by
    // the generic rule and dropped; r= and the names a strict reading
    // allows are kept
    struct Case
    {
        std::string text;
        const char *name, *value;
    } cases[] = {
        {complete + "; r=y", "r", "y"},
        {complete + "; e=1", "e", nullptr},
        {"future_2=a b  c; " + complete, "future_2", nullptr},
        {complete + "; cv=pass", "cv", "pass"},
        {complete + "; n=a note", "n", "a note"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        for (bool strict : {false, true}) {
            auto signature = parse(c.text, strict);
            EXPECT_TRUE(signature.complete());
            EXPECT_TRUE(signature.wellFormed());
            EXPECT_EQ(signature.domain(), "example.com");
            // Whether a tag was kept is judged by names(), and tags() must agree with it.
            const bool kept =
                std::find(signature.names().begin(), signature.names().end(), c.name) != signature.names().end();
            EXPECT_EQ(kept, c.value != nullptr);
            if (c.value) {
                EXPECT_EQ(signature.tags().at(c.name), c.value);
            } else {
                EXPECT_EQ(signature.tags().count(c.name), 0u);
            }
            // written back as the list of the tags kept
            if (!c.value) {
                // Dropped tags must not appear when the signature is written back with str.
                EXPECT_EQ(signature.str(false).find(std::string(c.name) + "="), std::string::npos);
            }
        }
    }
    EXPECT_TRUE(parse(complete + "; r=y").report());
}

TEST(DkimSignature, AnUnknownTagGivenTwiceIsADuplicateAmongMany)
{
    // not kept, yet a name given twice still leaves the meaning open
    std::string many = complete;
    // Five thousand extra names with distinct numbers, so any duplicate check must hold over many
    // names.
    for (int i = 0; i < 5000; ++i) many += "; x" + std::to_string(i) + "=" + std::to_string(i);
    const struct Case
    {
        std::string text;
        const char *error;
    } cases[] = {
        {many, "no error"},
        {many + "; x4999=again", "duplicate names"},
        {many + "; x0 =again", "duplicate names"},
        {"future=1; " + many + "; future=2", "duplicate names"},
        // a name is the whole run: a longer or shorter one is another name
        {many + "; x49990=1; x4999_=2; X0=3", "no error"},
    };
    for (const Case &c : cases)
        for (bool strict : {false, true}) {
            // Only the last thirty characters are traced, since the texts run to tens of
            // thousands.
            SCOPED_TRACE(c.text.substr(c.text.size() - 30) + (strict ? " strict" : " lenient"));
            EXPECT_EQ(error(c.text, strict), c.error);
        }
}

TEST(DkimSignature, WhiteSpaceBeforeASemicolonIsNoPartOfTheValue)
{
    // White space, including a folded CRLF, sits before each semicolon and inside h=. Every value
    // must come back trimmed at its end.
    const std::string spaced = "v=1 ; a=rsa-sha256\t; d=example.com ; s=sel \r\n ; h=from : to ; bh=abc= ; "
                               "c=relaxed/simple ; i=@example.com ; q=dns/txt ; t=12 ; x=13 ; r=y ; b=de fg ";
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        auto signature = parse(spaced, strict);
        EXPECT_EQ(signature.version(), "1");
        EXPECT_EQ(signature.algorithm(), "rsa-sha256");
        EXPECT_EQ(signature.domain(), "example.com");
        EXPECT_EQ(signature.selector(), "sel");
        EXPECT_EQ(signature.hash(), "abc=");
        // Present here as "relaxed/simple". The last test shows an empty string when c= is absent.
        EXPECT_EQ(signature.canonicalization(), "relaxed/simple");
        EXPECT_EQ(signature.auid(), "@example.com");
        EXPECT_EQ(signature.querymethods(), "dns/txt");
        EXPECT_EQ(signature.timestamp(), "12");
        EXPECT_EQ(signature.expiration(), "13");
        EXPECT_EQ(signature.tags().at("r"), "y");
        // inner white space stays
        EXPECT_EQ(signature.signature(), "de fg");
        EXPECT_TRUE(signature.wellFormed());
    }
}

TEST(DkimSignature, ALenientReadTellsWhetherATagBrokeTheGrammar)
{
    struct Case
    {
        std::string text;
        bool wellFormed;
    } cases[] = {
        {"i=1; a=b", true},
        {"i=1; a=b;", true},
        {"i=1; a=b; \r\n ", true},
        {"i=1; unknown_tag=x", true},
        {"i=1; a=", true},
        // a name that does not begin with a letter, an empty tag, no "="
        {"i=1; 1x=y; a=b", false},
        {"i=1; _x=y", false},
        {"i=1; =y; a=b", false},
        {"i=1;; a=b", false},
        {"i=1; ; a=b", false},
        {"; i=1", false},
        {"i=1; a", false},
        {"i=1; a b=c", false},
        // a byte that no value holds ends the list before its end
        {"i=1; a=b\x80"
         "c; d=e",
         false},
        {"i=1; a=b\x01", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text, false).wellFormed(), c.wellFormed);
    }
}

TEST(DkimSignature, ARepeatedHeaderOrCopiedListIsADuplicateInEveryReading)
{
    // kept apart from the other tags, h= and z= named twice are duplicates all the same
    for (const std::string &text :
         std::vector<std::string>{"v=1; h=from:to; h=subject", complete + "; h=subject", "v=1; z=From:a; z=To:b"})
        for (bool strict : {true, false}) {
            SCOPED_TRACE(text + (strict ? " strict" : " lenient"));
            // The same text is expected whether the read is strict or lenient.
            EXPECT_EQ(error(text, strict), "duplicate names");
        }
}

TEST(DkimSignature, OversigningAddsOneToEveryRunOfNames)
{
    auto signature = parse("v=1", false);
    std::string list = "from:to:to";
    // The final true asks for oversigning. Each run of a name gets one more copy: from becomes
    // two, and the two to's become three.
    signature.headers(list.data(), list.size(), true);
    EXPECT_EQ(signature.fields().names(), (std::vector<std::string>{"from", "from", "to", "to", "to"}));
    // Setting the header list adds h to names() after v.
    EXPECT_EQ(signature.names(), (std::vector<std::string>{"v", "h"}));
}

TEST(DkimSignature, WritingEscapesCopiedFieldsAndMethods)
{
    // The escaped bytes in z= and the q= value come back exactly as read.
    EXPECT_EQ(written(parse(complete + "; z=From:a=20b|To:x=7Cy; q=dns/txt")),
              complete + "; z=From:a=20b|To:x=7Cy; q=dns/txt");
    EXPECT_EQ(written(parse(complete)), complete);
}

TEST(DkimSignature, TheOriginalLineIsFoundByItsTags)
{
    std::string text = "DKIM-Signature: broken\r\n"
                       "DKIM-Signature: v=1; a=rsa-sha256; d=other.com; s=sel; h=from; bh=abc; b=de\r\n"
                       "dkim-signature: " +
                       complete +
                       "\r\n"
                       "From: a@example.com\r\n\r\n";
    // The header holds a broken signature line, one with another domain, and a lowercase-named
    // field with the same tags. Only the last must be found, so the field name matches regardless
    // of case.
    Header header(text.data(), text.size());
    auto signature = parse(complete);
    EXPECT_EQ(std::string(signature.original(header).view()), complete);

    std::string none = "DKIM-Signature: broken\r\nFrom: a@example.com\r\n\r\n";
    Header other(none.data(), none.size());
    // With no matching line the result is empty rather than an exception.
    EXPECT_TRUE(signature.original(other).empty());
}

TEST(DkimSignature, TheOriginalLineIsTheOneReadFrom)
{
    // two fields of the same text: each signature finds the line it was read from
    const std::string tagged = complete + "; r=y; future=1";
    std::string text =
        "DKIM-Signature: " + tagged + "\r\nDKIM-Signature: " + tagged + "\r\nFrom: a@example.com\r\n\r\n";
    Header header(text.data(), text.size());
    for (size_t index : {0, 1}) {
        for (bool strict : {false, true}) {
            const Value value = header.lines()[index].value();
            DkimSignature signature(value.data(), value.size(), strict, false);
            // Both lines hold the same text, so identity is checked by pointer: each signature
            // must return the very line it was parsed from.
            EXPECT_EQ(signature.original(header).data(), value.data());
        }
    }
    // read from a copy of the text: the line with the same text
    auto copy = parse(tagged, false);
    // A signature parsed from a separate buffer has no line of its own. It gets the first of the
    // two equal lines.
    EXPECT_EQ(copy.original(header).data(), header.lines()[0].value().data());
    // changed after reading: the line with the same tags, as a strict read has them
    copy.headers("from", 4, false);
    EXPECT_EQ(copy.original(header).data(), header.lines()[0].value().data());
}

TEST(DkimSignature, ValuesAreTheSameWhenFirstAskedForFromCopiesAndFromManyThreadsAtOnce)
{
    // the values are read from the text when first asked for: a copy made
    // before or after, a signature moved, and threads that ask at once all
    // see the values the text holds, normalised by the strict rules
    const std::string text = "v=01; a=rsa-sha256; d=example.com; s=sel; t=007; x=0099; q=dns/t=78t; i=joe@example.com; "
                             "h=from; bh=abc=; b=de fg; l=05";
    auto values = [](const DkimSignature &signature) {
        return std::vector<std::string>{signature.version(),      signature.algorithm(), signature.domain(),
                                        signature.selector(),     signature.timestamp(), signature.expiration(),
                                        signature.querymethods(), signature.auid(),      signature.hash(),
                                        signature.signature(),    signature.length(),    signature.canonicalization()};
    };
    // Strict normalisation drops leading zeros from v, t, x and l, turns the escaped q= value into
    // "dns/txt", and gives an empty canonicalization when c= is absent.
    const std::vector<std::string> expected{"1",       "rsa-sha256",      "example.com", "sel",   "7", "99",
                                            "dns/txt", "joe@example.com", "abc=",        "de fg", "5", ""};
    // The copy is made before any value is asked for, so it must read the text itself or share
    // what the original reads later.
    const DkimSignature fresh = parse(text);
    const DkimSignature copied(fresh);
    EXPECT_EQ(values(copied), expected);
    EXPECT_EQ(values(fresh), expected);
    // A temporary is moved from, so the moved-to signature must carry the text along.
    DkimSignature moved(std::move(parse(text)));
    EXPECT_EQ(values(moved), expected);
    EXPECT_EQ(values(DkimSignature(fresh)), expected);
    for (int round = 0; round < 20; ++round) {
        // A fresh signature each round keeps its values unread when the eight threads start, so
        // the first reads happen at once. Joining before the checks makes every slot complete.
        const DkimSignature shared = parse(text);
        std::vector<std::vector<std::string>> seen(8);
        std::vector<std::thread> threads;
        for (auto &slot : seen) threads.emplace_back([&shared, &slot, &values] { slot = values(shared); });
        for (std::thread &thread : threads) thread.join();
        for (const auto &slot : seen) EXPECT_EQ(slot, expected);
        // After the threads, tags() holds the normalised version, not the "01" that was written.
        EXPECT_EQ(shared.tags().at("v"), "1");
    }
}
