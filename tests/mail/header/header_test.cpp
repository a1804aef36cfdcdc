/*
 * Checks Header from the caller's side: lookup and iteration by name in any case, comparison of
 * headers, and edits that set, add, remove and sort lines. It also covers typed values such as
 * DKIM signatures, dates and content fields, the refusal of names and values that could start a
 * new field, and text kept by preserve. Most checks compare the output of written with exact
 * bytes. DKIM checks parse the written value again with DkimSignature, and dates are read back by
 * a Python reader.
 */
#include "mail/header/header.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../python_reader.h"
#include "../written.h"
#include "mail/dkim/signature.h"
#include "mail/header/dkim_header.h"
#include "mail/header/empty_value.h"
#include "mime/fields/content_type.h"
#include "mime/fields/date_time.h"

using namespace Zorvane::Mime;
using MailTest::written;

namespace {

// a header read from a text that the test keeps alive
struct Block
{
    std::string text;
    Header header;
    // text must be declared before header, because members are built in that order and header is
    // built from text's buffer.
    explicit Block(std::string raw) : text(std::move(raw)), header(text.data(), text.size()) {}
};

}

TEST(HeaderLookup, MissingFieldsGiveAnEmptyValue)
{
    Block block("To: a@b.example\r\n\r\n");
    // A missing name gives an empty value, not an error, and names match in any case, so "TO"
    // finds "To".
    const Value value = block.header.get("cc");
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(value.view(), "");
    EXPECT_EQ(&empty_value(), &empty_value());
    EXPECT_EQ(block.header.get("TO").view(), "a@b.example");
}

TEST(HeaderLookup, IteratorsWalkByName)
{
    Block block("To: 1\r\nCc: 2\r\nTO: 3\r\n\r\n");
    const Header &header = block.header;
    auto it = header.find("to");
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(it.index(), 0u);
    // ++ skips Cc and lands on TO at index 2, so it moves to the next line of that name; past the
    // last match it equals end(), and post-increment there returns end().
    ++it;
    EXPECT_EQ(it.index(), 2u);
    EXPECT_EQ(it.value().view(), "3");
    ++it;
    EXPECT_TRUE(it == header.end());
    auto old = it++;
    EXPECT_TRUE(old == header.end());

    // rfind starts at the last match, TO, and ++ moves toward the front; its index() is 0 on that
    // line, where the forward iterator gave 2.
    auto back = header.rfind("to");
    EXPECT_EQ(back.index(), 0u);
    EXPECT_EQ(back.key().view(), "TO");
    back++;
    EXPECT_EQ(back.key().view(), "To");
    ++back;
    EXPECT_TRUE(back == header.rend());
    EXPECT_TRUE(header.find("bcc") == header.end());
    EXPECT_TRUE(header.rfind("bcc") == header.rend());
}

TEST(HeaderLookup, ContainsCoversAndMatches)
{
    Block one("X: ABC\r\n\r\n");
    Block other("x: abc\r\n\r\n");
    Block more("x: abc\r\nY: 1\r\n\r\n");
    // covers holds for the same line in another case, from a header with one line more, and toward
    // an empty header; matches fails when one side has a line, Y, that the other lacks.
    EXPECT_TRUE(one.header.covers(other.header));
    EXPECT_TRUE(one.header.matches(other.header));
    EXPECT_TRUE(more.header.covers(one.header));
    EXPECT_FALSE(more.header.matches(one.header));
    EXPECT_TRUE(one.header.covers(Header()));
    EXPECT_TRUE(one.header.contains("x"));
    // A trailing blank stays part of the name asked for.
    EXPECT_FALSE(one.header.contains("x "));
    EXPECT_EQ(more.header.all("X").size(), 1u);
}

TEST(HeaderLookup, EightBitIsJudgedByValuesOnly)
{
    Block name("X-\xc3\xa9: plain\r\n\r\n");
    // 8-bit bytes in a name leave the header sevenbit; in a value they make it eightbit.
    EXPECT_TRUE(name.header.sevenbit());
    Block value("X: caf\xc3\xa9\r\n\r\n");
    EXPECT_TRUE(value.header.eightbit());
}

TEST(HeaderLookup, Multipart)
{
    // multipart() needs a multipart type with a boundary parameter; an empty header has neither.
    EXPECT_TRUE(Block("Content-Type: multipart/mixed; boundary=x\r\n\r\n").header.multipart());
    EXPECT_FALSE(Block("Content-Type: multipart/mixed\r\n\r\n").header.multipart());
    EXPECT_FALSE(Block("Content-Type: text/plain\r\n\r\n").header.multipart());
    EXPECT_FALSE(Header().multipart());
}

