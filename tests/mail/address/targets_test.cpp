/*
 * Tests how a comma-separated address list is read into items, each a bare mailbox or a named
 * group of members, and how it is written back, searched and checked for encodability under strict
 * and lenient reading. Several tests sample a counter kept by another class
 * (DelimDetector::handed, Converters::taken and opened, LibIDN::conversions) before and after one
 * read, so the difference bounds or fixes how much work that read did. Results are also compared
 * with Python's getaddresses through a helper reader, and written text is read again to check that
 * it round-trips.
 */
#include "mail/address/targets.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "../python_reader.h"
#include "../written.h"
#include "filter/converters.h"
#include "mail/address/delim_detector.h"
#include "mail/address/mailboxes.h"
#include "mail/header/line.h"
#include "resolver/names/lib_idn.h"
#include "resolver/names/name_conversions.h"

using namespace Zorvane::Mime;
using MailTest::errorOf;
using MailTest::written;

namespace {

// Each helper passes the string's data and size; strict defaults to true, so a call without a
// second argument tests the strict reader, and address is always read strictly.
Targets targets(const std::string &text, bool strict = true) { return Targets(text.data(), text.size(), strict); }
Target target(const std::string &text, bool strict = true) { return Target(text.data(), text.size(), strict); }
Address address(const std::string &text) { return Address(text.data(), text.size(), true); }

// name and address of every member, groups flattened, as getaddresses gives them
std::vector<std::string> pairs(const Targets &list)
{
    // Each member adds two strings, its name and then its UTF-8 address, so n members give 2n
    // entries; an empty group adds none.
    std::vector<std::string> result;
    for (const auto &item : list.targets()) {
        for (const auto &member : item->members()) {
            result.push_back(member->name().name());
            result.push_back(member->address().utf8());
        }
    }
    return result;
}

}

TEST(Targets, BareAddressesAreItemsOfTheirOwn)
{
    // The three spellings differ only in blanks around the comma and must give the same two items.
    for (std::string text :
         {"a@example.com,b@example.com", "a@example.com, b@example.com", " a@example.com ,b@example.com"}) {
        SCOPED_TRACE(text);
        Targets list = targets(text);
        ASSERT_EQ(list.size(), 2u);
        // A bare address is an item that is not a group; its one member is reached as
        // members()[0].
        EXPECT_FALSE(list.targets()[0]->group());
        EXPECT_EQ(list.targets()[1]->members()[0]->address().utf8(), "b@example.com");
    }
}

TEST(Targets, GroupsAreReadAndWrittenBack)
{
    Targets list = targets("A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;, x@example.com");
    ASSERT_EQ(list.size(), 2u);
    // an item is made when asked for: the caller holds it
    const std::shared_ptr<Target> item = list.targets()[0];
    const Target &group = *item;
    EXPECT_TRUE(group.group());
    EXPECT_EQ(group.name().name(), "A Group");
    EXPECT_EQ(group.members().size(), 3u);
    // Writing puts one space after the group's colon and after each comma, and ", " between items.
    EXPECT_EQ(written(list), "A Group: Ed Jones <c@a.test>, joe@where.test, John <jdoe@one.test>;, x@example.com");

    Targets empty = targets("Undisclosed recipients:;");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty.targets()[0]->members().empty());
    // An empty group is written with a space between its colon and semicolon.
    EXPECT_EQ(written(empty), "Undisclosed recipients: ;");
    // read as an item of its own with strict, the member reader fails at the semicolon
    EXPECT_EQ(errorOf([] { target("Undisclosed recipients:;"); }), "invalid local part");
    // a group may end with the text
    EXPECT_EQ(target("G: a@example.com").members().size(), 1u);
    // Text after a group's semicolon and text after a bracketed address are refused with different
    // messages.
    EXPECT_EQ(errorOf([] { target("G: a@example.com; x"); }), "Did not manage to process everything");
    EXPECT_EQ(errorOf([] { target("G: <a@example.com> x"); }), "characters left behind target");
    EXPECT_EQ(target("G: a@example.com <, b@example.com", false).members().size(), 1u);
}

namespace {

size_t count(const std::string &text, char c) { return size_t(std::count(text.begin(), text.end(), c)); }

// what a list's reading may hand to its item readers: each item and member once, and the end of each group
size_t readsAllowed(const std::string &text) { return count(text, ',') + 1 + 2 * count(text, ':'); }

}

