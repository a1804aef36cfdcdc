/*
 * Table-driven tests of the byte-rewriting filters: URL and hex encoding and decoding, escaping,
 * stripping, trailing trim, newline conversion and search-and-replace. check runs each case
 * through a newly made filter via through(), so output held at a block end must come out when the
 * filter is destroyed. Many cases split the input across blocks to show state carried between
 * process calls. Recorder is used where output block borders or the persistent flag matter.
 */
#include <gtest/gtest.h>

#include "chain.h"
#include "filter/escape.h"
#include "filter/hex_encode.h"
#include "filter/newline_converter.h"
#include "filter/percent_decode.h"
#include "filter/replace.h"
#include "filter/rtrim.h"
#include "filter/strip.h"
#include "filter/url_encode.h"

using namespace Zorvane::Filter;
using namespace std::string_literals;

namespace {

struct Case
{
    std::vector<std::string> blocks;
    std::string expected;
};

// make is called once per case, so no filter state carries from one case to the next.
template <typename Make> void check(const std::vector<Case> &cases, Make make)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks));
        EXPECT_EQ(through(make, c.blocks), c.expected);
    }
}

}

TEST(UrlEncode, Table)
{
    // Space becomes '+', alphanumerics and "-._~" pass, and every other byte becomes '%' with two
    // lowercase hex digits, NUL and DEL included.
    check({{{"a b&c~"}, "a+b%26c~"},
           {{"\xc3"}, "%c3"},
           {{"-._~AZaz09"}, "-._~AZaz09"},
           {{"\x00\x7f"s}, "%00%7f"},
           {{"/?="}, "%2f%3f%3d"}},
          [](Result *next) { return std::make_unique<UrlEncode>(next); });
}

TEST(UrlEncode, EmptyBlockPassesNothingAndRunsPassWhole)
{
    Recorder recorder;
    UrlEncode encode(&recorder);
    // An empty block returns 0 and reaches the sink not at all.
    EXPECT_EQ(encode.process("", 0, true), 0u);
    EXPECT_TRUE(recorder.blocks.empty());
    encode.process("ab cd", true);
    // The output arrives as three blocks: the run "ab" with the caller's persistent flag, "+" on
    // its own, then "cd".
    ASSERT_EQ(recorder.blocks.size(), 3u);
    EXPECT_TRUE(recorder.blocks[0].persistent);
    EXPECT_EQ(recorder.blocks[1].data, "+");
    EXPECT_EQ(recorder.blocks[2].data, "cd");
}

TEST(UrlDecode, Table)
{
    // An escape cut after '%' or after its first hex digit is completed from the next block. A '%'
    // or "%4" left at the end of the stream is dropped. Hex digits are read in either case.
    check({{{"a+b%26c"}, "a b&c"},
           {{"a%2", "6c"}, "a&c"},
           {{"a%", "26"}, "a&"},
           {{"%41%61"}, "Aa"},
           {{"%4A%4a"}, "JJ"},
           {{"ab%"}, "ab"},
           {{"ab%4"}, "ab"}},
          [](Result *next) { return std::make_unique<UrlDecode>(next); });
}

TEST(HexDecode, PlusStaysAndEscapesDecode)
{
    // Unlike UrlDecode, '+' is left as it is; a multibyte sequence whose escapes fall in two
    // blocks is joined.
    check({{{"a+b%20"}, "a+b "}, {{"%e2%82", "%ac"}, "\xe2\x82\xac"}},
          [](Result *next) { return std::make_unique<HexDecode>(next); });
}

TEST(HexEncode, Table)
{
    // The second argument adds bytes that must be escaped. With "%" the percent sign is encoded;
    // with nullptr it passes, while the LF is still encoded.
    check({{{"50% off"}, "50%25 off"}, {{"\x7f\x80"}, "%7f%80"}},
          [](Result *next) { return std::make_unique<HexEncode>(next, "%"); });
    check({{{"50% off\n"}, "50% off%0a"}}, [](Result *next) { return std::make_unique<HexEncode>(next, nullptr); });
    HexEncode encode(nullptr, "%");
    // allowed() answers per byte: space passes, while '%' (given in the set) and DEL do not.
    EXPECT_TRUE(encode.allowed(' '));
    EXPECT_FALSE(encode.allowed('%'));
    EXPECT_FALSE(encode.allowed('\x7f'));
}

