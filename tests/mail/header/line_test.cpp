/*
 * Tests how Line reads one header field and writes it again. Empty text and text without a usable
 * colon throw typed errors that carry a length or a position. A parsed line gives a name, a value
 * with its offset from the line start, and a size that counts one line end. Values keep the name
 * of their field after the Line is gone. Writing depends on the Capabilities given, and validity
 * is checked by the class that the field name selects.
 */
#include "mail/header/line.h"

#include <string>

#include <gtest/gtest.h>

#include "../written.h"
#include "mail/header/errors.h"

using namespace Zorvane::Mime;
using MailTest::written;

// The length is what the line end takes up: 2 for "\r\n", 1 for "\n", and 0 for empty text. With
// "\r\nX: y\r\n" only the first line end counts, so the following field does not change the
// result.
TEST(LineKey, EmptyLinesAreTheirOwnError)
{
    struct Case
    {
        std::string text;
        size_t length;
    } cases[] = {{"\r\n", 2}, {"\n", 1}, {"", 0}, {"\r\nX: y\r\n", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Line line(c.text.data(), c.text.size());
            FAIL() << "read as a field";
        } catch (const EmptyLine &error) {
            EXPECT_STREQ(error.what(), "Empty line");
            EXPECT_EQ(error.length(), c.length);
        }
    }
}

// "Missing colon" is reported when a line end comes before any colon, with the position just past
// it: "no colon here" is 13 bytes plus 2 for CRLF, giving 15. With no line end, the position is
// the text's size, so "two words: value" gives 16: the blank inside the name refuses the whole
// text.
TEST(LineKey, LinesWithoutAColonAreRefusedWithTheirPosition)
{
    struct Case
    {
        std::string text;
        std::string error;
        uint64_t position;
    } cases[] = {
        {"no colon here\r\nX: y\r\n", "Missing colon", 15},
        {"nocolon\nX: y\n", "Missing colon", 8},
        {"nocolon", "Key cannot be retrieved (no colon)", 7},
        {"two words: value", "Key cannot be retrieved (no colon)", 16},
        {" leading: value", "Key cannot be retrieved (no colon)", 15},
        // a name has a character at least
        {": value\r\n", "Missing field name", 0},
        {":\n", "Missing field name", 0},
        {":", "Missing field name", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            Line line(c.text.c_str());
            FAIL() << "read as a field";
        } catch (const ParseError &error) {
            EXPECT_EQ(error.what(), c.error);
            EXPECT_EQ(error.position(), c.position);
        }
    }
}

