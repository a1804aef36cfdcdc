/*
 * Tests the encoder that writes a header value as folded lines, turning the words that need it
 * into Q encoded words in utf-8, and EncodedMimeWord, which builds one such word in a given space.
 * encoded() pushes blocks through a MimeHeaderEncode into a string. decoded() reads that string
 * back through MimeHeaderDecode, so a test can check that the text survives. lines() and words()
 * cut the output at folds and spaces, so the limits on line and word length can be checked.
 */
#include "filter/mime_header_encode.h"

#include <gtest/gtest.h>

#include "filter/encoded_mime_word.h"
#include "filter/mime_header_decode.h"
#include "filter/string.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Filter;

namespace {

// Line length given to every encoder that encoded() builds; the length test near the end checks
// each line against it.
constexpr size_t preferred = 78;

// column is where the value starts on its first line. The length test counts it into the first
// line, so a value at 9 has 69 of the 78 characters left there.
std::string encoded(const std::vector<std::string> &blocks, size_t column,
                    MimeHeaderEncoding encoding = MimeHeaderEncoding::unstructured)
{
    std::string output;
    String sink(&output);
    {
        // The inner scope ends the encoder before output is read, so whatever it still holds at
        // its end is in the string.
        MimeHeaderEncode encode(&sink, column, preferred, encoding);
        for (const auto &block : blocks) encode.process(block);
    }
    return output;
}

std::string decoded(const std::string &text)
{
    std::string output;
    String sink(&output);
    {
        MimeHeaderDecode decode("utf-8", &sink);
        decode.process(text);
    }
    return output;
}

// the lines of a folded value, without the folds
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t start = 0;
    // Each fold is the three characters CR, LF and space, all skipped: "a", a fold, then "b" gives
    // the lines "a" and "b".
    for (size_t fold; (fold = text.find("\r\n ", start)) != std::string::npos; start = fold + 3) {
        result.push_back(text.substr(start, fold - start));
    }
    result.push_back(text.substr(start));
    return result;
}

// the words of a line
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t space; (space = line.find(' ', start)) != std::string::npos; start = space + 1) {
        result.push_back(line.substr(start, space - start));
    }
    result.push_back(line.substr(start));
    return result;
}

}

// Each case gives the input, the space available, the context, the expected word and how many
// input bytes the word holds. The 12 characters of "=?utf-8?q?" and "?=" come off the space first.
// At 20, 8 remain: "abc" takes 3, and the two-byte letter's =C3=A9 needs 6 of the 5 left, so taken
// is 3.
TEST(EncodedMimeWord, Table)
{
    struct Case
    {
        std::string input;
        size_t available;
        MimeHeaderEncoding encoding;
        std::string text;
        size_t taken;
    };
    const std::string four = "\xf0\x9f\x98\x80";
    const std::vector<Case> cases = {
        {"a", 13, MimeHeaderEncoding::unstructured, "=?utf-8?q?a?=", 1},
        {"abc", 13, MimeHeaderEncoding::unstructured, "=?utf-8?q?a?=", 1},
        {"a b_c", 75, MimeHeaderEncoding::unstructured, "=?utf-8?q?a_b=5Fc?=", 5},
        {"x=?y", 75, MimeHeaderEncoding::unstructured, "=?utf-8?q?x=3D=3Fy?=", 4},
        {"a.b", 75, MimeHeaderEncoding::phrase, "=?utf-8?q?a=2Eb?=", 3},
        {"a.b", 75, MimeHeaderEncoding::comment, "=?utf-8?q?a.b?=", 3},
        {"(a)\"", 75, MimeHeaderEncoding::comment, "=?utf-8?q?=28a=29=22?=", 4},
        {"caf\xc3\xa9", 75, MimeHeaderEncoding::unstructured, "=?utf-8?q?caf=C3=A9?=", 5},
        // the two-byte letter needs 6 and only 5 are left
        {"abc\xc3\xa9", 20, MimeHeaderEncoding::unstructured, "=?utf-8?q?abc?=", 3},
        {"a" + four, 24, MimeHeaderEncoding::unstructured, "=?utf-8?q?a?=", 1},
        {"a" + four, 25, MimeHeaderEncoding::unstructured, "=?utf-8?q?a=F0=9F=98=80?=", 5},
        // a lead byte at the end of the input needs room for itself only
        {"\xc3", 15, MimeHeaderEncoding::unstructured, "=?utf-8?q?=C3?=", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input) + " in " + std::to_string(c.available));
        EncodedMimeWord word(c.input.data(), c.input.size(), c.available, c.encoding);
        EXPECT_EQ(word.text(), c.text);
        EXPECT_EQ(word.taken(), c.taken);
        // length() is the size of the whole input in every case, however much of it taken() says
        // the word holds.
        EXPECT_EQ(word.length(), c.input.size());
    }
}

// At 12 only the frame fits and no byte. At 23, 11 remain, one short of the 12 that the four-byte
// character's escapes need, and since a character is not cut, both calls are refused.
TEST(EncodedMimeWord, TooSmallSpaceIsRefused)
{
    const std::string four = "\xf0\x9f\x98\x80";
    EXPECT_EQ(Support::thrownText([] { EncodedMimeWord("a", 1, 12, MimeHeaderEncoding::unstructured); }),
              "available space is too small for one word");
    EXPECT_EQ(Support::thrownText([&] { EncodedMimeWord(four.data(), 4, 23, MimeHeaderEncoding::unstructured); }),
              "available space is too small for one word");
}

