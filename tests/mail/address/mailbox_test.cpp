/*
 * Tests reading and writing of display names, single mailboxes and comma-separated lists. It
 * covers how name words are joined, unquoted and decoded, and the messages broken forms throw. It
 * checks when a mailbox can be written under given capabilities and how strict and lenient lists
 * treat empty and broken items. It also checks that long lists fold at white space through a line
 * tracker, and that name and address pairs match Python's parser, with every written form reading
 * back to the same pairs.
 */
#include "mail/address/mailbox.h"

#include <string>

#include <gtest/gtest.h>

#include "../../filter/held_letters.h"
#include "../python_reader.h"
#include "../written.h"
#include "filter/line_tracker.h"
#include "mail/address/mailboxes.h"
#include "mime/fields/to_string.h"

using namespace Zorvane::Mime;
using MailTest::errorOf;
using MailTest::written;

namespace {

// Both helpers read the whole text, strictly unless told otherwise.
Mailbox mailbox(const std::string &text, bool strict = true) { return Mailbox(text.data(), text.size(), strict); }
Mailboxes mailboxes(const std::string &text, bool strict = true) { return Mailboxes(text.data(), text.size(), strict); }

// through a line-length tracker, as a header line writes it
std::string tracked(const Encodable &value, const Capabilities &capabilities)
{
    ToString sink;
    {
        // The tracker lives only inside the block, so it is destroyed before sink.text() is read.
        Zorvane::Filter::LineTracker tracker(&sink);
        value.encode(capabilities, &tracker, false);
    }
    return sink.text();
}

}