TEST(Targets, GroupsEndAtTheirSemicolonAndTheWhiteSpaceAndCommentsAfterIt)
{
    struct Case
    {
        const char *text;
        // the lenient reading written back, and whether the strict reading (and a To field) takes it
        const char *lenient;
        bool strict;
    };
    // Leniently, a group followed by anything but blanks and comments before the next comma is
    // dropped, while blanks and comments after a semicolon are not written back; an unclosed
    // comment leaves nothing.
    const Case cases[] = {
        {"g: a@b.example;, d@e.example", "g: a@b.example;, d@e.example", true},
        {"g: a@b.example; , d@e.example", "g: a@b.example;, d@e.example", true},
        {"g: a@b.example;(c), d@e.example", "g: a@b.example;, d@e.example", true},
        {"g: a@b.example; (c) \t(d), d@e.example", "g: a@b.example;, d@e.example", true},
        {"g: a@b.example, c@d.example; (c)", "g: a@b.example, c@d.example;", true},
        {"undisclosed-recipients: ;", "undisclosed-recipients: ;", true},
        {"undisclosed-recipients: ; (none)", "undisclosed-recipients: ;", true},
        {"g: a@b.example;x, d@e.example", "d@e.example", false},
        {"g:;x, d@e.example", "d@e.example", false},
        {"g: a@b.example; (c, d@e.example", "", false},
        {"g:,g:,g:;x, d@e.example", "d@e.example", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const size_t before = DelimDetector::handed();
        const Targets lenient = targets(c.text, false);
        EXPECT_LE(DelimDetector::handed() - before, readsAllowed(c.text));
        EXPECT_EQ(written(lenient), c.lenient);
        // errorOf gives an empty string when nothing was thrown, so empty() means the strict
        // reading accepted the text.
        EXPECT_EQ(errorOf([&] { targets(c.text); }).empty(), c.strict);
        // The same text as a To field ending in CRLF must be valid exactly when the strict reading
        // takes it.
        const std::string field = "To: " + std::string(c.text) + "\r\n";
        EXPECT_EQ(Line(field.data(), field.size()).valid(), c.strict);
    }
}

TEST(Targets, ListsReadEachItemOnceWhateverTheirGroupsHold)
{
    struct Case
    {
        const char *name;
        const char *unit;
        const char *tail;
        // items of the lenient reading, given the units
        size_t (*items)(size_t units);
    };
    // Each text repeats its unit to about 200,000 bytes and then adds the tail; for "g:;, " every
    // unit is an item and the tail one more, while the unclosed or junk-followed groups leave no
    // item in the lenient reading.
    const Case cases[] = {
        {"empty groups, never closed but by the last", "g:,", ";x", [](size_t) { return size_t(0); }},
        {"groups of a member, never closed but by the last", "g: a@b.example, ", ";x",
         [](size_t) { return size_t(0); }},
        {"groups followed by junk", "g: a@b.example;x, ", "", [](size_t) { return size_t(0); }},
        {"groups followed by a comment", "g: a@b.example; (c) , ", "", [](size_t units) { return units; }},
        {"empty groups", "g:;, ", "d@e.example", [](size_t units) { return units + 1; }},
    };
    constexpr size_t size = 200 * 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        size_t units = 0;
        // The loop counts each unit it appends and stops at the first length of at least size;
        // with the 5-byte unit "g:;, " that is 40,000 units.
        for (; text.size() < size; ++units) text += c.unit;
        text += c.tail;
        for (bool strict : {false, true}) {
            size_t before = DelimDetector::handed();
            // Only the strict reading may throw; the catch checks that it was strict.
            try {
                const Targets list = targets(text, strict);
                EXPECT_EQ(list.size(), c.items(units));
            } catch (const std::exception &) {
                EXPECT_TRUE(strict);
            }
            // linear: before, a group refused for what followed it was read again from each later item
            EXPECT_LE(DelimDetector::handed() - before, readsAllowed(text));
            before = DelimDetector::handed();
            // A lenient Mailboxes reading of the same text is held to the same bound.
            const Mailboxes boxes(text.data(), text.size(), false);
            EXPECT_LE(DelimDetector::handed() - before, readsAllowed(text));
        }
    }
}

TEST(Targets, ListErrorsAndLenience)
{
    // A blank between a bracketed address and the comma is refused strictly, while the next line's
    // list with no such blank gives two items.
    EXPECT_EQ(errorOf([] { targets("A <a@example.com> , b@example.com"); }), "characters left behind target");
    EXPECT_EQ(targets("A <a@example.com>, B <b@example.com>").size(), 2u);
    Targets lenient = targets("broken, b@example.com, G: bad, c@example.com;", false);
    ASSERT_EQ(lenient.size(), 2u);
    EXPECT_EQ(lenient.targets()[1]->members().size(), 1u);
    EXPECT_EQ(errorOf([] { targets("a@example.com, broken"); }), "missing @");
    // An empty text gives no items and no error.
    EXPECT_EQ(targets("").size(), 0u);
}