TEST(HeaderEdit, SetReplacesTheFirstAndRemovesTheOthers)
{
    Block block("Received: a\r\nX-A: 1\r\nReceived: b\r\n\r\n");
    block.header.set("received", "c");
    // The first Received keeps its place before X-A but takes the name as given in the call; the
    // later one is gone.
    EXPECT_EQ(written(block.header), "received: c\r\nX-A: 1\r\n\r\n");
    // None of these calls throws and the count stays two; set returns the header, so calls chain.
    block.header.set("received", "").set("", "x").set(nullptr, "x");
    EXPECT_EQ(block.header.size(), 2u);
}

TEST(HeaderEdit, ContentFieldsAreNormalisedUnderTheirOwnName)
{
    Header header;
    header.set("content-type", "TEXT/plain; charset=utf-8");
    EXPECT_EQ(header.lines()[0].key().view(), "Content-Type");
    header.set("content-type", "noslash");
    // A Content-Type value that parses is stored as Content-Type whatever case was given;
    // "noslash" does not parse, so the name stays as given, yet it still replaces the first line.
    EXPECT_EQ(written(header), "content-type: noslash\r\n\r\n");
}

TEST(HeaderEdit, SetThroughAnIteratorKeepsTheName)
{
    Block block("SUBJECT: old\r\nX: 1\r\n\r\n");
    block.header.set(block.header.find("subject"), "new");
    EXPECT_EQ(written(block.header), "SUBJECT: new\r\nX: 1\r\n\r\n");
    // Through end(), set does nothing and throws nothing.
    block.header.set(block.header.end(), "ignored");
    EXPECT_EQ(block.header.size(), 2u);
}

TEST(HeaderEdit, AppendPrependAndRemove)
{
    Header header;
    header.append("X-B", "2").prepend("X-A", "1").append("x-a", "3");
    // Names are kept as given, so x-a is a third line, not merged with X-A.
    EXPECT_EQ(written(header), "X-A: 1\r\nX-B: 2\r\nx-a: 3\r\n\r\n");
    auto it = header.find("x-a");
    auto next = header.remove(it);
    // remove returns an iterator at the removed line's index, 0, which now holds X-B; it does not
    // move on to the next x-a line.
    EXPECT_EQ(next.index(), 0u);
    EXPECT_EQ(next.key().view(), "X-B");
    header.remove("X-A");
    EXPECT_EQ(written(header), "X-B: 2\r\n\r\n");
    header.remove(size_t{0});
    EXPECT_EQ(header.size(), 0u);
    header.append("To", "a@b.example").append("Cc", "c@d.example");
    // key() == "to" holds for To, so Key compares without case.
    header.remove([](const Line &line) { return line.key() == "to"; });
    EXPECT_EQ(written(header), "Cc: c@d.example\r\n\r\n");
}

TEST(HeaderEdit, SortingOneNameKeepsTheOthersInPlace)
{
    Block block("X: c\r\nY: 1\r\nX: a\r\nZ: 2\r\nX: b\r\n\r\n");
    block.header.sort(Key("x"), [](const Value &a, const Value &b) { return a.view() < b.view(); });
    // Only the X lines are reordered by value, into the places 0, 2 and 4 they already held; Y and
    // Z stay where they are.
    EXPECT_EQ(written(block.header), "X: a\r\nY: 1\r\nX: b\r\nZ: 2\r\nX: c\r\n\r\n");
    block.header.sort([](const Line &a, const Line &b) { return a.key().view() > b.key().view(); });
    EXPECT_EQ(block.header.lines()[0].key().view(), "Z");
}

