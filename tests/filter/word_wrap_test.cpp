/*
 * Tests the word wrapper over a line tracker: text goes through WordWrap into a LineTracker, which
 * counts the current line in bytes and characters, and then into a string. The tests check where
 * lines fold at 78 characters, that runs of delimiters collapse, that a UTF-8 letter counts once,
 * what size() reports while a word is held back, and that destruction writes the held word and
 * flushes once.
 */
#include "filter/word_wrap.h"

#include <gtest/gtest.h>

#include "chain.h"
#include "filter/line_tracker.h"

using namespace Zorvane::Filter;

namespace {

constexpr size_t maximum = 998;
// The fold width: a word and the space before it may end at exactly character 78.
constexpr size_t preferred = 78;

// the text written through a WordWrap over a LineTracker, started at a column
std::string wrapped(const std::vector<std::string> &blocks, size_t column)
{
    std::string output;
    String sink(&output);
    LineTracker tracker(&sink);
    {
        // BufferSize(column, column) is the line already in progress. The inner scope destroys the
        // wrapper before output is read, so the held last word gets written.
        WordWrap wrap(&tracker, maximum, preferred, BufferSize(column, column));
        for (const auto &block : blocks) wrap.process(block);
    }
    return output;
}

}

TEST(LineTracker, LineEndsRestartTheCountAtOne)
{
    std::string output;
    String sink(&output);
    LineTracker tracker(&sink);
    EXPECT_EQ(tracker.size().bytes, 0u);
    EXPECT_EQ(tracker.process("ab\r\ncd", false), 6u);
    EXPECT_EQ(output, "ab\r\ncd");
    // After the CRLF the count restarts at one, so "cd" brings it to 3.
    EXPECT_EQ(tracker.size().bytes, 3u);
    EXPECT_EQ(tracker.size().characters, 3u);
}

TEST(LineTracker, Utf8ContinuationBytesCountAsBytesOnly)
{
    std::string output;
    String sink(&output);
    LineTracker tracker(&sink);
    std::string word;
    for (int i = 0; i < 10; ++i) word += "\xc3\xa9";
    tracker.process(word);
    EXPECT_EQ(tracker.size().bytes, 20u);
    EXPECT_EQ(tracker.size().characters, 10u);
}

TEST(WordWrap, Table)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> blocks;
        size_t column;
        std::string expected;
    };
    const std::string seventy(70, 'x');
    const std::string forty(40, 'y');
    const std::string hundred(100, 'z');
    // At column 14, the 70-letter word with its space would pass 78, so a fold comes first. At
    // column 8, 8+70=78 fits, and a first word gets no space. Seventy-six a's, a space and b make
    // 78 and stay on the line; 77 a's make 79 and fold.
    const std::vector<Case> cases = {
        {"runs of delimiters become one space", {"  a  b\r\n c  "}, 0, "a b c"},
        {"a first word that passes the line folds first", {seventy}, 14, "\r\n " + seventy},
        {"a first word that fits needs no space", {seventy}, 8, seventy},
        {"two forty-letter words fold between them", {forty + " " + forty}, 0, forty + "\r\n " + forty},
        {"a word split over blocks stays whole", {"ab", "cd e"}, 0, "abcd e"},
        {"a word longer than the line is never cut", {"a " + hundred + " b"}, 0, "a\r\n " + hundred + "\r\n b"},
        {"nothing written for white space alone", {" \t\r\n"}, 5, ""},
        {"the space before a word counts", {std::string(76, 'a') + " b"}, 0, std::string(76, 'a') + " b"},
        {"one more character folds", {std::string(77, 'a') + " b"}, 0, std::string(77, 'a') + "\r\n b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wrapped(c.blocks, c.column), c.expected);
    }
}

TEST(WordWrap, CountsUtf8WordsByCharacters)
{
    // 39 two-byte letters are 39 characters: two such words fit on one line
    std::string word;
    for (int i = 0; i < 38; ++i) word += "\xc3\xa9";
    // Two 38-letter words and a space make 77 characters but 153 bytes, so only a count by
    // characters keeps them on one line.
    EXPECT_EQ(wrapped({word + " " + word}, 0), word + " " + word);
}

TEST(WordWrap, SizeIncludesTheHeldWord)
{
    struct Case
    {
        size_t column;
        size_t characters;
    };
    // The size is the column plus the space plus the held word: 10+1+3=14 and 74+1+3=78. From
    // column 75 the sum passes 78, so the size is that of the folded line, 4.
    for (const auto &c : std::vector<Case>{{10, 14}, {76, 4}, {74, 78}, {75, 4}}) {
        SCOPED_TRACE(c.column);
        Recorder recorder;
        LineTracker tracker(&recorder);
        WordWrap wrap(&tracker, maximum, preferred, BufferSize(c.column, c.column));
        wrap.process("abc", false);
        EXPECT_EQ(wrap.size().characters, c.characters);
    }
}

TEST(WordWrap, SizeWithoutHeldWordIsTheEncoderLine)
{
    Recorder recorder;
    LineTracker tracker(&recorder);
    WordWrap wrap(&tracker, maximum, preferred, BufferSize(9, 9));
    EXPECT_EQ(wrap.size().characters, 9u);
    // The delimiter sends abc out as the first word, with no space: 9+3=12.
    wrap.process("abc ", false);
    EXPECT_EQ(wrap.size().bytes, 12u);
    EXPECT_EQ(wrap.size().characters, 12u);
    wrap.process("de", false);
    // de is held and counted with its space: 12+1+2=15.
    EXPECT_EQ(wrap.size().characters, 15u);
}

TEST(WordWrap, DestructionWritesTheHeldWordAndFlushesOnce)
{
    struct Case
    {
        const char *input;
        std::string before;
        std::string after;
    };
    // A trailing delimiter adds nothing: "one " leaves no word held.
    for (const auto &c : std::vector<Case>{{"one two", "one", "one two"}, {"one ", "one", "one"}}) {
        SCOPED_TRACE(c.input);
        Recorder recorder;
        {
            LineTracker tracker(&recorder);
            WordWrap wrap(&tracker, maximum, preferred, BufferSize());
            wrap.process(c.input, true);
            EXPECT_EQ(recorder.joined(), c.before);
            EXPECT_EQ(recorder.flushes, 0u);
        }
        EXPECT_EQ(recorder.joined(), c.after);
        EXPECT_EQ(recorder.flushes, 1u);
        // the separating space is program text, the held word a copy
        if (recorder.blocks.size() == 3) {
            EXPECT_TRUE(recorder.blocks[1].persistent);
            EXPECT_FALSE(recorder.blocks[2].persistent);
        }
    }
}

TEST(WordWrapEncoder, EmptyWordStillGetsItsSeparator)
{
    Recorder recorder;
    LineTracker tracker(&recorder);
    WordWrap::Encoder encoder(&tracker, maximum, preferred, BufferSize());
    encoder.process("a", 1, true);
    // An empty word still writes its separator, which takes the line to 2 characters.
    encoder.process("", 0, true);
    EXPECT_EQ(recorder.joined(), "a ");
    EXPECT_EQ(encoder.line().characters, 2u);
}