TEST(Targets, ContainsFindsMembersInAnyCase)
{
    Targets list = targets("G: Ann <ann@example.com>, bob@example.com;, Carl <carl@example.org>");
    // The search ignores case in both local part and domain and looks into groups' members.
    EXPECT_TRUE(list.contains(address("BOB@Example.com")));
    EXPECT_TRUE(list.contains(address("carl@EXAMPLE.org")));
    EXPECT_FALSE(list.contains(address("dan@example.org")));
    EXPECT_TRUE(list.targets()[0]->contains(address("ann@example.com")));
}

TEST(Targets, EncodableUnlessAMemberNeedsUtf8)
{
    // A non-ASCII group name is encodable with standard capabilities because it is written as an
    // encoded word; a non-ASCII local part needs UTF-8 capabilities.
    EXPECT_TRUE(targets("Gr\xc3\xbcppe: a@example.com;").encodable(Capabilities::standard()));
    EXPECT_EQ(written(targets("Gr\xc3\xbcppe: a@example.com;")), "=?utf-8?q?Gr=C3=BCppe?=: a@example.com;");
    EXPECT_FALSE(targets("G: j\xc3\xb6rg@example.com;").encodable(Capabilities::standard()));
    EXPECT_TRUE(targets("G: j\xc3\xb6rg@example.com;").encodable(Capabilities::utf8()));
    EXPECT_TRUE(targets("").encodable(Capabilities::standard()));
}

TEST(Targets, PairsMatchPythonsGetaddresses)
{
    const std::vector<std::string> lists = {
        "Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>",
        "A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;",
        "Undisclosed recipients:;",
        "<boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>",
        "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>, =?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
        "Team: =?utf-8?q?J=C3=B6rg?= <j@example.com>, ann@example.com;, last@example.com",
    };
    // The reader gives, for each list, a flat vector of name and address strings.
    auto python = MailTest::python("addresses", lists);
    ASSERT_EQ(python.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(lists[i]);
        Targets list = targets(lists[i]);
        // Python gives an empty group as one empty pair
        std::vector<std::string> expected;
        // Stepping in twos while j + 1 is in range ignores an odd last string; a pair with both
        // halves empty is skipped.
        for (size_t j = 0; j + 1 < python[i].size(); j += 2)
            if (!python[i][j].empty() || !python[i][j + 1].empty())
                expected.insert(expected.end(), {python[i][j], python[i][j + 1]});
        EXPECT_EQ(pairs(list), expected);
        // Under each capability set, the written text read again must give the same pairs and
        // write back to the same text.
        for (const Capabilities *capabilities : {&Capabilities::standard(), &Capabilities::utf8()}) {
            std::string text = written(list, *capabilities);
            Targets again = targets(text);
            EXPECT_EQ(pairs(again), pairs(list)) << text;
            EXPECT_EQ(written(again, *capabilities), text);
        }
    }
}

TEST(Targets, AListDecodesEachEncodedWordOnceWhenRead)
{
    // a name before a bracket, a local part, and a group's name with a member; reading the list decodes the
    // words of its local parts and group names (parsed), a mailbox's name waits until the mailbox is read
    struct Case
    {
        const char *item;
        size_t words;
        size_t parsed;
        bool group;
    };
    // words counts the encoded words of an item and parsed those decoded by the list read; in the
    // group case the group name and member c's local part are decoded (2) while member n's name
    // waits, of 3 in all, and in the third case the quoted "q" is no encoded word.
    const Case cases[] = {{"=?ISO-8859-1?q?=E9?= <b@example.com>", 1, 0, false},
                          {"=?utf-8?q?a?=@example.com", 1, 1, false},
                          {"\"q\" =?utf-8?q?a?= =?utf-8?b?YQ==?= <c@example.com>", 2, 0, false},
                          {"=?utf-8?q?a?=.=?utf-8?b?YQ==?=@example.com", 2, 2, false},
                          {"=?utf-8?q?g?=: =?utf-8?q?c?=@example.com, =?utf-8?q?n?= <d@example.com>;", 3, 2, true}};
    constexpr size_t items = 1000;
    for (const Case &shape : cases) {
        std::string text;
        for (size_t i = 0; i < items; ++i) text += std::string(i == 0 ? "" : ", ") + shape.item;
        for (bool strict : {true, false}) {
            SCOPED_TRACE(std::string(shape.item) + (strict ? " strict" : " lenient"));
            uint64_t before = Zorvane::Filter::Converters::taken();
            const Targets list = targets(text, strict);
            // The difference must equal items times parsed exactly, in both readings: each such
            // word is decoded once, none twice.
            EXPECT_EQ(Zorvane::Filter::Converters::taken() - before, items * shape.parsed);
            EXPECT_EQ(list.targets().size(), items);
            // A group is not a mailbox, so the Mailboxes checks are skipped for it.
            if (shape.group) continue;
            before = Zorvane::Filter::Converters::taken();
            const Mailboxes boxes(text.data(), text.size(), strict);
            EXPECT_EQ(Zorvane::Filter::Converters::taken() - before, items * shape.parsed);
            EXPECT_EQ(boxes.mailboxes().size(), items);
            // each mailbox read decodes all its words once
            before = Zorvane::Filter::Converters::taken();
            // consumed() makes each mailbox read in full, which decodes the words its name held
            // back.
            for (const auto &mailbox : boxes.mailboxes()) mailbox->consumed();
            EXPECT_EQ(Zorvane::Filter::Converters::taken() - before, items * shape.words);
        }
    }
}

