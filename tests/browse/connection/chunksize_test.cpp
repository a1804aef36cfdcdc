/*
 * Checks that the chunk-size parser accepts exactly one to sixteen hex digits of either case,
 * optionally followed by blanks and a semicolon extension, returning their value, and throws
 * "invalid chunk size" for every other line.
 */
#include "browse/connection/chunksize.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures/thrown.h"

using Zorvane::Browse::Chunksize;

TEST(Chunksize, HexDigitsWithAnOptionalExtension)
{
    struct Case
    {
        std::string line;
        uint64_t size;
    };
    // Sixteen digits reach UINT64_MAX; the bound is on digits, so sixteen leading zeros are still
    // accepted.
    const Case cases[] = {
        {"5", 5},
        {"0", 0},
        {"1a", 26},
        {"1A", 26},
        {"00000000000000ff", 255},
        {"ffffffffffffffff", UINT64_MAX},
        {"5;name=value", 5},
        {"5 ; name", 5},
        {"5\t;ext=\"quoted\ttab\"", 5},
        {"5;", 5},
        {"a;\xc3\xa9", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Chunksize(c.line.data(), c.line.size()).value(), c.size);
    }
}

TEST(Chunksize, AnythingElseIsRefused)
{
    // Refused: blanks before or after the digits, signs, a 0x prefix, trailing letters, control
    // bytes in the extension and an extension with no number.
    const std::string lines[] = {
        "",
        " 5",
        "5 ",
        "+5",
        "-5",
        "0x5",
        "5x",
        "g",
        "5;ext\r",
        "5;a\nb",
        std::string("5\0", 2),
        "5;\x7f",
        // seventeen digits, even with leading zeros
        "00000000000000005",
        "10000000000000000",
        ";ext",
    };
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Support::thrownText([&] { Chunksize(line.data(), line.size()); }), "invalid chunk size");
    }
}
