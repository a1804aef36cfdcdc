/*
 * Tests the Base64 encode and decode filters and the base64_encoded and base64_decoded text
 * functions. encode and decode push blocks through a filter with through(), and cut splits a text
 * into random-sized blocks. That shows decoding gives the same bytes wherever the block borders
 * fall. The text functions are checked against the filters on every length up to 70 bytes and on
 * texts that are not whole padded groups.
 */
#include <random>

#include <gtest/gtest.h>

#include "chain.h"
#include "filter/base64_decode.h"
#include "filter/base64_encode.h"
#include "filter/base64_text.h"

using namespace Zorvane::Filter;

namespace {

std::string encode(const std::vector<std::string> &blocks)
{
    return through([](Result *next) { return std::make_unique<Base64Encode>(next); }, blocks);
}

// lines is passed to the decoder; the table below sets it only for inputs holding LF or CRLF line
// breaks.
std::string decode(const std::vector<std::string> &blocks, bool lines)
{
    return through([lines](Result *next) { return std::make_unique<Base64Decode>(next, lines); }, blocks);
}

// the text cut into blocks of random sizes from 0 to limit
std::vector<std::string> cut(const std::string &text, size_t limit, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(0, limit);
    std::vector<std::string> blocks;
    // A draw of 0 adds an empty block without moving the offset, so empty blocks occur too.
    for (size_t offset = 0; offset < text.size();) {
        // The last piece is clipped to what remains, e.g. 3 bytes left and a draw of 7 give a
        // block of 3.
        size_t piece = std::min(size(random), text.size() - offset);
        blocks.push_back(text.substr(offset, piece));
        offset += piece;
    }
    return blocks;
}

}

TEST(Base64Encode, Table)
{
    struct Case
    {
        std::vector<std::string> blocks;
        std::string expected;
    };
    // {"a","b","c","d"} must give "YWJjZA==" as if it were one text, so the encoder carries a
    // partial group across blocks. 100 bytes make 33 whole groups plus one byte, which is 34
    // groups of four, or 136 characters.
    const Case cases[] = {
        {{""}, ""},
        {{"abc"}, "YWJj"},
        {{"ab"}, "YWI="},
        {{"a"}, "YQ=="},
        {{"a", "b", "c", "d"}, "YWJjZA=="},
        {{std::string("\x00\xff\xfe", 3)}, "AP/+"},
        {{std::string(100, 'x')}, std::string(132, 'e')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks));
        auto output = encode(c.blocks);
        // The long case is checked only by length and by the absence of line breaks.
        if (c.expected == std::string(132, 'e')) {
            // no line breaks however long the text
            EXPECT_EQ(output.size(), 136u);
            EXPECT_EQ(output.find('\n'), std::string::npos);
        } else EXPECT_EQ(output, c.expected);
    }
}

TEST(Base64Encode, WholeGroupsPassAtOnceTheRestOnFlush)
{
    Recorder recorder;
    Base64Encode encode(&recorder);
    encode.process("abc", false);
    EXPECT_EQ(recorder.joined(), "YWJj");
    encode.process("ab", false);
    // "ab" is less than a group, so nothing new reaches the recorder until flush pads it to
    // "YWI=".
    EXPECT_EQ(recorder.joined(), "YWJj");
    encode.flush();
    EXPECT_EQ(recorder.joined(), "YWJjYWI=");
    // The encoder's flush is passed on to the sink exactly once.
    EXPECT_EQ(recorder.flushes, 1u);
    // after a flush a new text starts
    encode.process("a", false);
    encode.flush();
    EXPECT_EQ(recorder.joined(), "YWJjYWI=YQ==");
}

TEST(Base64Decode, Table)
{
    struct Case
    {
        std::vector<std::string> blocks;
        bool lines;
        std::string expected;
    };
    // "YWI=YQ==" gives "aba": padding ends one group and decoding goes on with the next. "YWI"
    // with no padding still gives "ab", and the empty block gives nothing.
    const Case cases[] = {
        {{"YWJj"}, false, "abc"},
        {{"YW", "Jj"}, false, "abc"},
        {{"Y", "W", "J", "j", "ZA=="}, false, "abcd"},
        {{"YWJjZGVm\n", "YWI="}, true, "abcdefab"},
        {{"YWJj\r\nZGVm"}, true, "abcdef"},
        {{"YWI=YQ=="}, false, "aba"},
        {{"YWI"}, false, "ab"},
        {{""}, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks));
        EXPECT_EQ(decode(c.blocks, c.lines), c.expected);
    }
}

TEST(Base64Decode, SameBytesWhateverTheBlockSizes)
{
    std::mt19937 random(7);
    std::string data(100000, '\0');
    for (auto &c : data) c = static_cast<char>(random());
    std::string text = encode({data});
    // the same text broken into lines of 76
    std::string lines;
    // Each line takes at most 76 characters and gets an LF; the pop_back below removes the LF
    // after the last line.
    for (size_t offset = 0; offset < text.size(); offset += 76) lines += text.substr(offset, 76) + "\n";
    lines.pop_back();
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        // Odd seeds cut blocks of at most 7 characters, so groups and line ends split inside
        // blocks; even seeds cut blocks of up to 5000.
        size_t limit = seed % 2 ? 7 : 5000;
        // ASSERT stops the loop at the first failing seed, so a mismatch in 100000 bytes is
        // reported once.
        ASSERT_EQ(decode(cut(text, limit, seed), false), data);
        ASSERT_EQ(decode(cut(lines, limit, seed), true), data);
    }
}

TEST(Base64Text, FoldingWhiteSpaceAnywhereOtherCharactersRefused)
{
    using namespace std::literals;
    struct Case
    {
        std::string_view text;
        const char *expected; // null: refused
    };
    // Space, tab, CR, LF, vertical tab and form feed are skipped anywhere, even between padding
    // signs. A NUL, '$', '-', '_' and non-ASCII bytes make base64_decoded throw runtime_error.
    const Case cases[] = {
        {"YWJj", "abc"},         {"YW\r\n Jj", "abc"},
        {" Y W\tJ\vj\f", "abc"}, {"YWJjZA=\r\n\t=", "abcd"},
        {"YWI", "ab"},           {"", ""},
        {"YW$j", nullptr},       {"YWJj\0"sv, nullptr},
        {"YW-_", nullptr},       {"YWJj\xc3\xa9", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        if (c.expected) EXPECT_EQ(base64_decoded(c.text), c.expected);
        else EXPECT_THROW(base64_decoded(c.text), std::runtime_error);
    }
}

TEST(Base64Text, EncodedAndDecodedTextsEqualThoseOfTheFilters)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    // The bytes grow by one each round from empty, so every length from 0 to 70 and every
    // remainder modulo 3 is tried.
    for (size_t size = 0; size <= 70; ++size) {
        SCOPED_TRACE(size);
        const std::string text = encode({bytes});
        EXPECT_EQ(base64_encoded(bytes), text);
        EXPECT_EQ(base64_decoded(text), bytes);
        bytes.push_back(char(byte(random)));
    }
    // texts outside whole padded groups read as the filter reads them
    for (const char *text : {"YWI", "YQ", "Y", "YQ=", "YQ==YWJj", "YQ=x", "====", "a===", "QR==", "QUI=", "YWJj="}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_decoded(text), decode({text}, false));
    }
}