TEST(HeaderEdit, DkimSignaturesAreSortedAmongTheirOwnPlaces)
{
    auto signature = [](const char *domain) {
        return std::string("v=1; a=rsa-sha256; d=") + domain + "; s=s; h=from; bh=YWJj; b=YWJj";
    };
    Block block("From: a@x.test\r\n"
                "DKIM-Signature: " +
                signature("c.test") +
                "\r\n"
                "DKIM-Signature: not a signature\r\n"
                "Subject: s\r\n"
                "dkim-signature: " +
                signature("a.test") +
                "\r\n"
                "DKIM-Signature: v=1; a=rsa-sha256; s=s; h=from; bh=YWJj; b=YWJj\r\n"
                "DKIM-Signature: " +
                signature("b.test") + "\r\n\r\n");
    // B before C before A: the three strict signatures take the places 1, 4 and 6 in that order; the
    // line that is no signature and the one without d= (incomplete) keep theirs
    auto rank = [](const DkimSignature &signature) {
        // b.test ranks 0, c.test 1 and any other domain 2.
        return signature.domain() == "b.test" ? 0 : signature.domain() == "c.test" ? 1 : 2;
    };
    // Each moved line keeps its own name, so the lower-case dkim-signature line, a.test, ends up
    // in the last place.
    block.header.sort([&](const DkimSignature &a, const DkimSignature &b) { return rank(a) < rank(b); });
    EXPECT_EQ(written(block.header), "From: a@x.test\r\n"
                                     "DKIM-Signature: " +
                                         signature("b.test") +
                                         "\r\n"
                                         "DKIM-Signature: not a signature\r\n"
                                         "Subject: s\r\n"
                                         "DKIM-Signature: " +
                                         signature("c.test") +
                                         "\r\n"
                                         "DKIM-Signature: v=1; a=rsa-sha256; s=s; h=from; bh=YWJj; b=YWJj\r\n"
                                         "dkim-signature: " +
                                         signature("a.test") + "\r\n\r\n");
    Header empty;
    empty.sort([](const DkimSignature &, const DkimSignature &) { return false; });
    EXPECT_EQ(empty.size(), 0u);
}

TEST(HeaderEdit, DkimHeaderIsPrependedFoldedAtItsWhiteSpace)
{
    // b= has runs of 72, 72 and 28 letters split by blanks, giving fold points within it; the
    // whole value is several lines long.
    std::string value = "v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=selector; t=1700000000; "
                        "h=from:to:subject:date:message-id; bh=" +
                        std::string(44, 'B') + "; b=" + std::string(72, 'C') + " " + std::string(72, 'D') + " " +
                        std::string(28, 'E');
    Block block("From: a@x.test\r\n\r\n");
    block.header.prepend(DkimHeader(value));
    ASSERT_EQ(block.header.size(), 2u);
    const Line &line = block.header.lines()[0];
    EXPECT_EQ(line.key().view(), "DKIM-Signature");
    std::string raw = written(line);
    EXPECT_EQ(raw.substr(0, 20), "DKIM-Signature: v=1;");
    EXPECT_EQ(raw.substr(raw.size() - 2), "\r\n");
    // folded before every line grows past 78 characters
    for (size_t start = 0, end; start < raw.size(); start = end + 2) {
        end = raw.find("\r\n", start);
        // end - start leaves out the CRLF, so each line, the first one counted with its name, is
        // at most 78 characters; later lines begin with the fold's blank.
        EXPECT_LE(end - start, 78u);
        if (start > 0) {
            EXPECT_EQ(raw[start], ' ');
        }
    }
    // Counting the final CRLF, more than two line ends means at least two folds.
    EXPECT_GT(std::count(raw.begin(), raw.end(), '\n'), 2);
    DkimSignature read(line.value().data(), line.value().size(), true, false);
    DkimSignature given(value.data(), value.size(), true, false);
    // the same tags; the folds stay in the b= value as white space, which verifying drops
    auto unfolded = [](std::map<std::string, std::string> tags) {
        // The map is taken by value, so the parsed signatures keep their white space.
        for (auto &tag : tags) std::erase_if(tag.second, [](char c) { return std::isspace(c) != 0; });
        return tags;
    };
    EXPECT_EQ(unfolded(read.tags()), unfolded(given.tags()));
    EXPECT_EQ(written(block.header.lines()[1]), "From: a@x.test\r\n");

    // relaxed, its line breaks only mark fold points: no text can start a field of its own
    Header header;
    header.prepend(DkimHeader(std::string("v=1; c=relaxed; d=x.test\r\nBcc: evil@x.test\nTo: b@x.test")));
    ASSERT_EQ(header.size(), 1u);
    // Each break, whether CRLF or a lone LF, becomes one blank, so Bcc and To stay as text within
    // the one value.
    EXPECT_EQ(written(header), "DKIM-Signature: v=1; c=relaxed; d=x.test Bcc: evil@x.test To: b@x.test\r\n\r\n");
    // simple (no c=), written as given or not at all: such a break is refused and nothing added
    Header simple;
    EXPECT_THROW(simple.prepend(DkimHeader(std::string("v=1; d=x.test\r\nBcc: evil@x.test\nTo: b@x.test"))),
                 std::invalid_argument);
    EXPECT_EQ(simple.size(), 0u);
}

