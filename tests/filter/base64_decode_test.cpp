#include "filter/base64_decode.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain.h"
#include "openssl/functions.h"
#include "support/fixtures/bio_base64_decode.h"
#include "support/fixtures/heap_blocks.h"

using namespace Zorvane::Filter;

namespace {

struct Decoded
{
    std::vector<std::string> blocks;
    std::vector<size_t> counts;
    size_t flushes;
};

// the blocks each filter passes on, and the counts its calls report
template <typename Decode> Decoded decodedBy(const std::vector<std::string> &calls)
{
    Recorder recorder;
    Decoded decoded;
    {
        Decode decode(&recorder, false);
        for (const std::string &call : calls) decoded.counts.push_back(decode.process(call.data(), call.size(), false));
    }
    for (const auto &block : recorder.blocks) decoded.blocks.push_back(block.data);
    decoded.flushes = recorder.flushes;
    return decoded;
}

struct Reference : Support::BioBase64Decode
{
    Reference(Result *next, bool) : BioBase64Decode(next) {}
};

void expectSame(const std::vector<std::string> &calls)
{
    const Decoded expected = decodedBy<Reference>(calls);
    const Decoded decoded = decodedBy<Base64Decode>(calls);
    EXPECT_EQ(decoded.blocks, expected.blocks);
    EXPECT_EQ(decoded.counts, expected.counts);
    EXPECT_EQ(decoded.flushes, expected.flushes);
}

std::string randomText(std::mt19937 &random, size_t size, const std::string &characters)
{
    std::string text(size, 'A');
    std::uniform_int_distribution<size_t> pick(0, characters.size() - 1);
    for (char &c : text) c = characters[pick(random)];
    return text;
}

// the alphabet, padding, blanks and line breaks, and characters no decoder takes
const std::string mixed = std::string("AQZgqz09+/w6k==== \t\r\n-*.\v\f\x80\xff", 29) + std::string(1, '\0');

}

TEST(Base64Decode, BrokenTextGivesTheBytesOfTheBioInOneCall)
{
    // every character out of place at every position of a valid text
    const std::string valid = "w6TDtsO8w5/DpMO2w7zDn8Okw7bDvMOf";
    for (char bad : std::string("=-*. \n\x80\xff\v", 9) + std::string(1, '\0'))
        for (size_t at = 0; at <= valid.size(); ++at) {
            std::string text = valid;
            text.insert(at, 1, bad);
            SCOPED_TRACE(testing::PrintToString(text));
            expectSame({text});
            text.erase(at + 1, 1);
            expectSame({text});
        }
    // short groups, padding anywhere, runs of padding, nothing but padding
    for (const char *text :
         {"",     "A",    "AB",       "ABC",   "AB=",    "A=",    "=",     "==",      "===", "====", "=====", "A===",
          "AB=C", "=ABC", "AB==CD==", "ABCD=", "ABCD==", "AB==C", "ABC=D", "A\n=\r=", "  ",  "AB--", "AB-"})
        expectSame({text});
    std::mt19937 random(20261215);
    std::uniform_int_distribution<size_t> size(0, 1000);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(random, size(random), i % 2 ? mixed : "AQZgqz09+/w6k=");
        SCOPED_TRACE(testing::PrintToString(text));
        expectSame({text});
        if (testing::Test::HasFailure()) return;
    }
}

TEST(Base64Decode, LongBrokenTextGivesTheBytesOfTheBioInAnyCalls)
{
    // texts past the BIO's read block of 1024 and its 64 KiB pieces, with
    // a few characters out of place near the blocks' ends, where a block
    // whose end the decoder trims is read differently from the same
    // characters inside one
    std::mt19937 random(7);
    const std::string groups = "AQZgqz09+/w6k";
    // a first block the decoder trims to 1020 characters: every later read
    // of 4 KiB ends elsewhere in the text, and so does each 64 KiB piece
    std::string trimmed = randomText(random, 140000, groups);
    trimmed.replace(1020, 4, "----");
    expectSame({trimmed});
    expectSame({trimmed.substr(0, 70000), trimmed.substr(70000)});
    const std::string breaks = std::string("=-*\n \x80", 6);
    for (int i = 0; i < 300; ++i) {
        std::string text =
            randomText(random, std::uniform_int_distribution<size_t>(900, i < 20 ? 140000 : 5000)(random), groups);
        const size_t faults = std::uniform_int_distribution<size_t>(0, 4)(random);
        for (size_t f = 0; f < faults; ++f) {
            const size_t block = std::uniform_int_distribution<size_t>(1, text.size() / 1024 + 1)(random) * 1024;
            const size_t at = std::min(text.size() - 1, block - std::uniform_int_distribution<size_t>(0, 6)(random));
            text[at] = breaks[std::uniform_int_distribution<size_t>(0, breaks.size() - 1)(random)];
            if (text[at] == '-' && at > 2) text[at - 1] = text[at - 2] = text[at - 3] = '-';
        }
        SCOPED_TRACE(i);
        expectSame({text});
        std::vector<std::string> calls;
        for (size_t offset = 0; offset < text.size();) {
            const size_t piece = std::uniform_int_distribution<size_t>(0, i % 2 ? 9 : 3000)(random);
            calls.push_back(text.substr(offset, piece));
            offset += piece;
        }
        expectSame(calls);
        if (testing::Test::HasFailure()) return;
    }
}

TEST(Base64Decode, DecodesBrokenTextWithoutAHeapBlock)
{
    std::string text;
    for (int i = 0; i < 3000; ++i) text += i % 7 ? "w6TD tsO8\r\n" : "w*Q=YQ==YQ-";
    text += "YQ";
    std::string expected;
    for (const std::string &block : decodedBy<Reference>({text}).blocks) expected += block;
    std::string output;
    output.reserve(expected.size());
    String sink(&output);
    // OpenSSL's decoder is bound at its first call, once for the process
    Zorvane::OpenSSL::EVP_DecodeBlock(reinterpret_cast<unsigned char *>(output.data()),
                                      reinterpret_cast<const unsigned char *>("eA=="), 4);
    Support::HeapBlocks blocks;
    for (const char *word : {"w*Q=", "YQ", "A-B=", "YQ==YQ=="}) {
        Base64Decode decode(&sink, false);
        decode.process(word, std::strlen(word), false);
        decode.finish();
    }
    output.clear();
    {
        Base64Decode decode(&sink, false);
        decode.process(text.data(), text.size(), false);
    }
    EXPECT_EQ(blocks.count(), 0u);
    EXPECT_EQ(output, expected);
}
