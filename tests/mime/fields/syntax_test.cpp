/*
 * Tests for the readers of header-field syntax. Each reader takes a pointer and a size, reads from
 * the start of that range, and reports through size() how many bytes it took. Formatting instead
 * narrows a mask of text classes byte by byte. Errors are thrown, and Support::thrownText turns
 * them into text, which is "no error" when nothing was thrown. Later tests cover the preset
 * Capabilities, the default encode forms of Encodable (through a probe that writes what it was
 * given), and the one shared empty string.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "filter/line_tracker.h"
#include "filter/string.h"
#include "mime/fields/atom.h"
#include "mime/fields/capabilities.h"
#include "mime/fields/comment.h"
#include "mime/fields/digit.h"
#include "mime/fields/empty_string.h"
#include "mime/fields/encodable.h"
#include "mime/fields/formatting.h"
#include "mime/fields/mess.h"
#include "mime/fields/quoted_string.h"
#include "mime/fields/require.h"
#include "mime/fields/whitespace.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Mime;
using namespace std::string_literals;

namespace {

// the class letters of a text: a(scii) t(atom) p(hrase) m(param) d(otted atom)
std::string classes(const std::string &text)
{
    // the letters are appended in a fixed order (a, t, p, m, d), so each expected string in the
    // table must keep that order
    Formatting formatting(text.data(), text.size());
    std::string letters;
    if (formatting.ascii()) letters += 'a';
    if (formatting.atom()) letters += 't';
    if (formatting.phrase()) letters += 'p';
    if (formatting.param()) letters += 'm';
    if (formatting.dottedatom()) letters += 'd';
    return letters;
}

}

TEST(Formatting, Table)
{
    struct Case
    {
        std::string text;
        std::string classes;
    };
    // an empty text keeps every class, since the mask starts full; "a.b" loses atom and phrase but
    // stays a dotted atom, while "a..b", ".a" and "a." lose that too, because their dots are
    // doubled or at an end; eight-bit bytes clear only ascii, and a tab, DEL or NUL clears every
    // class
    const std::vector<Case> cases = {
        {"", "atpmd"},
        {"abc", "atpmd"},
        {"a.b", "amd"},
        {"a..b", "am"},
        {".a", "am"},
        {"a.", "am"},
        {"a b", "ap"},
        {"a,b", "a"},
        {"a/b", "atpd"},
        {"x=y?", "atpd"},
        {"Ren\xc3\xa9", "tpmd"},
        {"a\tb", ""},
        {"\t", ""},
        {"a\x7f", ""},
        {"a\0b"s, ""},
        {"~`!#$%^&*-_+{}|'", "atpmd"},
        {"a(b)", "a"},
        {"a\"b", "a"},
        {"a@b", "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(classes(c.text), c.classes);
    }
}

TEST(Formatting, ProcessAndAddNarrowTheMask)
{
    // a fresh mask holds every bit; 'a' keeps all of them, and the space then leaves only ascii
    // and phrase
    Formatting formatting;
    EXPECT_EQ(formatting.mask(), Formatting::all);
    formatting.process('a');
    formatting.process(' ');
    EXPECT_EQ(formatting.mask(), Formatting::asciiBit | Formatting::phraseBit);
    // of ascii|phrase only phrase remains, so add here leaves just the given bits that were
    // already set
    formatting.add(Formatting::phraseBit);
    EXPECT_EQ(formatting.mask(), Formatting::phraseBit);
}

TEST(Comment, Table)
{
    struct Case
    {
        std::string text;
        size_t size;
        std::string error;
    };
    // size is the bytes the comment took, 0 when the text does not start with '('; in "(a(b)c) x"
    // the inner ')' closes only the nested comment, giving 7, and in "(a\\)b) x" the escaped ')'
    // ends nothing, giving 6
    const std::vector<Case> cases = {
        {"", 0, "no error"},
        {"x(a)", 0, "no error"},
        {"(a(b)c) x", 7, "no error"},
        {"(a\\)b) x", 6, "no error"},
        {"()", 2, "no error"},
        {"(a\\", 0, "invalid comment (escaped character missing after backslash)"},
        {"(a", 0, "unfinished comment"},
        {"(a(b)", 0, "unfinished comment"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        size_t size = 0;
        // when the constructor throws, size is never assigned and stays 0, which is what every
        // failing case expects
        EXPECT_EQ(Support::thrownText([&] { size = Comment(c.text.data(), c.text.size()).size(); }), c.error);
        EXPECT_EQ(size, c.size);
    }
}

TEST(QuotedString, Table)
{
    struct Case
    {
        std::string text;
        std::string value;
        size_t size;
        bool eightbit;
        std::string error;
    };
    // value is the text without quotes or escapes: in "\"a\r\nb\tc\" rest" the CRLF is dropped and
    // the tab becomes a space, giving "ab c" from 8 bytes; eightbit is set by any byte of 0x80 or
    // above, even an escaped one, and also after 5000 plain bytes
    const std::vector<Case> cases = {
        {"", "", 0, false, "no error"},
        {"abc", "", 0, false, "no error"},
        {"\"a\\\"b\"", "a\"b", 6, false, "no error"},
        {"\"a\r\nb\tc\" rest", "ab c", 8, false, "no error"},
        {"\"\" x", "", 2, false, "no error"},
        {"\"caf\xc3\xa9\"", "caf\xc3\xa9", 7, true, "no error"},
        {"\"a;b\";c", "a;b", 5, false, "no error"},
        {"\"a\x0b\x0c b\"", "a   b", 7, false, "no error"},
        {"\"\\\xc3\"", "\xc3", 4, true, "no error"},
        {"\"" + std::string(5000, 'x') + "\xc3\xa4\"", std::string(5000, 'x') + "\xc3\xa4", 5004, true, "no error"},
        {"\"" + std::string(5000, 'x'), "", 0, false, "unfinished quoted string"},
        {"\"ab\\", "", 0, false, "invalid quoted string (escaped character missing after backslash)"},
        {"\"ab", "", 0, false, "unfinished quoted string"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::string value;
        size_t size = 0;
        bool eightbit = false;
        // a throw stops the lambda before any assignment, so value, size and eightbit keep their
        // defaults of "", 0 and false
        EXPECT_EQ(Support::thrownText([&] {
                      QuotedString quoted(c.text.data(), c.text.size());
                      value = quoted.value();
                      size = quoted.size();
                      eightbit = quoted.eightbit();
                  }),
                  c.error);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(eightbit, c.eightbit);
    }
}

TEST(Whitespace, WithAndWithoutComments)
{
    std::string text = " (x) (y) z";
    // with comments, " (x) (y) " is taken, 9 bytes, and reading stops before z; without them, only
    // the first space is taken
    EXPECT_EQ(Whitespace(text.data(), text.size(), true).size(), 9u);
    EXPECT_EQ(Whitespace(text.data(), text.size(), false).size(), 1u);
    EXPECT_EQ(Whitespace("", 0, true).size(), 0u);
    // whitespace is read only at the start, so "z " takes nothing
    EXPECT_EQ(Whitespace("z ", 2, true).size(), 0u);
    EXPECT_EQ(Whitespace(" \r\n\t", 4, false).size(), 4u);
    std::string broken = " (x";
    EXPECT_EQ(Support::thrownText([&] { Whitespace(broken.data(), broken.size(), true); }), "unfinished comment");
}

TEST(Atom, Table)
{
    struct Case
    {
        std::string text;
        bool cfws;
        std::string atom;
        size_t before;
        size_t after;
        bool ascii;
    };
    // before and after count the whitespace and comments around the atom, read only when cfws is
    // true: " (c) " and " (d) " are 5 bytes each; with cfws false a leading space leaves the atom
    // empty
    const std::vector<Case> cases = {
        {"", true, "", 0, 0, true},
        {"abc", false, "abc", 0, 0, true},
        {" (c) abc (d) ;x", true, "abc", 5, 5, true},
        {" abc ", false, "", 0, 0, true},
        {"a.b", true, "a", 0, 0, true},
        {"ab@c", true, "ab", 0, 0, true},
        {"caf\xc3\xa9 x", true, "caf\xc3\xa9", 0, 1, false},
        {"a\tb", false, "a", 0, 0, true},
        {"a/b=c?d", false, "a/b=c?d", 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Atom atom(c.text.data(), c.text.size(), c.cfws);
        EXPECT_EQ(std::string(atom.data(), atom.length()), c.atom);
        EXPECT_EQ(atom.before(), c.before);
        EXPECT_EQ(atom.after(), c.after);
        // size is the whole span taken: before, the atom and after
        EXPECT_EQ(atom.size(), c.before + c.atom.size() + c.after);
        EXPECT_EQ(atom.ascii(), c.ascii);
    }
    std::string broken = "a (x";
    EXPECT_EQ(Support::thrownText([&] { Atom(broken.data(), broken.size(), true); }), "unfinished comment");
}

TEST(Atom, EveryByteEndsItOrNot)
{
    // space, the controls (DEL too) and the specials end an atom; every
    // other byte, eight-bit ones included, belongs to it
    const std::string specials = "()<>[]:;\\,.@\"";
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string text = std::string("a") + char(byte) + "b";
        // the middle byte either ends the atom after "a", leaving length 1, or joins "a" and "b"
        // into length 3
        const bool ends = byte == ' ' || byte < 0x20 || byte == 0x7f || specials.find(char(byte)) != std::string::npos;
        Atom atom(text.data(), text.size(), false);
        EXPECT_EQ(atom.length(), ends ? 1u : 3u);
        EXPECT_EQ(atom.ascii(), byte < 0x80);
    }
}

TEST(Digit, ReadsLeadingDigits)
{
    std::string text = "0042x";
    Digit digit(text.data(), text.size());
    // leading zeros are read as digits: "0042x" gives 42 from 4 bytes
    EXPECT_EQ(digit.value(), 42);
    EXPECT_EQ(digit.size(), 4u);
    Digit none("x1", 2);
    EXPECT_EQ(none.value(), 0);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(Digit("", 0).size(), 0u);
    std::string nines(11, '9');
    // eleven nines throw std::out_of_range instead of returning a value
    EXPECT_THROW(Digit(nines.data(), nines.size()), std::out_of_range);
}

TEST(Mess, Table)
{
    struct Case
    {
        std::string text;
        size_t size;
    };
    // Mess takes bytes up to the delimiter, but a ';' inside quotes or a comment does not count:
    // "a\"b;c\";d" gives 6; an unclosed quote or comment hides every later ';', so "a(b;d" takes
    // all 5 bytes; a NUL does not stop it, and "a\0b;c" stops at the ';' at 3
    const std::vector<Case> cases = {
        {"", 0}, {"a\"b;c\";d", 6}, {"a(b;d", 5}, {"a\"b;d", 5}, {"a(;)b;c", 5}, {";x", 0}, {"ab", 2}, {"a\0b;c"s, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Mess(c.text.data(), c.text.size(), ";").size(), c.size);
    }
}

TEST(Require, ThrowsMissingAndTheDelimiter)
{
    std::string text = "a=b";
    // the third argument is the offset to check: at 1 the byte is '=', at 2 it is 'b', and 3 is
    // past the end, so the last two both throw
    EXPECT_EQ(Support::thrownText([&] { Require(text.data(), text.size(), 1, '='); }), "no error");
    EXPECT_EQ(Support::thrownText([&] { Require(text.data(), text.size(), 2, '='); }), "missing =");
    EXPECT_EQ(Support::thrownText([&] { Require(text.data(), text.size(), 3, '='); }), "missing =");
}

TEST(Capabilities, PresetSets)
{
    const Capabilities &standard = Capabilities::standard();
    const Capabilities &utf8 = Capabilities::utf8();
    // each call returns the same object, so it can be compared by address
    EXPECT_EQ(&standard, &Capabilities::standard());
    EXPECT_FALSE(standard.eightbit);
    EXPECT_TRUE(utf8.eightbit);
    EXPECT_FALSE(standard.verbatim);
    EXPECT_FALSE(utf8.verbatim);
    for (const Capabilities *capabilities : {&standard, &utf8}) {
        // both presets share a maximum line length of 998 and a preferred length of 78
        EXPECT_EQ(capabilities->maximum(), 998u);
        EXPECT_EQ(capabilities->preferred(), 78u);
    }
}

namespace {

// writes whether it was given the UTF-8 capabilities, and the flag it got
class Probe : public Encodable
{
public:
    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Zorvane::Filter::Result *result, bool persistent) const override
    {
        // e.g. UTF-8 capabilities with persistent false write "utf8-"
        std::string text = std::string(capabilities.eightbit ? "utf8" : "standard") + (persistent ? "+" : "-");
        return result->append(text);
    }
};

}

TEST(Encodable, StrChoosesTheCapabilities)
{
    Probe probe;
    // str picks the UTF-8 capabilities when given true and passes persistent as true in both
    // cases; the string conversion uses UTF-8
    EXPECT_EQ(probe.str(false), "standard+");
    EXPECT_EQ(probe.str(true), "utf8+");
    EXPECT_EQ(static_cast<std::string>(probe), "utf8+");
    EXPECT_TRUE(probe.encodable(Capabilities::standard()));
}

TEST(Encodable, LineLengthAndWordWrapFormsDefaultToThePlainForm)
{
    std::string output;
    Zorvane::Filter::String sink(&output);
    Zorvane::Filter::LineTracker tracker(&sink);
    Probe probe;
    // LineTracker's form of encode falls back to the plain form, which writes "standard-"
    probe.encode(Capabilities::standard(), &tracker, false);
    {
        // the block ends the wrapper before the output is read
        Zorvane::Filter::WordWrap wrap(&tracker, 998, 78, tracker.size());
        probe.encode(Capabilities::utf8(), &wrap, true);
    }
    // the wrapper starts as at the start of a line: no space before its first word
    EXPECT_EQ(output, "standard-utf8+");
}

TEST(EmptyString, IsOneSharedEmptyString)
{
    EXPECT_TRUE(empty_string().empty());
    // both calls return the same object
    EXPECT_EQ(&empty_string(), &empty_string());
}