TEST(DisplayName, PhrasesAreJoinedAndDecoded)
{
    // consumed counts up to the '<' or ':' after the name, including the white space before it.
    // "John Doe <" gives 9, and "   spaced   out  <" gives 17 with its runs of spaces collapsed in
    // the name.
    struct Case
    {
        std::string text;
        std::string name;
        size_t consumed;
    } cases[] = {
        {"John Doe <", "John Doe", 9},
        {"\"Joe Q. Public\" <", "Joe Q. Public", 16},
        {"Pete(A nice \\) chap) <", "Pete", 21},
        {"Who? <", "Who?", 5},
        {"A Group:", "A Group", 7},
        {"J. Doe <", "J. Doe", 7},
        // adjacent encoded words join without a space, an encoded and a plain word with one
        {"=?utf-8?q?a?= =?utf-8?q?b?= c <", "ab c", 30},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <", "Andr\xc3\xa9 Pirard", 32},
        {"   spaced   out  <", "spaced out", 17},
        // a second quoted string ends the name
        {"\"quoted\" \"twice\" <", "quoted", 9},
        // a line break hidden in an encoded word becomes a space
        {"=?utf-8?q?a=0D=0Ab?= <", "a  b", 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        DisplayName name(c.text.data(), c.text.size());
        EXPECT_EQ(name.name(), c.name);
        EXPECT_EQ(name.consumed(), c.consumed);
    }
    // A name given as Internal text collapses each run of white space, line break included, to one
    // space but keeps the ends. Its 16 bytes become " Ann Other ". consumed stays 0 because
    // nothing was read.
    DisplayName given(Internal("\t Ann \r\n  Other ", 16));
    EXPECT_EQ(given.name(), " Ann Other ");
    EXPECT_EQ(given.consumed(), 0u);
}

TEST(DisplayName, NamesInCharsetsThatHoldTheirLastLetterBackDecodeWhole)
{
    // For each sample, both its B and Q encoded words must decode to the whole UTF-8 name. This
    // holds alone and in a list, where two adjacent encoded words join without a space before "
    // Jr".
    for (const HeldLetters::Text &text : HeldLetters::texts) {
        for (const std::string word : {text.b, text.q}) {
            SCOPED_TRACE(word);
            const std::string utf8 = text.utf8;
            EXPECT_EQ(mailbox(word + " <a@b.example>").name().name(), utf8);
            Mailboxes list = mailboxes(word + " <a@b.example>, " + word + " " + word + " Jr <c@d.example>");
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(list.mailboxes()[0]->name().name(), utf8);
            EXPECT_EQ(list.mailboxes()[1]->name().name(), utf8 + utf8 + " Jr");
        }
    }
}

TEST(DisplayName, WrittenPlainQuotedOrEncoded)
{
    // Names are built from Internal text, so only their writing is tested.
    auto name = [](const std::string &text) { return DisplayName(Internal(text.data(), text.size())); };
    EXPECT_EQ(written(name("John Doe")), "John Doe");
    // A comma forces quoting, and quotes and backslashes inside the name are escaped with
    // backslashes.
    EXPECT_EQ(written(name("Doe, John")), "\"Doe, John\"");
    EXPECT_EQ(written(name("say \"hi\\\"")), "\"say \\\"hi\\\\\\\"\"");
    EXPECT_EQ(written(name("J\xc3\xb6rg"), Capabilities::utf8()), "J\xc3\xb6rg");
    // Without UTF-8 capability, non-ASCII is written as a Q encoded word.
    EXPECT_EQ(written(name("J\xc3\xb6rg")), "=?utf-8?q?J=C3=B6rg?=");

    std::string longWord(75, 'x');
    std::string text = "\"" + longWord + "\" <";
    DisplayName read(text.data(), text.size());
    // A 75-byte word read from quotes has longest() 75. It is written without quotes, and the line
    // tracker leaves it whole.
    EXPECT_EQ(read.longest(), 75u);
    EXPECT_EQ(written(read), longWord);
    EXPECT_EQ(tracked(read, Capabilities::standard()), longWord);
}

TEST(Mailbox, FormsAndTheirWrittenBack)
{
    struct Case
    {
        std::string text;
        std::string name;
        std::string address;
        std::string written;
    } cases[] = {
        {"John Doe <jdoe@machine.example>", "John Doe", "jdoe@machine.example", "John Doe <jdoe@machine.example>"},
        {"\"Joe Q. Public\" <john.q.public@example.com>", "Joe Q. Public", "john.q.public@example.com",
         "\"Joe Q. Public\" <john.q.public@example.com>"},
        {"jdoe@example.org", "", "jdoe@example.org", "jdoe@example.org"},
        {"<boss@nil.test>", "", "boss@nil.test", "boss@nil.test"},
        {"\"Giant; \\\"Big\\\" Box\" <sysservices@example.net>", "Giant; \"Big\" Box", "sysservices@example.net",
         "\"Giant; \\\"Big\\\" Box\" <sysservices@example.net>"},
        {"Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>", "Pete", "pete@silly.test",
         "Pete <pete@silly.test>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Mailbox box = mailbox(c.text);
        EXPECT_EQ(box.name().name(), c.name);
        EXPECT_EQ(box.address().utf8(), c.address);
        EXPECT_EQ(written(box), c.written);
        EXPECT_EQ(box.consumed(), c.text.size());
        // Each written form is read again and must give the same name and an equal address, so
        // writing and reading round-trip.
        Mailbox again = mailbox(c.written);
        EXPECT_EQ(again.name().name(), box.name().name());
        EXPECT_TRUE(again.address() == box.address());
    }
}

TEST(Mailbox, BrokenFormsTellWhy)
{
    struct Case
    {
        std::string text;
        std::string error;
    } cases[] = {
        {"Ann <ann@example.com", "unmatched '<' and '>' brackets"},
        {"<ann@example.com", "unmatched '<' and '>' brackets"},
        {"Ann <ann@example.com x", "unmatched '<' and '>' brackets"},
        {"ann@example.com>", "Did not manage to process all the input"},
        {"Ann <ann@example.com> ", "Did not manage to process all the input"},
        // two quoted strings end the name after the first; the whole text is then no address
        {"\"a\" \"b\" <x@example.com>", "missing @"},
        {" \"a\" <x@example.com>", "empty local part"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf([&] { mailbox(c.text); }), c.error);
    }
    // A space before a plain name word is accepted, unlike the space before a quoted string in the
    // last failing case.
    EXPECT_EQ(mailbox(" plain <x@example.com>").name().name(), "plain");
}

TEST(Mailbox, EncodableByItsAddress)
{
    // Only the address decides: a non-ASCII name is still encodable, and a non-ASCII local part
    // needs UTF-8 capability.
    EXPECT_TRUE(mailbox("J\xc3\xb6rg <j@example.com>").encodable(Capabilities::standard()));
    EXPECT_FALSE(mailbox("Jorg <j\xc3\xb6rg@example.com>").encodable(Capabilities::standard()));
    EXPECT_TRUE(mailbox("Jorg <j\xc3\xb6rg@example.com>").encodable(Capabilities::utf8()));
    // An empty list is encodable under standard capabilities.
    EXPECT_TRUE(mailboxes("").encodable(Capabilities::standard()));
}

TEST(Mailboxes, ListsWithEmptyAndBrokenItems)
{
    // Empty items before, between and after commas are skipped.
    EXPECT_EQ(mailboxes("a@example.com,,b@example.com,").size(), 2u);
    EXPECT_EQ(mailboxes(", a@example.com , b@example.com").size(), 2u);
    EXPECT_EQ(mailboxes("").size(), 0u);
    // Strictly read, the first item with white space before its comma fails the whole list.
    EXPECT_EQ(errorOf([] { mailboxes("A <a@example.com> , b@example.com"); }), "characters left behind target");
    // Lenient reading drops the items that fail, here the first one and "broken", and keeps the
    // rest in order.
    Mailboxes lenient = mailboxes("A <a@example.com> , b@example.com, broken, c@example.com", false);
    ASSERT_EQ(lenient.size(), 2u);
    EXPECT_EQ(lenient.mailboxes()[0]->address().utf8(), "b@example.com");
    EXPECT_EQ(lenient.mailboxes()[1]->address().utf8(), "c@example.com");
    // Strict reading throws the error of the broken item.
    EXPECT_EQ(errorOf([] { mailboxes("a@example.com, broken"); }), "missing @");
    // Items are written joined by a comma and one space.
    EXPECT_EQ(written(mailboxes("a@example.com,B <b@example.com>")), "a@example.com, B <b@example.com>");
}

TEST(Mailboxes, LongListsAreFoldedAtWhiteSpace)
{
    std::string text;
    // Eight mailboxes of 34 bytes each, with separators, make a list of 270 bytes, far longer than
    // one line.
    for (int i = 0; i < 8; ++i)
        text +=
            (i ? ", " : "") + std::string("Person Number ") + char('A' + i) + " <p" + char('a' + i) + "@example.com>";
    Mailboxes list = mailboxes(text);
    std::string out = tracked(list, Capabilities::standard());
    size_t start = 0;
    // Each folded line holds at most 78 bytes before its CRLF, and the next line starts with a
    // space.
    for (size_t end = out.find("\r\n"); end != std::string::npos; end = out.find("\r\n", start)) {
        EXPECT_LE(end - start, 78u);
        EXPECT_EQ(out[end + 2], ' ');
        start = end + 2;
    }
    std::string unfolded = out;
    // Removing every CRLF must give back the original text exactly, so folding only inserted line
    // breaks before spaces that were already there.
    for (size_t at = unfolded.find("\r\n"); at != std::string::npos; at = unfolded.find("\r\n")) unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, text);
}

TEST(Mailboxes, PairsMatchPythonsGetaddresses)
{
    const std::vector<std::string> lists = {
        // RFC 5322 A.1.1 to A.1.3
        "John Doe <jdoe@machine.example>",
        "Mary Smith <mary@example.net>",
        "\"Joe Q. Public\" <john.q.public@example.com>",
        "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
        "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
        "Pete <pete@silly.example>",
        // RFC 2047 section 8
        "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>",
        "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
        "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
        "=?ISO-8859-1?Q?Olle_J=E4rnefors?= <ojarnef@admin.kth.se>",
        "=?ISO-8859-1?Q?Patrik_F=E4ltstr=F6m?= <paf@nada.kth.se>",
    };
    // For each list, Python's result must equal our names and addresses taken in turn.
    auto python = MailTest::python("addresses", lists);
    ASSERT_EQ(python.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(lists[i]);
        Mailboxes list = mailboxes(lists[i]);
        std::vector<std::string> ours;
        for (const auto &box : list.mailboxes()) {
            ours.push_back(box->name().name());
            ours.push_back(box->address().utf8());
        }
        EXPECT_EQ(ours, python[i]);
        // the written forms read back to the same pairs
        for (const Capabilities *capabilities : {&Capabilities::standard(), &Capabilities::utf8()}) {
            Mailboxes again = mailboxes(written(list, *capabilities));
            ASSERT_EQ(again.size(), list.size());
            for (size_t j = 0; j < list.size(); ++j) {
                EXPECT_EQ(again.mailboxes()[j]->name().name(), list.mailboxes()[j]->name().name());
                EXPECT_TRUE(again.mailboxes()[j]->address() == list.mailboxes()[j]->address());
            }
        }
    }
}