TEST(Escape, BackslashBeforeBackslashAndQuote)
{
    // A backslash is put before each byte of the given set, here backslash and double quote.
    check({{{R"(a"b\c)"}, R"(a\"b\\c)"}, {{"\"\""}, R"(\"\")"}},
          [](Result *next) { return std::make_unique<Escape>(next, "\\\"", '\\'); });
}

TEST(Strip, RemovesSetBytesAndZeroBytes)
{
    // The NUL byte is removed although only space is in the set.
    check({{{"a b\x00"
             "c "s},
            "abc"}},
          [](Result *next) { return std::make_unique<Strip>(next, " "); });
}

TEST(Rtrim, TrailingSetBytesOnlyAtTheEndOfTheStream)
{
    auto make = [](Result *next) { return std::make_unique<Rtrim>(next, " \t"); };
    // Trailing set bytes are held until later data shows whether they end the stream. The run is
    // kept in "ab  cd" and "ab \t  c", dropped in "ab", and "  " alone gives nothing.
    check({{{"ab  ", "cd"}, "ab  cd"}, {{"ab  "}, "ab"}, {{"ab \t", "  ", "c"}, "ab \t  c"}, {{"  "}, ""}}, make);
    Recorder recorder;
    Rtrim trim(&recorder, " ");
    trim.process("a ", false);
    trim.flush();
    // A flush counts as an end of the stream, so the held space is dropped.
    EXPECT_EQ(recorder.joined(), "a");
}

TEST(NewlineConverter, Modes)
{
    struct ModeCase
    {
        int mode;
        std::vector<std::string> blocks;
        std::string expected;
    };
    // With "\r\n" as the newline, the 0 and 2 cases convert lone LF, lone CR and CRLF alike. The 1
    // case leaves the lone LF and converts only the lone CR. A CR at a block end waits for the
    // next block to see whether an LF follows.
    const ModeCase cases[] = {
        {0, {"a\nb\rc\r\nd"}, "a\r\nb\r\nc\r\nd"},
        {0, {"a\r", "\nb"}, "a\r\nb"},
        {0, {"\n\n"}, "\r\n\r\n"},
        {1, {"a\nb\rc\r\nd"}, "a\nb\r\nc\r\nd"},
        {2, {"a\nb\rc\r\nd"}, "a\r\nb\r\nc\r\nd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks) + " mode " + std::to_string(c.mode));
        auto output = through([&](Result *next) { return std::make_unique<NewlineConverter>(next, "\r\n", 2, c.mode); },
                              c.blocks);
        EXPECT_EQ(output, c.expected);
    }
    // mode 2 with a one-byte newline shows every ending converted
    auto lf =
        through([](Result *next) { return std::make_unique<NewlineConverter>(next, "\n", 1, 2); }, {"a\r\nb\rc\nd"});
    EXPECT_EQ(lf, "a\nb\nc\nd");
}

TEST(NewlineConverter, FlushForgetsThePendingCr)
{
    std::string output;
    String sink(&output);
    NewlineConverter convert(&sink, "\r\n", 2, 0);
    convert.process("a\r", false);
    convert.flush();
    convert.process("\nb", false);
    // The flush ends the pending CR as "\r\n", and the LF that opens the next block is then taken
    // as a line end of its own, giving two.
    EXPECT_EQ(output, "a\r\n\r\nb");
}

TEST(Replace, Table)
{
    check({{{"a b"}, "a=20b"}, {{"  "}, "=20=20"}, {{"ab"}, "ab"}},
          [](Result *next) { return std::make_unique<Replace>(next, " ", "=20"); });
    // A partial match "ab" at a block end is held. "d" shows it was no match and it passes, and at
    // stream end it is written as it is. In "aabc" the first 'a' is given up and the match starts
    // one byte later.
    check({{{"xab", "cy"}, "x<>y"},
           {{"xa", "b", "cy"}, "x<>y"},
           {{"xab", "d"}, "xabd"},
           {{"xab"}, "xab"},
           {{"aabc"}, "a<>"},
           {{"abcabc"}, "<><>"}},
          [](Result *next) { return std::make_unique<Replace>(next, "abc", "<>"); });
}

TEST(Replace, OverlappingCandidatesAreFoundWholeAndSplitAnywhere)
{
    struct Overlap
    {
        const char *search, *input, *expected;
    };
    // A failed candidate must restart inside bytes already read. In "aaab" with "aab" the first
    // 'a' is output and the match begins at the second. "abcabcab" ends on a partial match that is
    // written unchanged.
    const Overlap cases[] = {
        {"aab", "aaab", "a<>"},
        {"aab", "xaaaaby", "xaa<>y"},
        {"abac", "ababac", "ab<>"},
        {"abab", "abababx", "<>abx"},
        {"aaa", "aaaaaaa", "<><>a"},
        {"abcabd", "abcabcabd", "abc<>"},
        {"abcabd", "abcabcab", "abcabcab"},
    };
    for (const Overlap &c : cases) {
        const std::string input = c.input;
        auto make = [&c](Result *next) { return std::make_unique<Replace>(next, c.search, "<>"); };
        // every split into up to three blocks, the single bytes included
        for (size_t first = 0; first <= input.size(); ++first) {
            for (size_t second = first; second <= input.size(); ++second) {
                std::vector<std::string> blocks = {input.substr(0, first), input.substr(first, second - first),
                                                   input.substr(second)};
                SCOPED_TRACE(std::string(c.search) + " in " + testing::PrintToString(blocks));
                EXPECT_EQ(through(make, blocks), c.expected);
            }
        }
    }
}

TEST(Replace, HeldBytesPassAsCopies)
{
    Recorder recorder;
    {
        Replace replace(&recorder, "abc", "<>");
        replace.process("xab", true);
        ASSERT_EQ(recorder.blocks.size(), 1u);
        EXPECT_EQ(recorder.blocks[0].data, "x");
        // When "d" ends the candidate, the held "ab" is passed with persistent false, while "d"
        // keeps the caller's true flag.
        replace.process("d", true);
    }
    ASSERT_EQ(recorder.blocks.size(), 3u);
    EXPECT_EQ(recorder.blocks[1].data, "ab");
    EXPECT_FALSE(recorder.blocks[1].persistent);
    EXPECT_EQ(recorder.blocks[2].data, "d");
    EXPECT_TRUE(recorder.blocks[2].persistent);
}
