#include "mail/header/header.h"
#include "mail/multipart/empty.h"
#include "mime/fields/content_type.h"
#include "../written.h"
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using namespace Zorvane::Mime;
using MailTest::written;

namespace {

// a header read from a text that the test keeps alive
struct Block
{
    std::string text;
    Header header;
    explicit Block(std::string raw) : text(std::move(raw)), header(text.data(), text.size()) {}
};

}

TEST(HeaderLookup, MissingFieldsGiveTheSharedEmptyValue)
{
    Block block("To: a@b.example\r\n\r\n");
    const Value &value = block.header.get("cc");
    EXPECT_EQ(&value, &empty_value());
    EXPECT_EQ(value.size(), 0u);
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
    ++it;
    EXPECT_EQ(it.index(), 2u);
    EXPECT_EQ(it.value().view(), "3");
    ++it;
    EXPECT_TRUE(it == header.end());
    auto old = it++;
    EXPECT_TRUE(old == header.end());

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
    EXPECT_TRUE(one.header.covers(other.header));
    EXPECT_TRUE(one.header.matches(other.header));
    EXPECT_TRUE(more.header.covers(one.header));
    EXPECT_FALSE(more.header.matches(one.header));
    EXPECT_TRUE(one.header.covers(Header()));
    EXPECT_TRUE(one.header.contains("x"));
    EXPECT_FALSE(one.header.contains("x "));
    EXPECT_EQ(more.header.all("X").size(), 1u);
}

TEST(HeaderLookup, EightBitIsJudgedByValuesOnly)
{
    Block name("X-\xc3\xa9: plain\r\n\r\n");
    EXPECT_TRUE(name.header.sevenbit());
    Block value("X: caf\xc3\xa9\r\n\r\n");
    EXPECT_TRUE(value.header.eightbit());
}

TEST(HeaderLookup, Multipart)
{
    EXPECT_TRUE(Block("Content-Type: multipart/mixed; boundary=x\r\n\r\n").header.multipart());
    EXPECT_FALSE(Block("Content-Type: multipart/mixed\r\n\r\n").header.multipart());
    EXPECT_FALSE(Block("Content-Type: text/plain\r\n\r\n").header.multipart());
    EXPECT_FALSE(Header().multipart());
}

TEST(HeaderEdit, SetReplacesTheFirstAndRemovesTheOthers)
{
    Block block("Received: a\r\nX-A: 1\r\nReceived: b\r\n\r\n");
    block.header.set("received", "c");
    EXPECT_EQ(written(block.header), "received: c\r\nX-A: 1\r\n\r\n");
    block.header.set("received", "").set("", "x").set(nullptr, "x");
    EXPECT_EQ(block.header.size(), 2u);
}

TEST(HeaderEdit, ContentFieldsAreNormalisedUnderTheirOwnName)
{
    Header header;
    header.set("content-type", "TEXT/plain; charset=utf-8");
    EXPECT_EQ(header.lines()[0].key().view(), "Content-Type");
    header.set("content-type", "noslash");
    EXPECT_EQ(written(header), "content-type: noslash\r\n\r\n");
}

TEST(HeaderEdit, SetThroughAnIteratorKeepsTheName)
{
    Block block("SUBJECT: old\r\nX: 1\r\n\r\n");
    block.header.set(block.header.find("subject"), "new");
    EXPECT_EQ(written(block.header), "SUBJECT: new\r\nX: 1\r\n\r\n");
    block.header.set(block.header.end(), "ignored");
    EXPECT_EQ(block.header.size(), 2u);
}

TEST(HeaderEdit, AppendPrependAndRemove)
{
    Header header;
    header.append("X-B", "2").prepend("X-A", "1").append("x-a", "3");
    EXPECT_EQ(written(header), "X-A: 1\r\nX-B: 2\r\nx-a: 3\r\n\r\n");
    auto it = header.find("x-a");
    auto next = header.remove(it);
    EXPECT_EQ(next.index(), 0u);
    EXPECT_EQ(next.key().view(), "X-B");
    header.remove("X-A");
    EXPECT_EQ(written(header), "X-B: 2\r\n\r\n");
    header.remove(size_t{0});
    EXPECT_EQ(header.size(), 0u);
    header.append("To", "a@b.example").append("Cc", "c@d.example");
    header.remove([](const Line &line) { return line.key() == "to"; });
    EXPECT_EQ(written(header), "Cc: c@d.example\r\n\r\n");
}

TEST(HeaderEdit, SortingOneNameKeepsTheOthersInPlace)
{
    Block block("X: c\r\nY: 1\r\nX: a\r\nZ: 2\r\nX: b\r\n\r\n");
    block.header.sort(Key("x"), [](const Value &a, const Value &b) { return a.view() < b.view(); });
    EXPECT_EQ(written(block.header), "X: a\r\nY: 1\r\nX: b\r\nZ: 2\r\nX: c\r\n\r\n");
    block.header.sort([](const Line &a, const Line &b) { return a.key().view() > b.key().view(); });
    EXPECT_EQ(block.header.lines()[0].key().view(), "Z");
}

TEST(HeaderEdit, FieldNamesMustBeFieldNames)
{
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
    EXPECT_THROW(header.append("", "v"), std::invalid_argument);
}

TEST(HeaderEdit, ValuesCannotStartAField)
{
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
        EXPECT_EQ(written(header), "X: 1\r\n\r\n");
    }
    // a folded value is fine
    Header header;
    header.set("Comments", "one\r\n two");
    EXPECT_EQ(written(header), "Comments: one two\r\n\r\n");
}

TEST(HeaderEdit, StructuredValuesAreParsedAndWritten)
{
    Header header;
    header.set("To", "Mary Smith <mary@x.test>,jdoe@example.org");
    header.set("From", "\"Joe Q. Public\" <john.q.public@example.com>");
    header.set("Subject", "caf\xc3\xa9");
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
    EXPECT_EQ(std::string(text, 3), "abc");
    Zorvane::Filter::Memory memory;
    memory.append("one ", 4, false);
    memory.append("two", 3, false);
    EXPECT_EQ(std::string(header.preserve(memory), 7), "one two");
    Zorvane::Filter::Memory empty;
    EXPECT_STREQ(header.preserve(empty), "");
}

TEST(HeaderText, WithoutAnEmptyLineTheBlockEndsInCrlf)
{
    Header header;
    EXPECT_EQ(written(header), "\r\n");
    header.append("X", "1");
    EXPECT_EQ(written(header), "X: 1\r\n\r\n");
}
