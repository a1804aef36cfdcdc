/*
 * Tests the DKIM tag readers. DkimTagName reads a tag name, DkimTagValue reads one value by the
 * rule its tag name selects, and DkimCopiedHeaderFields and DkimHeaderFields read '|' and ':'
 * separated lists. Each reader is built over a pointer and a length, writes what it decoded into
 * an output it is handed, and reports through consumed() how many bytes it took. The tests
 * therefore check both the decoded text and where reading stopped. Broken input throws, and the
 * exception text is compared word for word. The last test writes a name list back out and checks
 * where blanks are placed as fold points.
 */
#include "mail/dkim/tag.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/string.h"
#include "mail/dkim/header_fields.h"
#include "mail/dkim/words.h"

using namespace Zorvane::Mime;

namespace {

// The result of reading one value: the decoded text and the number of input bytes the reader took.
// The count can be smaller than the text when reading stops at a semicolon or a blank.
struct Read
{
    std::string value;
    size_t consumed;
};

// Reads text as the value of tag name, strict by default, and returns the output string together
// with reader.consumed(). Any exception from the reader reaches the caller.
Read value(const std::string &name, const std::string &text, bool strict = true)
{
    std::string out;
    DkimTagValue reader(text.data(), text.size(), name, out, strict);
    return {out, reader.consumed()};
}

// Returns the message of the exception a strict read throws, or "no error" when the read succeeds,
// so tables of broken values can compare plain strings.
std::string error(const std::string &name, const std::string &text)
{
    try {
        value(name, text);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

}

// In strict mode only the names this reader knows are taken. "r" and "bx" throw "invalid name: "
// followed by the name, yet with strict false they are read whole.
TEST(DkimTagName, StrictNamesAreTheSignatureTags)
{
    for (const char *name : {"v", "bh", "cv", "z", "k"}) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_EQ(DkimTagName(name, std::strlen(name), out, true).consumed(), std::strlen(name));
        EXPECT_EQ(out, name);
    }
    for (const char *name : {"r", "bx"}) {
        SCOPED_TRACE(name);
        std::string out;
        try {
            DkimTagName(name, std::strlen(name), out, true);
            FAIL() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), std::string("invalid name: ") + name);
        }
        EXPECT_EQ(DkimTagName(name, std::strlen(name), out, false).consumed(), std::strlen(name));
    }
    // A name must begin with a letter. "1a=" consumes nothing and leaves out as it was. The
    // lenient reader takes the three bytes "a_1" and stops at '=', so digits and underscores are
    // allowed after the first letter.
    std::string out = "kept";
    EXPECT_EQ(DkimTagName("1a=", 3, out, true).consumed(), 0u);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(DkimTagName("a_1=x", 5, out, false).consumed(), 3u);
}

// The decoded value can differ from the input. "v=01" reads as "1" over two bytes. An l with no
// digits yields "0" and consumes nothing. "c=simple-;" drops the dangling hyphen. In "dns/t=78t"
// the quoted pair is decoded, giving "dns/txt" over nine bytes. b and r keep inner and trailing
// blanks but stop before ';'.
TEST(DkimTagValue, ValuesReadByTheirTagsRule)
{
    struct Case
    {
        const char *name, *text, *value;
        size_t consumed;
    } cases[] = {
        {"v", "01; a", "1", 2},
        {"l", "; x", "0", 0},
        {"l", "0042", "42", 4},
        {"t", "2147483647", "2147483647", 10},
        {"a", "rsa-sha256;", "rsa-sha256", 10},
        {"a", "ed25519-sha256", "ed25519-sha256", 14},
        {"a", "rsa-sha1 ", "rsa-sha1", 8},
        {"c", "relaxed/simple;", "relaxed/simple", 14},
        {"c", "simple-;", "simple", 6},
        {"d", "example.com; s", "example.com", 11},
        {"s", "-sel.x1;", "-sel.x1", 7},
        {"i", "user@mail.example.com;", "user@mail.example.com", 21},
        {"i", "@example.com", "@example.com", 12},
        {"i", "12;", "12", 2},
        {"i", "abc", "", 0},
        {"q", "dns/txt;", "dns/txt", 7},
        {"q", "dns/t=78t", "dns/txt", 9},
        // a colon inside the options is part of them, as the option characters allow
        {"q", "dns/txt : other ;", "dns/txt:other", 16},
        {"q", "dns : ;", "dns", 6},
        {"b", "abcd efgh ;", "abcd efgh ", 10},
        {"bh", "ab+/= =;", "ab+/= =", 7},
        {"r", "anything goes (here) ;", "anything goes (here) ", 21},
    };
    // Each case is traced by its tag and input so a failing row can be found in the table.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        auto read = value(c.name, c.text);
        EXPECT_EQ(read.value, c.value);
        EXPECT_EQ(read.consumed, c.consumed);
    }
}

