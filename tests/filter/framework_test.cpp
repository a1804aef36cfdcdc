/*
 * Tests the base of the filter framework and several simple filters. It covers how Result::append
 * reads a stream, how each form of Filter::append reaches process, and what the String and Stream
 * sinks return. It also covers how Memory borrows or copies blocks by their persistent flag and
 * where they lie, and how Append, ForceEnd, BufferUntil and Merge behave across block borders.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "chain.h"
#include "filter/append.h"
#include "filter/buffer_until.h"
#include "filter/force_end.h"
#include "filter/memory.h"
#include "filter/merge.h"
#include "filter/stream.h"

using namespace Zorvane::Filter;

TEST(Result, StreamAtItsEndAppendsNothing)
{
    Recorder recorder;
    std::istringstream empty("");
    // get() on the empty stream sets end-of-file, so append meets a stream already at its end.
    empty.get();
    EXPECT_EQ(recorder.append(empty), 0u);
    EXPECT_TRUE(recorder.blocks.empty());
}

TEST(Result, StreamIsReadInBlocksOf4096)
{
    Recorder recorder;
    std::istringstream input(std::string(5000, 'x'));
    // 5000 bytes come as one block of 4096 and one of 904, and stream blocks are passed as not
    // persistent.
    EXPECT_EQ(recorder.append(input), 5000u);
    ASSERT_EQ(recorder.blocks.size(), 2u);
    EXPECT_EQ(recorder.blocks[0].data.size(), 4096u);
    EXPECT_EQ(recorder.blocks[1].data.size(), 904u);
    EXPECT_FALSE(recorder.blocks[0].persistent);
}

TEST(Filter, FormsOfAppendReachProcessAndFlushReachesTheSink)
{
    Recorder recorder;
    Filter filter(&recorder);
    filter.append('a');
    filter.append(std::string("bc"));
    filter.process("de", true);
    std::istringstream input("fg");
    filter.process(input);
    EXPECT_EQ(recorder.joined(), "abcdefg");
    // A plain Filter passes bytes through unchanged; blocks[2] is "de", the block given with
    // persistent true.
    EXPECT_TRUE(recorder.blocks[2].persistent);
    filter.flush();
    EXPECT_EQ(recorder.flushes, 1u);
}

TEST(String, CountsEveryBlockAlsoAnEmptyOne)
{
    std::string target = "x";
    String sink(&target);
    EXPECT_EQ(sink.append("ab", 2, false), 2u);
    EXPECT_EQ(sink.append("", 0, false), 0u);
    // The sink appends after what the string already held, so the "x" stays in front.
    EXPECT_EQ(target, "xab");
    EXPECT_EQ(sink.flush(), 0u);
}

TEST(Stream, CountsTheGrowthOfTheStream)
{
    std::ostringstream out;
    Stream sink(&out);
    // The return is how far the stream grew, 3 bytes here.
    EXPECT_EQ(sink.append("abc", 3, false), 3u);
    EXPECT_EQ(out.str(), "abc");
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    Stream broken(&failed);
    // a failed stream reports no position: the block size is taken
    EXPECT_EQ(broken.append("abc", 3, false), 3u);
}

TEST(Memory, PersistentNeighboursShareOneBorrowedBuffer)
{
    const char text[] = "abcd";
    Memory memory;
    memory.append(text, 2, true);
    // The second block starts where the first ends in the same array, so both share one borrowed
    // buffer of 4 bytes and data() points into text itself.
    memory.append(text + 2, 2, true);
    ASSERT_EQ(memory.buffers().size(), 1u);
    EXPECT_FALSE(memory.buffers()[0]->owned());
    EXPECT_EQ(memory.buffers()[0]->used(), 4u);
    EXPECT_EQ(memory.data(), text);
}

TEST(Memory, OtherBytesGetTheirOwnBuffer)
{
    const char text[] = "ab";
    const char elsewhere[] = "cd";
    Memory memory;
    memory.append(text, 2, true);
    // Persistent but not next to the first block in memory, the second block gets its own borrowed
    // buffer.
    memory.append(elsewhere, 2, true);
    ASSERT_EQ(memory.buffers().size(), 2u);
    EXPECT_FALSE(memory.buffers()[1]->owned());

    Memory copied;
    copied.append(text, 2, true);
    copied.append(elsewhere, 2, false);
    ASSERT_EQ(copied.buffers().size(), 2u);
    // A non-persistent block is copied into an owned buffer of 512 bytes.
    EXPECT_EQ(copied.buffers()[1]->capacity(), 512u);
    // small copies share the room of the owned buffer
    copied.append("ef", 2, false);
    EXPECT_EQ(copied.buffers().size(), 2u);
}

TEST(Memory, LargePersistentBlockAfterOwnedBufferIsBorrowed)
{
    std::string big(200, 'z');
    Memory memory;
    memory.append("ab", 2, false);
    memory.append(big.data(), big.size(), true);
    ASSERT_EQ(memory.buffers().size(), 2u);
    // A persistent block of 200 bytes after an owned buffer is borrowed, so buffers()[1] points at
    // big's own storage.
    EXPECT_EQ(memory.buffers()[1]->data(), big.data());
}

TEST(Memory, ReadingJoinsOnceAndKeepsTheJoinedBuffer)
{
    const char text[] = "ab";
    Memory memory;
    // With nothing appended, data() is null.
    EXPECT_EQ(memory.data(), nullptr);
    memory.append(text, 2, true);
    memory.append("cd", 2, false);
    memory.append(std::string(600, 'e'));
    EXPECT_EQ(memory.size(), 604u);
    // data() joins the three buffers, 604 bytes in all, into one that replaces them, so a second
    // call returns the same pointer.
    const char *joined = memory.data();
    EXPECT_EQ(std::string(joined, 4), "abcd");
    ASSERT_EQ(memory.buffers().size(), 1u);
    EXPECT_EQ(memory.data(), joined);
}

TEST(Append, WritesItsTextOnDestructionEvenWithoutData)
{
    Recorder recorder;
    {
        Append append(&recorder, "end", 3);
    }
    // The text comes out once, as a persistent block, when the filter is destroyed, although
    // nothing was processed.
    ASSERT_EQ(recorder.blocks.size(), 1u);
    EXPECT_EQ(recorder.blocks[0].data, "end");
    EXPECT_TRUE(recorder.blocks[0].persistent);
}

TEST(ForceEnd, CompletesTheTerminator)
{
    struct Case
    {
        std::vector<std::string> blocks;
        std::string expected;
    };
    // The output must end with "\r\n": a trailing CR gets only the LF, and an empty stream gets
    // the whole terminator. A terminator seen mid-stream does not count once more bytes follow.
    const Case cases[] = {
        {{"a\r\n"}, "a\r\n"},     {{"a\r"}, "a\r\n"},     {{"a\r\n\r"}, "a\r\n\r\n"},     {{}, "\r\n"},
        {{"a\r", "\n"}, "a\r\n"}, {{"a\r", ""}, "a\r\n"}, {{"a\r\n", "b"}, "a\r\nb\r\n"}, {{"\r", "\r"}, "\r\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks));
        auto output = through([](Result *next) { return std::make_unique<ForceEnd>(next, "\r\n", 2); }, c.blocks);
        EXPECT_EQ(output, c.expected);
    }
}

TEST(ForceEnd, LongerTerminatorSplitOverBlocks)
{
    // "xa","b","c" already ends with "abc", so nothing is added; "xa","b" ends with "ab", so only
    // "c" is added.
    auto output = through([](Result *next) { return std::make_unique<ForceEnd>(next, "abc", 3); }, {"xa", "b", "c"});
    EXPECT_EQ(output, "xabc");
    output = through([](Result *next) { return std::make_unique<ForceEnd>(next, "abc", 3); }, {"xa", "b"});
    EXPECT_EQ(output, "xabc");
}

TEST(BufferUntil, EveryDelimiterEndsOnePiece)
{
    Recorder recorder;
    {
        BufferUntil buffer(&recorder, " \r\n\t");
        buffer.process("ab  cd", false);
        // The two spaces after "ab" give two pieces, "ab" and an empty one; "cd" has no delimiter
        // after it and is held.
        ASSERT_EQ(recorder.blocks.size(), 2u);
        EXPECT_EQ(recorder.blocks[0].data, "ab");
        EXPECT_EQ(recorder.blocks[1].data, "");
        EXPECT_EQ(buffer.held().bytes, 2u);
        // the held piece continues in the next block
        buffer.process("e\xc3\xa9 f", false);
        ASSERT_EQ(recorder.blocks.size(), 3u);
        EXPECT_EQ(recorder.blocks[2].data, "cde\xc3\xa9");
        EXPECT_EQ(buffer.held().bytes, 2u);
        EXPECT_EQ(buffer.held().characters, 2u);
        buffer.flush();
        // The flush passes the held "f" as a piece and passes the flush on to the sink once.
        EXPECT_EQ(recorder.blocks.back().data, "f");
        EXPECT_EQ(recorder.flushes, 1u);
        buffer.process("g", false);
    }
    // Bytes still held when the filter is destroyed come out as a last piece.
    EXPECT_EQ(recorder.blocks.back().data, "g");
}

TEST(Merge, RunsOfSetBytesBecomeOneReplacement)
{
    struct Case
    {
        std::vector<std::string> blocks;
        std::string expected;
    };
    // Any run of spaces and tabs, even one split over blocks, becomes one space; runs at either
    // end become one space too.
    const Case cases[] = {
        {{"a \t b"}, "a b"},
        {{"a \t", "\t b"}, "a b"},
        {{"  a  "}, " a "},
        {{"ab"}, "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.blocks));
        auto output = through([](Result *next) { return std::make_unique<Merge>(next, " \t", " "); }, c.blocks);
        EXPECT_EQ(output, c.expected);
    }
}