TEST(HeaderEdit, DkimHeaderIsFoldedWithinALongBButNeverWithinItsHeaderList)
{
    // a b= of a very long key and an h= of many names, neither with a blank
    std::string names = "from";
    // The list grows past 980 characters by no more than one name; with " h=" and ";" it still
    // fits within 998.
    for (int index = 0; names.size() < 980; ++index) names += ":x-name-" + std::to_string(index);
    const std::string value = "v=1; a=rsa-sha256; c=relaxed/simple; d=example.org; s=sel; h=" + names +
                              "; bh=" + std::string(44, 'B') + "; b=" + std::string(2980, 'C') + "=";
    Header header;
    header.prepend(DkimHeader(value));
    ASSERT_EQ(header.size(), 1u);
    const std::string raw = written(header.lines()[0]);
    // b= is folded into lines of the limit; h= stays whole on a line of its
    // own, since a fold in it would be a space that was never signed
    size_t whole = 0;
    for (size_t start = 0, end; start < raw.size(); start = end + 2) {
        end = raw.find("\r\n", start);
        const std::string line = raw.substr(start, end - start);
        if (line.find(names) != std::string::npos) ++whole;
        // line.size() excludes the CRLF; whole counts the lines that hold the complete list.
        EXPECT_LE(line.size(), 998u);
    }
    EXPECT_EQ(whole, 1u);
    // the same tags and names: the folds are white space within b=
    DkimSignature read(header.lines()[0].value().data(), header.lines()[0].value().size(), true, false);
    DkimSignature given(value.data(), value.size(), true, false);
    // The names must match exactly; b= matches once blanks are erased, so its folds added only
    // white space; bh= is unchanged.
    EXPECT_EQ(read.fields().names(), given.fields().names());
    std::string b = read.signature();
    std::erase_if(b, [](char c) { return std::isspace(c) != 0; });
    EXPECT_EQ(b, given.signature());
    EXPECT_EQ(read.hash(), given.hash());

    // an h= too long for a line cannot be written so that it verifies: refused, nothing added
    // " h=", the names and ";": a line of 1,000 characters
    names += ":" + std::string(996 - names.size() - 1, 'x');
    const std::string tooLong = "v=1; c=relaxed/relaxed; d=example.org; s=sel; h=" + names + "; b=AAAA";
    EXPECT_THROW(header.prepend(DkimHeader(tooLong)), std::invalid_argument);
    // The header keeps only the signature added before.
    EXPECT_EQ(header.size(), 1u);
}

TEST(HeaderEdit, DateIsSetAsAnRfc5322DateTime)
{
    Block block("Date: yesterday\r\nTo: a@x.test\r\ndate: today\r\n\r\n");
    // set(DateTime) writes the name Date into the first Date line's place and removes the later
    // date line.
    block.header.set(DateTime(1700000000, 330));
    // Offsets are in minutes: 330 is written +0530, and -90 below is written -0130.
    EXPECT_EQ(written(block.header), "Date: Wed, 15 Nov 2023 03:43:20 +0530\r\nTo: a@x.test\r\n\r\n");
    Header header;
    header.set(DateTime(-1, -90)).append("To", "a@x.test");
    EXPECT_EQ(written(header), "Date: Wed, 31 Dec 1969 22:29:59 -0130\r\nTo: a@x.test\r\n\r\n");

    // Python's mail library reads back the same moment and zone
    const struct
    {
        int64_t seconds;
        int offset;
    } moments[] = {{1700000000, 330}, {0, 0}, {-1, -90}, {253402300799, 0}, {-2208988800, 0}, {951782400, -600}};
    std::vector<std::string> texts;
    for (const auto &moment : moments) texts.push_back(DateTime(moment.seconds, moment.offset).text());
    // Each answer holds the seconds and the offset read back from text(), and both must equal the
    // pair in decimal.
    auto answers = MailTest::python("date", texts);
    ASSERT_EQ(answers.size(), texts.size());
    for (size_t index = 0; index < texts.size(); ++index) {
        SCOPED_TRACE(texts[index]);
        ASSERT_EQ(answers[index].size(), 2u);
        EXPECT_EQ(answers[index][0], std::to_string(moments[index].seconds));
        EXPECT_EQ(answers[index][1], std::to_string(moments[index].offset));
    }
}

TEST(HeaderEdit, FieldNamesMustBeFieldNames)
{
    // Each name holds a colon, a blank, a CRLF or 8-bit bytes; all three calls throw and add
    // nothing.
    const char *names[] = {"To: v@x.example, X", "Sub ject", "X\r\nBcc", "caf\xc3\xa9"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        Header header;
        EXPECT_THROW(header.set(name, "v"), std::invalid_argument);
        EXPECT_THROW(header.append(name, "v"), std::invalid_argument);
        EXPECT_THROW(header.prepend(name, "v"), std::invalid_argument);
        EXPECT_EQ(header.size(), 0u);
    }
    Header header;
    // append refuses an empty name, whereas set with one above only did nothing.
    EXPECT_THROW(header.append("", "v"), std::invalid_argument);
}