TEST(MimeHeaderEncode, Table)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> blocks;
        size_t column;
        MimeHeaderEncoding encoding;
        std::string expected;
    };
    // From column 9, "one " brings the line to 13, and 66 more letters make 79, past 78, so the
    // fold goes before the long word.
    const std::string longWord(66, 'x');
    const std::string twenty(20, 'b');
    // From column 70 the twenty letters reach 90, yet they stay on the first line and only " c" is
    // folded. The comment context writes the full stop as it is, while the phrase context escapes
    // it.
    const std::vector<Case> cases = {
        {"plain words with single spaces",
         {"  one  two\r\n three "},
         9,
         MimeHeaderEncoding::unstructured,
         "one two three"},
        {"a fold before a word that passes the line",
         {"one " + longWord + " two"},
         9,
         MimeHeaderEncoding::unstructured,
         "one\r\n " + longWord + " two"},
        {"a word that starts like an encoded word",
         {"=?x"},
         9,
         MimeHeaderEncoding::unstructured,
         "=?utf-8?q?=3D=3Fx?="},
        {"neighbouring words travel in one encoded word",
         {"a caf\xc3\xa9 cr\xc3\xa8me b"},
         9,
         MimeHeaderEncoding::unstructured,
         "a =?utf-8?q?caf=C3=A9_cr=C3=A8me?= b"},
        {"the phrase context encodes a full stop", {"a.b c"}, 9, MimeHeaderEncoding::phrase, "=?utf-8?q?a=2Eb?= c"},
        {"the comment context writes it", {"a.b c"}, 9, MimeHeaderEncoding::comment, "a.b c"},
        {"a first word past the line stays on it",
         {twenty + " c"},
         70,
         MimeHeaderEncoding::unstructured,
         twenty + "\r\n c"},
        {"a word split over blocks", {"ab", "c d"}, 0, MimeHeaderEncoding::unstructured, "abc d"},
        {"nothing for white space", {" \r\n"}, 0, MimeHeaderEncoding::unstructured, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.blocks, c.column, c.encoding), c.expected);
    }
}

// From column 9 the first line takes 9 + 10 + 57 + 2 = 78 characters, so 57 letters fit. The other
// 23 go into a second encoded word after the fold, and each word stays within 75.
TEST(MimeHeaderEncode, LongWordIsFoldedIntoEncodedWordsOfAtMost75)
{
    const std::string word(80, 'a');
    std::string output = encoded({word}, 9);
    EXPECT_EQ(output, "=?utf-8?q?" + std::string(57, 'a') + "?=\r\n =?utf-8?q?" + std::string(23, 'a') + "?=");
    for (const auto &line : lines(output)) {
        for (const auto &piece : words(line)) EXPECT_LE(piece.size(), 75u);
    }
    EXPECT_EQ(decoded(output), word);
}

TEST(MimeHeaderEncode, FourByteCharacterIsNeverSplit)
{
    const std::string four = "\xf0\x9f\x98\x80";
    // Counts from 50 to 59 move the two four-byte characters across the point where the first
    // encoded word fills, so some counts would end that word inside a character.
    for (size_t letters = 50; letters < 60; ++letters) {
        SCOPED_TRACE(letters);
        std::string word = std::string(letters, 'a') + four + four + "z";
        std::string output = encoded({word}, 9);
        for (const auto &line : lines(output)) {
            for (const auto &piece : words(line)) {
                EXPECT_LE(piece.size(), 75u);
                // every encoded word decodes to whole characters
                std::string text = decoded(piece);
                // Each 0xF0 lead byte in a piece's decoded text must begin the whole four-byte
                // character.
                for (size_t lead = text.find('\xf0'); lead != std::string::npos; lead = text.find('\xf0', lead + 1)) {
                    EXPECT_EQ(text.substr(lead, 4), four);
                }
            }
        }
        EXPECT_EQ(decoded(output), word);
    }
}

TEST(MimeHeaderEncode, NoLineBeyondThePreferredLengthAndTheTextSurvives)
{
    std::string text;
    for (int i = 0; i < 40; ++i) text += (i % 3 ? "word " : "\xc3\xa9t\xc3\xa9 ");
    text += "end";
    std::string output = encoded({text}, 9);
    auto all = lines(output);
    ASSERT_GT(all.size(), 1u);
    // The first line is counted from column 9, where the value starts.
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i]);
        // continuation lines start with the folding space
        EXPECT_LE(all[i].size() + (i == 0 ? 9 : 1), preferred);
    }
    EXPECT_EQ(decoded(output), text);
}

// A preferred length of 5 is shorter than the 12-character frame of any encoded word, so no line
// can meet it. The encoder must still end and write all of the text.
TEST(MimeHeaderEncode, TinyLineLengthStillEnds)
{
    std::string output;
    String sink(&output);
    {
        MimeHeaderEncode encode(&sink, 0, 5, MimeHeaderEncoding::unstructured);
        encode.process(std::string("caf\xc3\xa9 au lait"));
    }
    EXPECT_EQ(decoded(output), "caf\xc3\xa9 au lait");
}
