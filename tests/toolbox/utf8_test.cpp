#include "toolbox/utf8.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures/hex.h"
#include "support/fixtures/invalid_utf8.h"

using namespace Zorvane::Toolbox;
using Support::bytes;
using Support::hex;
using Support::invalidUtf8;

namespace {

const char *const valid[] = {
    "61 C3 A9 62", // é
    "E0 A0 80",    // U+0800, the least three-byte one
    "ED 9F BF",    // U+D7FF, below the surrogates
    "EE 80 80",    // U+E000, above them
    "EF BF BD",    // U+FFFD itself
    "F0 90 80 80", // U+10000
    "F4 8F BF BF", // U+10FFFF, the last one
    "7F 00 0A",    // ASCII, control bytes included
};

}

TEST(Utf8, InvalidSequencesAreReadAsABrowserReadsThem)
{
    for (const auto &test : invalidUtf8) {
        SCOPED_TRACE(test.name);
        std::string input = bytes(test.input);
        EXPECT_FALSE(Utf8::valid(input));
        std::string read = Utf8::repaired(input);
        EXPECT_EQ(hex(read), test.read);
        EXPECT_TRUE(Utf8::valid(read));
        // inside valid text the same
        EXPECT_EQ(hex(Utf8::repaired("x" + input + "y")), "78 " + std::string(test.read) + " 79");
    }
}

TEST(Utf8, ValidTextIsUnchanged)
{
    for (const char *text : valid) {
        SCOPED_TRACE(text);
        std::string input = bytes(text);
        EXPECT_TRUE(Utf8::valid(input));
        EXPECT_EQ(Utf8::repaired(input), input);
    }
    EXPECT_TRUE(Utf8::valid(""));
}