// Every message names the rule its tag broke. t and x allow at most twelve digits, leading zeros
// included, so "00000000000001" fails even though its value is one.
TEST(DkimTagValue, BrokenValuesThrowTheirTexts)
{
    struct Case
    {
        const char *name, *text, *error;
    } cases[] = {
        {"v", ";", "version can not be empty"},
        {"t", "1234567890123", "timestamp is too long"},
        {"t", "00000000000001", "timestamp is too long"},
        {"x", "00000000000001", "expiration is too long"},
        {"a", "rsa", "missing -"},
        {"a", "rsa-1x", "invalid algorithm"},
        {"a", "-sha256", "invalid algorithm"},
        {"s", "sel.", "invalid selector"},
        {"s", ".sel", "invalid selector"},
        {"s", "", "invalid selector"},
        {"d", "localhost", "invalid domain part"},
        {"q", "dns/t=7", "string too short for quoted chars"},
        {"q", "dns/t=7x", "invalid hex character"},
        {"c", "/simple", "invalid hypenated word"},
        {"b", "=abc", "invalid base64 string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        EXPECT_EQ(error(c.name, c.text), c.error);
    }
    // 77 zeros and a 1 is 78 digits: l rejects this by digit count, while the 23-digit cases in
    // the next test are rejected by value.
    std::string digits(77, '0');
    EXPECT_EQ(error("l", digits + "1"), "length count is too long");
}

TEST(DkimTagValue, NumbersAreReadAsUnsigned64Bits)
{
    // times after 2038 are valid; what does not fit 64 bits is a tag error like the others
    struct Case
    {
        const char *text, *time, *length;
    } cases[] = {
        {"0", "0", "0"},
        {"2147483648", "2147483648", "2147483648"},
        {"4102444800", "4102444800", "4102444800"},
        {"99999999999", "99999999999", "99999999999"},
        {"999999999999", "999999999999", "999999999999"},
        {"18446744073709551615", "timestamp is too long", "18446744073709551615"},
        {"018446744073709551615", "timestamp is too long", "18446744073709551615"},
        {"18446744073709551616", "timestamp is too long", "length count is too large"},
        {"99999999999999999999999", "timestamp is too long", "length count is too large"},
    };
    // Folds a value or an error message into one string, so each row can hold either outcome in
    // the same column.
    auto read = [](const char *name, const std::string &text) {
        try {
            return value(name, text).value;
        } catch (const std::runtime_error &e) {
            return std::string(e.what());
        }
    };
    // Each text is read as t, x and l. t and x share the twelve-digit limit and differ only in the
    // wording of their error. l drops a leading zero, takes values up to 18446744073709551615 and
    // calls anything above that too large.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read("t", c.text), c.time);
        EXPECT_EQ(read("x", c.text),
                  c.time == std::string("timestamp is too long") ? "expiration is too long" : c.time);
        EXPECT_EQ(read("l", c.text), c.length);
    }
    // v is read as a number too, so 23 nines overflow it and the error says too large, not too
    // long.
    EXPECT_EQ(error("v", "99999999999999999999999"), "version is too large");
}

// With strict false the tag name chooses no rule. "x" is read up to the semicolon and keeps its
// trailing blank, four bytes in all.
TEST(DkimTagValue, WithoutStrictEveryTagTakesTheGenericValue)
{
    auto read = value("x", "abc ; y", false);
    EXPECT_EQ(read.value, "abc ");
    EXPECT_EQ(read.consumed, 4u);
    // 8-bit bytes and controls other than white space end a generic value
    read = value("v", "1\x80", false);
    EXPECT_EQ(read.value, "1");
}

// Items are split at '|' and their quoted pairs decoded, so "=20" becomes a space. Reading stops
// before ';', which puts consumed one below the text size. In the broken list the item "To c" is
// not taken: the reader keeps "From:a" and stops at byte 9, after the blank that follows '|'.
TEST(DkimCopiedHeaderFields, ItemsAreDecodedAndTheListStopsBeforeTheSemicolon)
{
    std::string text = "From:a=20b|To:c;";
    std::vector<std::string> list;
    DkimCopiedHeaderFields fields(text.data(), text.size(), list);
    EXPECT_EQ(list, (std::vector<std::string>{"From:a b", "To:c"}));
    EXPECT_EQ(fields.consumed(), text.size() - 1);

    std::string broken = "From:a | To c;";
    list.clear();
    DkimCopiedHeaderFields partial(broken.data(), broken.size(), list);
    EXPECT_EQ(list, (std::vector<std::string>{"From:a"}));
    EXPECT_EQ(partial.consumed(), 9u);
}

// Blanks around colons are skipped, so "from : to;" gives two names and consumes 9 bytes. A
// trailing colon is consumed with the list, 8 bytes of "from:to:;". An empty list throws.
TEST(DkimHeaderFields, NamesAroundColonsAreReadAndATrailingColonConsumed)
{
    std::string text = "from : to;";
    DkimHeaderFields spaced(text.data(), text.size());
    EXPECT_EQ(spaced.names(), (std::vector<std::string>{"from", "to"}));
    EXPECT_EQ(spaced.consumed(), 9u);

    text = "from:to:;";
    DkimHeaderFields trailing(text.data(), text.size());
    EXPECT_EQ(trailing.names(), (std::vector<std::string>{"from", "to"}));
    EXPECT_EQ(trailing.consumed(), 8u);

    text = ";";
    EXPECT_THROW(DkimHeaderFields(text.data(), text.size()), std::runtime_error);
}

TEST(DkimHeaderFields, WritingPlacesFoldPointsNearTheLineEnd)
{
    // Parses the list, then encodes it with the standard capabilities into out through a string
    // sink.
    auto write = [](const std::string &list) {
        DkimHeaderFields fields(list.data(), list.size());
        std::string out;
        Zorvane::Filter::String sink(&out);
        fields.encode(Capabilities::standard(), &sink, false);
        return out;
    };
    // A list that fits on the line is written exactly as it was read.
    EXPECT_EQ(write("from:to:subject"), "from:to:subject");
    // column 2 + 60 + ":" + 12 = 75 crosses 74: a space before the name
    std::string a(60, 'a'), b(12, 'b');
    EXPECT_EQ(write(a + ":" + b), a + ": " + b);
    // exactly 73 columns before the separator: ": " and the column restarts
    std::string c(71, 'c');
    EXPECT_EQ(write(c + ":x:y"), c + ": x:y");
    // 74 or more: " :"
    std::string d(72, 'd');
    EXPECT_EQ(write(d + ":x"), d + " :x");
}
