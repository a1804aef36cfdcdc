/*
 * Tests for reading and writing parameter lists. ParamKey splits a key into its name, section
 * number and extended mark. Param reads one parameter and throws a message for each fault. Params
 * reads a whole list, stepping over broken parameters, joining numbered sections and decoding
 * extended values to UTF-8; it writes values bare, quoted, extended or split into sections. The
 * helpers turn a list into name and value pairs, or into the text of its plain or line-tracked
 * writing, and the lifetime tests pin down which parts point into the parsed text.
 */
#include "mime/fields/params.h"

#include <memory>
#include <stdexcept>
#include <type_traits>

#include <gtest/gtest.h>

#include "../../filter/chain.h"
#include "../../filter/held_letters.h"
#include "filter/line_tracker.h"
#include "filter/string.h"
#include "mime/fields/param.h"
#include "mime/fields/param_key.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Mime;
using namespace std::string_literals;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(const Params &params)
{
    Pairs result;
    // The pairs follow the list's own order, so they also check where joined sections were placed.
    for (const Params::Item param : params) result.emplace_back(param.name(), param.value());
    return result;
}

std::string plain(const Params &params, const Capabilities &capabilities = Capabilities::standard())
{
    std::string output;
    Zorvane::Filter::String sink(&output);
    params.encode(capabilities, &sink, false);
    return output;
}

// Unlike plain, the writing goes through a LineTracker, so the length of the line is counted where
// long values are folded.
std::string tracked(const Params &params)
{
    std::string output;
    Zorvane::Filter::String sink(&output);
    Zorvane::Filter::LineTracker tracker(&sink);
    params.encode(Capabilities::standard(), &tracker, false);
    return output;
}

Params single(const std::string &value)
{
    Params params;
    // A refused name or value would leave the list empty, which this check reports at once.
    EXPECT_TRUE(params.set("name", value));
    return params;
}

}