TEST(Targets, EncodedWordsOfAListOpenAConverterPerCharsetNotPerWord)
{
    constexpr size_t items = 3000;
    std::string text;
    // Items alternate between an ISO-8859-1 name and a UTF-8 local part, so only two charsets
    // occur in 3000 words.
    for (size_t i = 0; i < items; ++i)
        text += i % 2 == 0 ? "=?ISO-8859-1?q?=E9?= <b@example.com>, " : "=?utf-8?q?a?=@example.com, ";
    uint64_t before = Zorvane::Filter::Converters::opened();
    const Targets list = targets(text, false);
    EXPECT_LE(Zorvane::Filter::Converters::opened() - before, 2u);
    ASSERT_EQ(list.targets().size(), items);
    const std::vector<std::string> read = pairs(list);
    // The first pair is the decoded ISO-8859-1 name as UTF-8 bytes; read[2] is the second item's
    // empty name and read[3] its address.
    EXPECT_EQ(read[0], "\xc3\xa9");
    EXPECT_EQ(read[1], "b@example.com");
    EXPECT_EQ(read[3], "a@example.com");
    EXPECT_EQ(read[read.size() - 1], "a@example.com");
}

TEST(Targets, AListAsksLibidnOncePerDistinctDomainAndOnlyWhetherItConverts)
{
    using Zorvane::Dns::LibIDN;
    using Zorvane::Dns::NameConversions;
    // ten distinct non-ASCII domains in turn, an encoded one, one IDNA refuses (an underscore beside an
    // umlaut, which only libidn tells), each spelled the same every time, and one in capitals, which is
    // ASCII and so never asks libidn
    constexpr size_t items = 3000, domains = 10;
    std::string text;
    for (size_t i = 0; i < items; ++i)
        text += "a" + std::to_string(i) + "@d" + std::to_string(i % domains) + "\xC3\xA4.example, ";
    text += "b@xn--bcher-kva.example, c@Example.COM, d@\xC3\xA4_b.example, e@xn--bcher-kva.example";
    // Of the four added addresses, the underscore domain is dropped, so 3 are kept; libidn is
    // asked for the ten domains, the encoded one once though it appears twice, and the refused
    // one, so 12.
    const size_t distinct = domains + 2, accepted = items + 3;
    for (const char *kind : {"To", "From", "a group in To"}) {
        SCOPED_TRACE(kind);
        // The group variant wraps the whole text in one group, so the list holds a single item.
        const std::string list = std::string(kind) == "a group in To" ? "g: " + text + ";" : text;
        size_t before = LibIDN::conversions();
        if (std::string(kind) == "From") {
            const Mailboxes boxes(list.data(), list.size(), false);
            EXPECT_EQ(boxes.size(), accepted);
        } else {
            const Targets read = targets(list, false);
            // kind[0] == 'a' picks out the group variant.
            EXPECT_EQ(read.size(), kind[0] == 'a' ? 1u : accepted);
        }
        EXPECT_EQ(LibIDN::conversions() - before, distinct);
        // read whole inside one message: each accepted domain's Unicode form is asked once more
        before = LibIDN::conversions();
        {
            // Within one message scope, making the pairs also asks each accepted non-ASCII or
            // encoded domain's Unicode form: the ten plus the encoded one, distinct - 1 = 11.
            const NameConversions::Scope message;
            const Targets read = targets(list, false);
            const std::vector<std::string> read_pairs = pairs(read);
            ASSERT_EQ(read_pairs.size(), 2 * accepted);
            EXPECT_EQ(read_pairs[1], "a0@d0\xC3\xA4.example");
            // The third entry from the end is c's address: an ASCII domain is kept as spelled,
            // capitals included.
            EXPECT_EQ(read_pairs[read_pairs.size() - 3], "c@Example.COM");
        }
        // The read asks 12 conversions and the pairs 11 more, 23 in all.
        EXPECT_EQ(LibIDN::conversions() - before, distinct + distinct - 1);
    }
}