TEST(HeaderEdit, ValuesCannotStartAField)
{
    // Each value has a CR, LF or CRLF with no blank after it, which would end the value and start
    // another line; a trailing break counts too.
    const char *values[] = {"a\r\nBcc: v@x.example", "a\nBcc: v", "a\rBcc: v", "a\r\n",
                            "a@b.example\r\nBcc: v@x.example"};
    for (const char *value : values) {
        SCOPED_TRACE(value);
        Header header;
        header.append("X", "1");
        EXPECT_THROW(header.set("Subject", value), std::invalid_argument);
        EXPECT_THROW(header.set("To", value), std::invalid_argument);
        EXPECT_THROW(header.append("X-Y", value), std::invalid_argument);
        EXPECT_THROW(header.prepend("Comments", value), std::invalid_argument);
        EXPECT_THROW(header.set(header.begin(), value), std::invalid_argument);
        // After every refusal the header is still only X: 1.
        EXPECT_EQ(written(header), "X: 1\r\n\r\n");
    }
    // a folded value is fine
    Header header;
    header.set("Comments", "one\r\n two");
    // A break with a blank after it is a fold; its CRLF is dropped and the blank is kept.
    EXPECT_EQ(written(header), "Comments: one two\r\n\r\n");
}

TEST(HeaderEdit, StructuredValuesAreParsedAndWritten)
{
    Header header;
    header.set("To", "Mary Smith <mary@x.test>,jdoe@example.org");
    header.set("From", "\"Joe Q. Public\" <john.q.public@example.com>");
    header.set("Subject", "caf\xc3\xa9");
    // To is parsed and written with a blank after its comma, and the 8-bit Subject becomes a q
    // encoded word when written with no capabilities given; all values parsed, so valid() holds.
    EXPECT_EQ(written(header), "To: Mary Smith <mary@x.test>, jdoe@example.org\r\n"
                               "From: \"Joe Q. Public\" <john.q.public@example.com>\r\n"
                               "Subject: =?utf-8?q?caf=C3=A9?=\r\n\r\n");
    EXPECT_TRUE(header.valid());
}

TEST(HeaderEdit, AuthenticationFieldsAreParsedAndWrittenByTheirClasses)
{
    Header header;
    header.append("Authentication-Results", "mx.example.org;spf=pass (ok) smtp.mailfrom=a@example.org");
    header.append("ARC-Authentication-Results", " i = 1 ; mx.example.org ; none");
    header.append("ARC-Seal", "i=1;a=rsa-sha256;b=YWJj;cv=none;d=example.org;s=arc;t=1");
    // a value its class refuses is kept as text
    header.append("Authentication-Results", "mx.example.org; spf=");
    // Parsed values are written by their classes: the comment "(ok)" is dropped and the blanks
    // around "=" and ";" change. The refused value is written as given, and valid() is false.
    EXPECT_EQ(written(header), "Authentication-Results: mx.example.org; spf=pass smtp.mailfrom=a@example.org\r\n"
                               "ARC-Authentication-Results: i=1;mx.example.org; none\r\n"
                               "ARC-Seal: i=1; a=rsa-sha256; b=YWJj; cv=none; d=example.org; s=arc; t=1\r\n"
                               "Authentication-Results: mx.example.org; spf=\r\n\r\n");
    EXPECT_FALSE(header.valid());
}

TEST(HeaderText, PreservedTextsStay)
{
    Header header;
    const char *text = header.preserve("abc", 3);
    for (int i = 0; i < 100; ++i) header.append("X", "v");
    // The pointer from preserve still reads abc after a hundred appends.
    EXPECT_EQ(std::string(text, 3), "abc");
    Zorvane::Filter::Memory memory;
    memory.append("one ", 4, false);
    memory.append("two", 3, false);
    // The two chunks of 4 and 3 bytes come back as one run of 7; an empty Memory gives an empty
    // string, not null.
    EXPECT_EQ(std::string(header.preserve(memory), 7), "one two");
    Zorvane::Filter::Memory empty;
    EXPECT_STREQ(header.preserve(empty), "");
}

TEST(HeaderText, WithoutAnEmptyLineTheBlockEndsInCrlf)
{
    Header header;
    // An empty header is only the final CRLF; any lines are written before it.
    EXPECT_EQ(written(header), "\r\n");
    header.append("X", "1");
    EXPECT_EQ(written(header), "X: 1\r\n\r\n");
}