TEST(ParamKey, Table)
{
    struct Case
    {
        std::string text;
        std::string name;
        bool sectioned;
        bool extended;
        unsigned section;
        size_t size;
    };
    // The digits after a star become the section, and a star after them, or right after the name,
    // marks the value as extended. A star not followed by digits and = stays in the name, as in
    // a*b and a**. size is the length read before the =. A section too large for 32 bits is held
    // at 4294967295, and a space ends the key.
    const std::vector<Case> cases = {
        {"charset=x", "charset", false, false, 0, 7},
        {"title*0=x", "title", true, false, 0, 7},
        {"title*12*=x", "title", true, true, 12, 9},
        {"title*007=x", "title", true, false, 7, 9},
        {"title*=x", "title", false, true, 0, 6},
        {"a*b=1", "a*b", false, false, 0, 3},
        {"a*1x=1", "a*1x", false, false, 0, 4},
        {"a**=1", "a*", false, true, 0, 3},
        {"*a=1", "*a", false, false, 0, 2},
        {"title*", "title*", false, false, 0, 6},
        {"t*99999999999=x", "t", true, false, 4294967295u, 13},
        {"a b=1", "a", false, false, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ParamKey key(c.text.data(), c.text.size());
        EXPECT_EQ(std::string(key.name(), key.nameLength()), c.name);
        EXPECT_EQ(key.sectioned(), c.sectioned);
        EXPECT_EQ(key.extended(), c.extended);
        EXPECT_EQ(key.section(), c.section);
        EXPECT_EQ(key.size(), c.size);
    }
}

TEST(Param, ErrorsOfOneParameter)
{
    struct Case
    {
        std::string text;
        bool strict;
        std::string error;
    };
    // Each fault has its own message: no key, no =, a byte above ASCII, a control byte, a special,
    // an extended value missing its charset or language, a charset no converter knows, and an
    // unfinished quoted string. Without strict, bytes above ASCII and specials pass, but a
    // backslash with nothing after it still throws.
    const std::vector<Case> cases = {
        {"=1", true, "invalid parameter key"},
        {"", true, "invalid parameter key"},
        {"(a)=1", true, "invalid parameter key"},
        {"a 1", true, "missing ="},
        {"a", true, "missing ="},
        {"a=caf\xc3\xa9", true, "non-ascii character in parameter value"},
        {"a=x\x01", true, "control character in parameter value"},
        {"a=x\ty", true, "control character in parameter value"},
        {"a=x/y", true, "invalid character in parameter value"},
        {"a=x\"y", true, "invalid character in parameter value"},
        {"a*=abc", true, "no charset found"},
        {"a*=utf-8'abc", true, "no language found"},
        {"a*=x-no-such-charset''abc", true, "Conversion not possible"},
        {"a=\"x", true, "unfinished quoted string"},
        {"a=\"x\\", false, "invalid quoted string (escaped character missing after backslash)"},
        {"a=caf\xc3\xa9", false, "no error"},
        {"a=x/y", false, "no error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Support::thrownText([&] { Param(c.text.data(), c.text.size(), c.strict); }), c.error);
    }
    // The name-and-value constructor refuses keys holding a space or =, and a null key; an empty
    // key gets the parser's message instead.
    EXPECT_EQ(Support::thrownText([] { Param("a b", "1"s); }), "invalid key");
    EXPECT_EQ(Support::thrownText([] { Param("a=", "1"s); }), "invalid key");
    EXPECT_EQ(Support::thrownText([] { Param(nullptr, "1"s); }), "invalid key");
    EXPECT_EQ(Support::thrownText([] { Param("", "1"s); }), "invalid parameter key");
    // A null value with a length of 1 is refused as an invalid argument rather than read.
    EXPECT_THROW(Param("a", nullptr, 1), std::invalid_argument);
}

TEST(Param, ConsumedLengthCoversKeyEqualsAndValue)
{
    std::string text = "title*1=\"a b\" ; next";
    Param param(text.data(), text.size(), true);
    // 13 counts title*1, the = and the five bytes of the quoted string; the space and ; after it
    // are left to the list.
    EXPECT_EQ(param.size(), 13u);
    EXPECT_EQ(param.value(), "a b");
    Param literal("name", "value", 5);
    // For a literal parameter the size is the value length given, 5.
    EXPECT_EQ(literal.size(), 5u);
}

TEST(Params, Parsing)
{
    struct Case
    {
        std::string text;
        bool strict;
        Pairs expected;
    };
    // Strict reading steps over a parameter with an invalid value and goes on, but junk after a
    // value (filename=my file.txt) ends the list. Sections join by number, in any order and
    // ignoring case, under the name of section 0; a list without section 0 is dropped, and a gap
    // ends the join. Extended sections are decoded after joining, so an escape split across them
    // still decodes, while a section that is not extended goes in as written. A sectioned value of
    // an unknown charset is kept empty, but a single one is dropped.
    const std::vector<Case> cases = {
        {"charset=utf-8", true, {{"charset", "utf-8"}}},
        {"charset=\"utf-8\"", true, {{"charset", "utf-8"}}},
        {"a=x/y; b=2", true, {{"b", "2"}}},
        {"a=x/y; b=2", false, {{"a", "x/y"}, {"b", "2"}}},
        {"filename=my file.txt", true, {{"filename", "my"}}},
        {"filename*0=x; filename=a.txt", true, {{"filename", "a.txt"}, {"filename", "x"}}},
        {"title*0=abc; title*1=def", true, {{"title", "abcdef"}}},
        {"title*1=def; TITLE*0=abc", true, {{"TITLE", "abcdef"}}},
        {"title*1=def", true, {}},
        {"title*0=abc; title*2=ghi", true, {{"title", "abc"}}},
        {"t*00=a; t*01=b", true, {{"t", "ab"}}},
        {"t*0=a; u*0=b; t*1=c; u*1=d", true, {{"t", "ac"}, {"u", "bd"}}},
        {"title*0=\"a b\"; title*1=\" c\"", true, {{"title", "a b c"}}},
        {"title*0*=utf-8''%c3; title*1*=%a9", true, {{"title", "\xc3\xa9"}}},
        {"title*1*=%a9; title*0*=utf-8''%c3", true, {{"title", "\xc3\xa9"}}},
        {"title*0*=utf-8''%c; title*1*=3%a9", true, {{"title", "\xc3\xa9"}}},
        {"title*0*=utf-8''a; title*1=%41", true, {{"title", "a%41"}}},
        {"t*0*=x-no-such-charset''abc; t*1*=def", true, {{"t", ""}}},
        {"t*0*=abc; t*1*=def", true, {{"t", ""}}},
        {"name*=iso-8859-1'en'%e9", true, {{"name", "\xc3\xa9"}}},
        {"name*=x-no-such-charset''a; b=1", true, {{"b", "1"}}},
        {"name*=abc", true, {}},
        {"a*b=1", true, {{"a*b", "1"}}},
        {"a*1x=1", true, {{"a*1x", "1"}}},
        {"a**=1", true, {}},
        {" ; ;\t;  ", true, {}},
        {"", true, {}},
        {"(comment) a=1 (c); b=\"x;y\"", true, {{"a", "1"}, {"b", "x;y"}}},
        {"a=1 junk; b=2", true, {{"a", "1"}}},
        {"a=\"unfinished; b=2", true, {}},
        {"a=(x;y); b=2", true, {{"b", "2"}}},
        {"a=1; (broken", true, {{"a", "1"}}},
        {"a=caf\xc3\xa9; b=1", true, {{"b", "1"}}},
        {"a=caf\xc3\xa9; b=1", false, {{"a", "caf\xc3\xa9"}, {"b", "1"}}},
        {"a=x\ty", false, {{"a", "x"}}},
        {"a=;b=", true, {{"a", ""}, {"b", ""}}},
        {"t*4294967296=x", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + (c.strict ? " strict" : ""));
        Params params(c.text.data(), c.text.size(), c.strict);
        EXPECT_EQ(pairs(params), c.expected);
    }
}

TEST(Params, FilenamesInCharsetsThatHoldTheirLastLetterBackDecodeWhole)
{
    for (const HeldLetters::Text &text : HeldLetters::texts) {
        const std::string charset = text.charset;
        const std::string percent = text.percent;
        const std::string utf8 = text.utf8;
        // sections split at an escape halfway: the converter runs on across them
        const size_t half = percent.find('%', percent.size() / 2);
        ASSERT_NE(half, std::string::npos);
        const std::string first = percent.substr(0, half);
        const std::string second = percent.substr(half);
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"filename*=" + charset + "''" + percent, utf8},
            {"filename*=" + charset + "'he'" + percent + "; size=1", utf8},
            {"filename*0*=" + charset + "''" + first + "; filename*1*=" + second, utf8},
            {"filename*1*=" + second + "; filename*0*=" + charset + "''" + first, utf8},
            // a section not extended is appended as it is, after what the converter held
            {"filename*0*=" + charset + "''" + percent + "; filename*1=.txt", utf8 + ".txt"},
        };
        for (const auto &[list, expected] : cases) {
            SCOPED_TRACE(list);
            Params params(list.data(), list.size(), true);
            EXPECT_EQ(params.get("filename"), expected);
        }
    }
}

