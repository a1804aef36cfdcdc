/*
 * Checks Base64Groups, a static decoder, against the Base64Decode filter. decodable() must accept
 * the listed whole or unpadded group texts and refuse the rest. write() must then give the same
 * bytes as the filter does for the same text. Random short texts and long encoded texts exercise
 * that equality, and a heap-block counter checks that the measured write() allocates nothing.
 */
#include "filter/base64_groups.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain.h"
#include "filter/base64_decode.h"
#include "filter/base64_encode.h"
#include "filter/string.h"
#include "support/fixtures/heap_blocks.h"

using namespace Zorvane::Filter;

namespace {

// Reference result: the decode filter with line handling off, fed the whole text as one block and
// destroyed, so any held bytes come out too.
std::string throughFilter(const std::string &text)
{
    return through([](Result *next) { return std::make_unique<Base64Decode>(next, false); }, {text});
}

// Writes straight into a String sink over a local string, with no filter object in between.
std::string throughGroups(const std::string &text)
{
    std::string output;
    String sink(&output);
    Base64Groups::write(text.data(), text.size(), &sink);
    return output;
}

std::string encoded(const std::string &bytes)
{
    return through([](Result *next) { return std::make_unique<Base64Encode>(next); }, {bytes});
}

}

TEST(Base64Groups, DecodableTextOnlyAndEveryPartOfIt)
{
    struct Case
    {
        const char *text;
        bool decodable;
    };
    // Unpadded tails of two or three characters are decodable ("YQ", "YWI"), but a lone character
    // or a five-character tail is not. Padding must close the text and complete a four-character
    // group exactly ("YQ=" and "YWJj=" fail). White space, any character outside the alphabet and
    // the empty text are all refused.
    const Case cases[] = {
        {"", false},     {"w6Q=", true},      {"YWJj", true},   {"YQ==", true},      {"YQ", true},
        {"YWI", true},   {"Y", false},        {"YWJjZ", false}, {"Y===", false},     {"====", false},
        {"YQ=A", false}, {"YQ==YQ==", false}, {"YW Jj", false}, {"YW\r\nJj", false}, {"YW*j", false},
        {"YQ=", false},  {"YW=j", false},     {"+/+/", true},   {"YWJjYQ==", true},  {"YWJj=", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        EXPECT_EQ(Base64Groups::decodable(text.data(), text.size()), c.decodable);
        // write() is compared with the filter only on texts that decodable() accepts.
        if (c.decodable) {
            EXPECT_EQ(throughGroups(text), throughFilter(text));
        }
    }
}

TEST(Base64Groups, GivesTheBytesOfTheFilterForEveryDecodableText)
{
    std::mt19937 random(20261215);
    // Mixes both ends of each letter and digit range, both symbols and the padding sign, so many
    // random draws form decodable texts.
    const std::string alphabet = "AQZaqz09+/=w6Q";
    size_t decodable = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text(std::uniform_int_distribution<size_t>(1, 13)(random), 'A');
        for (char &c : text) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        if (!Base64Groups::decodable(text.data(), text.size())) continue;
        ++decodable;
        SCOPED_TRACE(text);
        EXPECT_EQ(throughGroups(text), throughFilter(text));
    }
    // At least 1000 of the 20000 draws must have been decodable, or the comparison above ran on
    // too few texts.
    EXPECT_GT(decodable, 1000u);
    // longer than one chunk of the decoder, padded and not
    for (size_t size : {3000, 3001, 3002, 10000, 10001, 10002}) {
        std::string bytes(size, '\0');
        for (char &c : bytes) c = char(std::uniform_int_distribution<int>(0, 255)(random));
        std::string text = encoded(bytes);
        SCOPED_TRACE(size);
        ASSERT_TRUE(Base64Groups::decodable(text.data(), text.size()));
        EXPECT_EQ(throughGroups(text), bytes);
        while (!text.empty() && text.back() == '=') text.pop_back();
        // With the padding stripped, the same bytes must still come back; for 3001 bytes the last
        // group holds one byte and loses two '='.
        EXPECT_EQ(throughGroups(text), bytes);
    }
}

TEST(Base64Groups, DecodesWithoutAHeapBlock)
{
    const std::string text = encoded(std::string(100000, 'x'));
    std::string output;
    // Reserving the room first keeps the sink's growth out of the heap blocks counted during the
    // measured call.
    output.reserve(100000);
    String sink(&output);
    // OpenSSL's decoder is bound at its first call, once for the process
    Base64Groups::write("eA==", 4, &sink);
    // The warm-up output is cleared so that only the large text is compared.
    output.clear();
    // The counter is made after the warm-up and the reserve, so only the second write() can show
    // in count().
    Support::HeapBlocks blocks;
    Base64Groups::write(text.data(), text.size(), &sink);
    EXPECT_EQ(blocks.count(), 0u);
    EXPECT_EQ(output, std::string(100000, 'x'));
}
