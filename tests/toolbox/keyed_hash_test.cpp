#include "toolbox/keyed_hash.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/child_process.h"

using Zorvane::Toolbox::KeyedHash;

namespace {

// the reference key 00 01 .. 0f and message 00 01 .. (length - 1)
std::string counting(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) text[i] = char(i);
    return text;
}

constexpr KeyedHash::Key referenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

}

TEST(KeyedHash, SipHashTwoFourGivesTheReferenceValues)
{
    struct Case
    {
        size_t length;
        uint64_t expected;
    };
    const Case cases[] = {
        // the first reference value: the empty message
        {0, 0x726fdb47dd0e0e31ULL},
        // the worked example: 15 bytes, one short of two words
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(KeyedHash::sipHash24(referenceKey, counting(c.length)), c.expected);
    }
}

TEST(KeyedHash, EveryByteAndTheLengthCount)
{
    // texts that differ in one byte, in a trailing NUL or in their length
    const std::string texts[] = {"",
                                 std::string(1, '\0'),
                                 "a",
                                 "b",
                                 "ab",
                                 "ba",
                                 "abcdefgh",
                                 "abcdefgi",
                                 "abcdefgh" + std::string(1, '\0'),
                                 "abcdefghabcdefgh",
                                 "abcdefghabcdefgi"};
    std::unordered_set<uint64_t> seen;
    for (const std::string &text : texts) seen.insert(KeyedHash::sipHash13(referenceKey, text));
    EXPECT_EQ(seen.size(), std::size(texts));
}

TEST(KeyedHash, EachProcessDrawsItsOwnKey)
{
    const KeyedHash::Key &mine = KeyedHash::processKey();
    EXPECT_EQ(&mine, &KeyedHash::processKey());
    EXPECT_EQ(KeyedHash()("text"), KeyedHash::sipHash13(mine, "text"));
    // this program run twice more, each printing what "text" hashes to
    if (std::getenv("KEYED_HASH_PRINT")) {
        std::printf("hash %llx\n", static_cast<unsigned long long>(KeyedHash()("text")));
        return;
    }
    std::set<std::string> seen{std::to_string(KeyedHash()("text"))};
    for (int run = 0; run < 2; ++run) {
        Support::ChildProcess::Options options;
        options.environment = {"KEYED_HASH_PRINT=1"};
        Support::ChildProcess child("/proc/self/exe", {"--gtest_filter=KeyedHash.EachProcessDrawsItsOwnKey"}, options);
        ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.errors();
        std::string output = child.output();
        size_t at = output.find("hash ");
        ASSERT_NE(at, std::string::npos) << output;
        seen.insert(output.substr(at, output.find('\n', at) - at));
    }
    EXPECT_EQ(seen.size(), 3u);
}

// The digest of a message body made frame by frame as it arrives: any
// cutting of the text gives the hash of the whole
TEST(KeyedHash, StreamInPiecesGivesTheHashOfTheWhole)
{
    const std::string text = counting(100);
    struct Case
    {
        const char *name;
        std::vector<size_t> cuts;
    };
    const Case cases[] = {
        {"nothing added", {}},
        {"whole", {100}},
        {"byte by byte", std::vector<size_t>(100, 1)},
        {"empty pieces between", {0, 3, 0, 5, 0, 92, 0}},
        {"words and halves", {8, 4, 4, 16, 3, 13, 52}},
        {"a piece within one word", {1, 2, 2, 95}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // both round counts: 2-4, and 1-3 as the tables key a body a frame at a time
        KeyedHash::Stream stream(referenceKey);
        KeyedHash::Stream stream13 = KeyedHash::Stream::stream13(referenceKey);
        size_t at = 0;
        for (size_t cut : c.cuts) {
            stream.add(std::string_view(text).substr(at, cut));
            stream13.add(std::string_view(text).substr(at, cut));
            at += cut;
        }
        EXPECT_EQ(stream.finish(), KeyedHash::sipHash24(referenceKey, text.substr(0, at)));
        EXPECT_EQ(stream13.finish(), KeyedHash::sipHash13(referenceKey, text.substr(0, at)));
        EXPECT_NE(stream13.finish(), stream.finish());
    }
    // the reference value, and a finish that leaves the stream to go on
    KeyedHash::Stream stream(referenceKey);
    stream.add(text.substr(0, 7));
    EXPECT_EQ(stream.finish(), KeyedHash::sipHash24(referenceKey, text.substr(0, 7)));
    stream.add(text.substr(7, 8));
    EXPECT_EQ(stream.finish(), 0xa129ca6149be45e5ULL);
}

TEST(KeyedHash, PiecesHashAsTheirConcatenationWhereverTheyAreCut)
{
    const KeyedHash::Key key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::string text(70, '\0');
    for (size_t at = 0; at < text.size(); ++at) text[at] = static_cast<char>(at * 31 + 7);
    const std::string_view all(text);
    // every length, cut at every pair of places: words across borders, empty pieces, a tail of each length
    for (size_t size = 0; size <= text.size(); size += (size < 20 ? 1 : 7)) {
        const uint64_t whole = KeyedHash::sipHash24(key, all.substr(0, size));
        for (size_t first = 0; first <= size; ++first)
            for (size_t second = first; second <= size; ++second) {
                const uint64_t pieced = KeyedHash::sipHash24(
                    key, {all.substr(0, first), all.substr(first, second - first), all.substr(second, size - second)});
                ASSERT_EQ(pieced, whole) << size << " cut at " << first << " and " << second;
            }
    }
}