TEST(Params, LookupTakesTheFirstMatchIgnoringCase)
{
    struct Case
    {
        std::string text;
        std::string filename;
    };
    // The first parameter of the name in list order wins, whether plain or extended. Joined
    // sections come after the single parameters, so filename*0 loses to a later filename.
    for (const auto &c : std::vector<Case>{{"filename=a.txt; filename*=utf-8''b.txt", "a.txt"},
                                           {"filename*=utf-8''b.txt; filename=a.txt", "b.txt"},
                                           {"filename*0=x; filename=a.txt", "a.txt"},
                                           {"FileName=c.txt", "c.txt"},
                                           {"file=c.txt", ""}}) {
        SCOPED_TRACE(c.text);
        Params params(c.text, true);
        EXPECT_EQ(params.get("filename"), c.filename);
        EXPECT_EQ(params.parameter("filename") != nullptr, !c.filename.empty());
    }
    Params params;
    EXPECT_EQ(params.get("x"), "");
    EXPECT_FALSE(params.contains("x"));
    // A null name is looked up as nothing: an empty value, false and a null parameter.
    EXPECT_EQ(params.get(nullptr), "");
    EXPECT_FALSE(params.contains(nullptr));
    EXPECT_EQ(params.parameter(nullptr), nullptr);
}

TEST(Params, SetReplacesOrAppends)
{
    std::string text = "a=1; b=2";
    Params params(text, true);
    EXPECT_TRUE(params.set("A", "3"));
    EXPECT_TRUE(params.set("c", "4"s));
    // A set name that matches ignoring case replaces the value in place and keeps the listed name
    // a; a new name is appended at the end.
    EXPECT_EQ(pairs(params), (Pairs{{"a", "3"}, {"b", "2"}, {"c", "4"}}));
    EXPECT_FALSE(params.set("a b", "5"));
    EXPECT_FALSE(params.set("", "5"));
    EXPECT_FALSE(params.set(nullptr, "5"));
    EXPECT_FALSE(params.set("d", static_cast<const char *>(nullptr)));
    // Every refused set returned false and left the three parameters untouched.
    EXPECT_EQ(params.size(), 3u);
}