// The value offset skips the colon and the blanks after it: "X:" is 2 and "  \t " is 4, giving 6.
// The size stops after the field's own line end, so "X:  \t value\r\n" is 13 and the next field is
// not counted. A folded "X: one\r\n\ttwo\r\n" is 14.
TEST(LineKey, NameValueAndOffsets)
{
    struct Case
    {
        std::string text;
        std::string name;
        std::string value;
        uint64_t valueOffset;
        uint64_t size;
    } cases[] = {
        {"Subject: hello\r\n", "Subject", "hello", 9, 16},
        {"X:  \t value\r\nNext: x\r\n", "X", "value", 6, 13},
        // blanks after the value are out of its view, but consumed
        {"X: value \t \r\n", "X", "value", 3, 13},
        // a continuation line starting with a tab belongs to the value
        {"X: one\r\n\ttwo\r\nY: z\r\n", "X", "one\r\n\ttwo", 3, 14},
        // a value starting on a continuation line starts with the line break
        {"X:\r\n folded\r\n", "X", "\r\n folded", 2, 13},
        // the obsolete form: blanks between name and colon
        {"Subject \t: old\r\n", "Subject", "old", 11, 16},
        {"X: last", "X", "last", 3, 7},
        {"X:", "X", "", 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Line line(c.text.data(), c.text.size());
        EXPECT_EQ(line.key().view(), c.name);
        EXPECT_EQ(line.value().view(), c.value);
        EXPECT_EQ(line.key().valueOffset(), c.valueOffset);
        EXPECT_EQ(line.size(), c.size);
        // The value refers to the same bytes as the line's key, not to a copy of the name.
        EXPECT_EQ(line.value().key().data(), line.key().data());
        EXPECT_EQ(line.value().key().size(), line.key().size());
    }
}

TEST(LineKey, AValueKeepsItsNameWhenTheLineGoes)
{
    // a value outlives the Line it came from (a Header makes Lines when
    // asked), and still writes as its field's class does
    Line::ExtValue value;
    {
        Line first("To: a@b.example\r\n");
        Line copy = first;
        // A default-constructed Line that receives a value by assignment must also carry the key
        // over.
        Line assigned;
        assigned = first;
        EXPECT_EQ(copy.value().key().view(), "To");
        EXPECT_EQ(assigned.value().key().view(), "To");
        value = copy.value();
    }
    EXPECT_EQ(value.key().view(), "To");
    EXPECT_EQ(value.view(), "a@b.example");
}

TEST(LineKey, AFailedSetLeavesTheLine)
{
    Line line("X: y\r\n");
    // The text has no colon, so the set throws. The checks after it show that the former key and
    // value stay in place.
    EXPECT_THROW(line.set("broken"), ParseError);
    EXPECT_EQ(line.key().view(), "X");
    EXPECT_EQ(line.value().view(), "y");
}

TEST(LineWrite, RawUnlessTheTransportCannotTakeIt)
{
    // Under standard capabilities, bare LF line ends, including the one inside the folded value,
    // are written as CRLF.
    Line ascii("Received: from a\n\tby b\n");
    EXPECT_EQ(written(ascii, Capabilities::standard()), "Received: from a\r\n\tby b\r\n");
    // a lone CR inside the value stays inside the field
    Line lonecr("X-A: a\rBcc: b\r\n");
    EXPECT_EQ(written(lonecr, Capabilities::utf8()), "X-A: a\r\n Bcc: b\r\n");
    Line twice("X-A: a\r\rb\r\n");
    // Each lone CR becomes CRLF followed by a space. Two CRs in a row therefore give a
    // continuation line that holds only a blank.
    EXPECT_EQ(written(twice, Capabilities::standard()), "X-A: a\r\n \r\n b\r\n");
    Line folded("X-A: a\r b\r");
    EXPECT_EQ(written(folded, Capabilities::standard()), "X-A: a\r\n b\r\n");

    // The literal is split so that "e" is not read as part of the \x9f hex escape.
    Line subject("Subject: Gr\xc3\xbc\xc3\x9f"
                 "e\r\n");
    EXPECT_EQ(written(subject, Capabilities::utf8()), "Subject: Gr\xc3\xbc\xc3\x9f"
                                                      "e\r\n");
    std::string seven = written(subject, Capabilities::standard());
    // Under standard capabilities the non-ASCII value becomes a q-encoded utf-8 word, and every
    // byte written is below 0x80.
    EXPECT_EQ(seven.rfind("Subject: =?utf-8?q?", 0), 0u) << seven;
    EXPECT_EQ(seven.substr(seven.size() - 4), "?=\r\n");
    for (unsigned char c : seven) EXPECT_LT(c, 0x80);
}

TEST(LineWrite, ShortLinePreferenceRewrites)
{
    // The second number of BufferSize sets where folding happens. "Comments: one two three four
    // five six" is 37 characters, and adding " seven" would make 43, which is past 40, so the line
    // folds before "seven".
    Capabilities narrow(false, false, Zorvane::Filter::BufferSize(998, 40));
    Line line("Comments: one two three four five six seven eight nine ten\r\n");
    std::string out = written(line, narrow);
    EXPECT_EQ(out, "Comments: one two three four five six\r\n seven eight nine ten\r\n");
    // both flags set: rewritten although nothing else asks for it
    Capabilities verbatim(true, true, Zorvane::Filter::BufferSize(998, 78));
    Line spaced("X-Y:   a    b\r\n");
    // When the field is rewritten, runs of blanks inside the value collapse to one. The blanks
    // between the colon and the value are kept as read.
    EXPECT_EQ(written(spaced, verbatim), "X-Y:   a b\r\n");
}

TEST(LineWrite, UnparsableStructuredValuesAreWrittenAsTheyAre)
{
    Line type("Content-Type: no slash \xc3\xa9\nX: y\r\n");
    // The Content-Type class refuses this value, so it is written byte for byte, 8-bit text
    // included, even under standard capabilities. Writing stops at the LF, and a CRLF is written
    // in its place.
    EXPECT_EQ(written(type, Capabilities::standard()), "Content-Type: no slash \xc3\xa9\r\n");
    // line ends inside the value stay inside the field
    Line broken("Content-Type: \xc3\xa9\rBcc: x\r\n\tnext\r\n");
    EXPECT_EQ(written(broken, Capabilities::standard()), "Content-Type: \xc3\xa9\r\n Bcc: x\r\n\tnext\r\n");
    Line parsed("Content-Type: text/plain; charset=\"utf-8\"; name=\"caf\xc3\xa9\"\r\n");
    std::string out = written(parsed, Capabilities::standard());
    for (unsigned char c : out) EXPECT_LT(c, 0x80) << out;
}

TEST(LineWrite, AddressFieldsAreReencoded)
{
    Line from("From: J\xc3\xb6rg <j@b\xc3\xbc"
              "cher.example>\r\n");
    // The display name becomes a q-encoded word, and the non-ASCII host is written in its xn--
    // form.
    EXPECT_EQ(written(from, Capabilities::standard()), "From: =?utf-8?q?J=C3=B6rg?= <j@xn--bcher-kva.example>\r\n");
}

// Unknown and X- names accept any value. Sender takes a single mailbox. The ARC and DKIM rows each
// fail when a tag shown in the valid row is missing, such as i=, t= or d=. Authentication-Results
// needs a result after the identifier.
TEST(LineValid, ByTheClassOfTheName)
{
    struct Case
    {
        const char *text;
        bool valid;
    } cases[] = {
        {"Content-ID: <a@b>\r\n", true},
        {"Content-ID: <a@b\r\n", false},
        {"X-Anything: ((((\r\n", true},
        {"Content-Type: text\r\n", false},
        {"Content-Type: text/plain\r\n", true},
        {"Content-Transfer-Encoding: base64\r\n", true},
        {"Content-Transfer-Encoding: base65\r\n", false},
        {"From: a@b.example, c@d.example\r\n", true},
        {"From: a@b.example,, <c@d.example\r\n", false},
        {"Sender: a@b.example, c@d.example\r\n", false},
        {"To: group: a@b.example;, c@d.example\r\n", true},
        {"Unknown: <<<\r\n", true},
        {"Authentication-Results: example.org; spf=pass smtp.mailfrom=example.org\r\n", true},
        {"Authentication-Results: example.org\r\n", false},
        {"ARC-Authentication-Results: i=1; example.org; none\r\n", true},
        {"ARC-Authentication-Results: example.org; none\r\n", false},
        {"ARC-Seal: i=1; a=rsa-sha256; b=YWJj; cv=none; d=example.org; s=arc; t=1\r\n", true},
        {"ARC-Seal: i=1; a=rsa-sha256; b=YWJj; cv=none; d=example.org; s=arc\r\n", false},
        {"ARC-Message-Signature: i=1; a=rsa-sha256; d=example.org; s=arc; h=from; bh=YWJj; b=YWJj\r\n", true},
        {"ARC-Message-Signature: a=rsa-sha256; d=example.org; s=arc; h=from; bh=YWJj; b=YWJj\r\n", false},
        {"DKIM-Signature: v=1; a=rsa-sha256; d=example.org; s=sel; h=from; bh=YWJj; b=YWJj\r\n", true},
        {"DKIM-Signature: v=1; a=rsa-sha256; s=sel; h=from; bh=YWJj; b=YWJj\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Line(c.text).valid(), c.valid);
    }
}

TEST(LineStrings, KeysCompareIgnoringCase)
{
    Key key("Content-Type");
    // Equality ignores case but not length, so a trailing blank is enough to make the comparison
    // fail.
    EXPECT_TRUE(key == "content-type");
    EXPECT_FALSE(key == "content-type ");
    EXPECT_TRUE(key.matches({"to", "CONTENT-TYPE"}));
    // An empty list of names never matches.
    EXPECT_FALSE(key.matches({}));
}