TEST(Params, Writing)
{
    struct Case
    {
        std::string value;
        std::string expected;
    };
    // A token is written bare, a space calls for quotes, and a quote or backslash inside is
    // escaped. Bytes above ASCII switch to the extended utf-8 form with lower-case escapes. So do
    // CR and LF, which are escaped along with the space and colon, so the written text holds no
    // line break.
    const std::vector<Case> cases = {
        {"abc", "; name=abc"},
        {"a b", "; name=\"a b\""},
        {"a\"b", "; name=\"a\\\"b\""},
        {"a\\b", "; name=\"a\\\\b\""},
        {"a.b-c", "; name=a.b-c"},
        {"\xc3\xa9", "; name*=utf-8''%c3%a9"},
        {"caf\xc3\xa9 'x'", "; name*=utf-8''caf%c3%a9%20%27x%27"},
        {"a\r\nB: x", "; name*=utf-8''a%0d%0aB%3a%20x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(plain(single(c.value)), c.expected);
    }
    std::string text = "Name=abc; x*0=y; x*1=z";
    Params parsed(text, true);
    // a parsed key is written back without its suffix
    EXPECT_EQ(plain(parsed), "; Name=abc; x=yz");
}

TEST(Params, LongValueIsSplitIntoSections)
{
    const std::string letters(200, 'a');
    Params params = single(letters);
    // each section ends with the separator that makes it a parameter of its own
    EXPECT_EQ(plain(params), "; \r\n name*0=" + std::string(71, 'a') + ";\r\n name*1=" + std::string(72, 'a') +
                                 ";\r\n name*2=" + std::string(57, 'a'));
    // Counted from the column the tracker sees, the breaks fall one letter earlier in the first
    // two sections, and the last section takes up the difference.
    EXPECT_EQ(tracked(params), "; \r\n name*0=" + std::string(70, 'a') + ";\r\n name*1=" + std::string(71, 'a') +
                                   ";\r\n name*2=" + std::string(59, 'a'));
}

TEST(Params, WrittenValuesParseBackUnchanged)
{
    std::string utf8;
    for (int i = 0; i < 60; ++i) utf8 += "\xc3\xa9\xe2\x82\xac";
    // The values cover quoting, escapes, a value long enough to split, a quote after many spaces,
    // multibyte UTF-8 long enough to split, a tab, the neighbouring lengths 73 and 74, and the
    // empty value.
    const std::vector<std::string> values = {
        "abc",
        "a b",
        "a\"b\\c",
        std::string(200, 'x'),
        std::string(150, ' ') + "\"",
        utf8,
        "tab\there",
        std::string(73, 'q'),
        std::string(74, 'q'),
        "",
    };
    for (const auto &value : values) {
        SCOPED_TRACE(testing::PrintToString(value.substr(0, 20)) + " of " + std::to_string(value.size()));
        Params params = single(value);
        // Both writings must read back as one parameter called name with the exact value.
        for (const std::string &text : {plain(params), tracked(params)}) {
            Params again(text, true);
            ASSERT_EQ(again.size(), 1u) << text;
            EXPECT_EQ(again.get("name"), value) << text;
        }
    }
}

TEST(Params, WritingPassesTheFlags)
{
    Recorder recorder;
    Params params = single("a\"b");
    // encode is passed true, and the recorder keeps the text and flag of each block written.
    params.encode(Capabilities::standard(), static_cast<Zorvane::Filter::Result *>(&recorder), true);
    // "; ", the name, "=", the opening quote, a, the escape, "b, the closing quote
    std::vector<std::pair<std::string, bool>> blocks;
    for (const auto &block : recorder.blocks) blocks.emplace_back(block.data, block.persistent);
    // Every block carries the true that was passed, except the escaping backslash, which is marked
    // false.
    EXPECT_EQ(blocks, (std::vector<std::pair<std::string, bool>>{{"; ", true},
                                                                 {"name", true},
                                                                 {"=", true},
                                                                 {"\"", true},
                                                                 {"a", true},
                                                                 {"\\", false},
                                                                 {"\"b", true},
                                                                 {"\"", true}}));
}

// Parsed names point into the text; the guards and copies below keep the
// documented lifetime easy to follow and are checked under the sanitizers.
TEST(ParamsLifetime, ATemporaryTextCannotBeParsed)
{
    static_assert(std::is_constructible_v<Params, const std::string &, bool>);
    static_assert(!std::is_constructible_v<Params, std::string &&, bool>);
    // A Param can be neither copied nor moved, so the list hands out shared pointers to it
    // instead.
    static_assert(!std::is_copy_constructible_v<Param>);
    static_assert(!std::is_move_constructible_v<Param>);
}

TEST(ParamsLifetime, SetKeepsItsOwnCopyOfTheName)
{
    Params params;
    {
        std::string name = "filename";
        std::string value = "a.txt";
        EXPECT_TRUE(params.set(name.c_str(), value));
        // Overwriting and then destroying the name string checks that set took its own copy.
        name.assign(100, 'x');
    }
    EXPECT_EQ(params.get("filename"), "a.txt");
    EXPECT_EQ(params.str(true), "; filename=a.txt");
}

TEST(ParamsLifetime, ValuesAreCopiesThatOutliveTheText)
{
    auto text = std::make_unique<std::string>("title*0=ab; title*1=cd; name*=utf-8''%c3%a9");
    auto params = std::make_unique<Params>(*text, true);
    // The shared pointer keeps the joined parameter alive after the list and its text are gone.
    std::shared_ptr<Param> title = params->parameter("title");
    ASSERT_TRUE(title);
    // joined sections come after the other parameters
    EXPECT_EQ(params->str(true), "; name*=utf-8''%c3%a9; title=abcd");
    params.reset();
    text.reset();
    EXPECT_EQ(title->value(), "abcd");
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ParamsLifetimeDeathTest, ANameReadAfterItsTextIsGoneIsReported)
{
    // Under AddressSanitizer, a lookup after the text is freed reads a freed name and must be
    // reported as heap-use-after-free.
    EXPECT_DEATH(
        {
            auto text = std::make_unique<std::string>("charset=utf-8");
            Params params(*text, true);
            text.reset();
            (void)params.get("charset");
        },
        "heap-use-after-free");
}
#endif

TEST(Params, SectionsJoinAsReadWhateverTheirOrder)
{
    struct Case
    {
        std::string text;
        Pairs expected;
    };
    // Names match ignoring case, and the joined parameter takes the name of its section 0. A
    // section met again goes to the next join of its name, so an extra section without a matching
    // section 0 (a*1=z in the fourth case) is dropped. The same happens to the second of t*01 and
    // t*1, which share the number 1. A single t and a joined t both stay, and a join of an unknown
    // charset comes out empty, after the other parameters.
    const std::vector<Case> cases = {
        {"a*1=b; a*0=a; a*2=c", {{"a", "abc"}}},
        // a second section 0 is a parameter of its own, joined from the second of each section
        {"a*0=x; a*0=y; a*1=z", {{"a", "xz"}, {"a", "y"}}},
        {"a*0=x; a*0=y; a*0=z; a*1=1; a*1=2; a*2=!", {{"a", "x1!"}, {"a", "y2"}, {"a", "z"}}},
        {"a*0=x; a*1=y; a*1=z", {{"a", "xy"}}},
        {"a*0=x; a*1=y; a*3=w", {{"a", "xy"}}},
        {"t*1=a; t*2=b", {}},
        {"t*0=a; t*01=b; t*1=c", {{"t", "ab"}}},
        {"B*1=2; a*0=x; b*0=1; A*1=y", {{"a", "xy"}, {"b", "12"}}},
        {"t=1; t*0=2; t*1=3", {{"t", "1"}, {"t", "23"}}},
        {"t*0*=iso-8859-1'en'%e9; t*1*=%e9", {{"t", "\xc3\xa9\xc3\xa9"}}},
        {"t*0*=utf-8''a%20b; t*1=%20", {{"t", "a b%20"}}},
        {"t*0=a; t*1*=%41", {{"t", "a%41"}}},
        {"t*0*=x-no-such-charset''a; t*1*=b; u=1", {{"u", "1"}, {"t", ""}}},
        // no charset named: the one of the locale
        {"t*0*='en'%41%42; t*1*=%43", {{"t", "ABC"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        Params params(c.text.data(), c.text.size(), true);
        EXPECT_EQ(pairs(params), c.expected);
    }
}

// Lists that take each road of reading and joining, with what they read as
// and write back: sections out of order and twice, extended values whose
// charset, escapes and characters span sections (a section not extended
// goes in at once, before what the converter still holds), quoted strings
// with escapes and white space, broken parameters.
TEST(Params, TrickyListsReadAndWriteBack)
{
    struct Case
    {
        std::string text;
        bool strict;
        size_t size;
        const char *name;
        std::string value;
        std::string plain;
        std::string tracked;
    };
    // Both writers give the same text except in the long case, where the tracker's column moves
    // the split by one letter. A value holding bytes above ASCII is written in the extended form,
    // escaping a kept %41 as %2541. A section that is not extended lands before the bytes the
    // converter still holds, hence X ahead of the decoded %c3%a9. The quoted tab is written back
    // as a space, and the quoted CR LF leaves y empty.
    const std::vector<Case> cases = {
        {"t*2=c; t*0=a; t*1=b", true, 1, "t", "abc", "; t=abc", "; t=abc"},
        {"a*0=x; a*0=y; a*1=z; A*1=w", true, 2, "a", "xz", "; a=xz; a=yw", "; a=xz; a=yw"},
        {"t*0*=iso-8859-1'en'%e9; t*1=%41; t*2*=%e9", true, 1, "t", "\xc3\xa9%41\xc3\xa9",
         "; t*=utf-8''%c3%a9%2541%c3%a9", "; t*=utf-8''%c3%a9%2541%c3%a9"},
        {"t*0*=utf-8''%c3; t*1=X; t*2*=%a9", true, 1, "t", "X\xc3\xa9", "; t*=utf-8''X%c3%a9", "; t*=utf-8''X%c3%a9"},
        {"a=\"x\\\"y\\\\z\"; b=\"tab\there\"", true, 2, "a", "x\"y\\z", "; a=\"x\\\"y\\\\z\"; b=\"tab here\"",
         "; a=\"x\\\"y\\\\z\"; b=\"tab here\""},
        {"a=1; broken; b=\"unfinished", true, 1, "a", "1", "; a=1", "; a=1"},
        {"name*=x-no-such''a; name=ok", true, 1, "name", "ok", "; name=ok", "; name=ok"},
        {"a=caf\xc3\xa9; b=\"caf\xc3\xa9\"", true, 1, "b", "caf\xc3\xa9", "; b*=utf-8''caf%c3%a9",
         "; b*=utf-8''caf%c3%a9"},
        {"a=caf\xc3\xa9; b=\"caf\xc3\xa9\"", false, 2, "a", "caf\xc3\xa9", "; a*=utf-8''caf%c3%a9; b*=utf-8''caf%c3%a9",
         "; a*=utf-8''caf%c3%a9; b*=utf-8''caf%c3%a9"},
        {"filename*0*=utf-8''%e2%82; filename*1*=%ac; filename=b.txt", true, 2, "filename", "b.txt",
         "; filename=b.txt; filename*=utf-8''%e2%82%ac", "; filename=b.txt; filename*=utf-8''%e2%82%ac"},
        {"a=\"" + std::string(100, 'x') + "\"", true, 1, "a", std::string(100, 'x'),
         "; \r\n a*0=" + std::string(74, 'x') + ";\r\n a*1=" + std::string(26, 'x'),
         "; \r\n a*0=" + std::string(73, 'x') + ";\r\n a*1=" + std::string(27, 'x')},
        {"T*0=\"a;b\"; t*1=c; (comment) u=1 (c)", true, 2, "t", "a;bc", "; u=1; T=\"a;bc\"", "; u=1; T=\"a;bc\""},
        {"n*=\"utf-8''a\\%41\\\\\"; n*1=x", true, 1, "n", "aA\\", "; n=\"aA\\\\\"", "; n=\"aA\\\\\""},
        {"x=1;;;y=\"\r\n\"; z*00=q; z*1*=%20", true, 3, "z", "q%20", "; x=1; y=; z=q%20", "; x=1; y=; z=q%20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + (c.strict ? " strict" : ""));
        const Params params(c.text, c.strict);
        EXPECT_EQ(params.size(), c.size);
        EXPECT_EQ(params.get(c.name), c.value);
        EXPECT_EQ(plain(params), c.plain);
        EXPECT_EQ(tracked(params), c.tracked);
    }
}
