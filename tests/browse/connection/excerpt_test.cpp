/*
 * Checks that Excerpt escapes control bytes, backslashes and bytes above 0x7e as escape sequences,
 * and that long input is cut and followed by "...".
 */
#include "browse/connection/excerpt.h"

#include <string>

#include <gtest/gtest.h>

using Zorvane::Browse::Excerpt;

TEST(Excerpt, EscapesWhatCouldForgeOrBreakALine)
{
    struct Case
    {
        std::string input;
        const char *expected;
    };
    const Case cases[] = {
        {"plain text ~!", "plain text ~!"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
        {"\xc3\xa9", "\\xc3\\xa9"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Excerpt(c.input.data(), c.input.size()).str(), c.expected);
    }
}

TEST(Excerpt, LongInputIsCut)
{
    std::string input(1000, 'x');
    EXPECT_EQ(Excerpt(input.data(), input.size()).str(), std::string(Excerpt::defaultLimit, 'x') + "...");
    // The third argument is the limit: input of exactly the limit is kept whole, and one byte more
    // is cut and gets the ellipsis.
    EXPECT_EQ(Excerpt(input.data(), 4, 4).str(), "xxxx");
    EXPECT_EQ(Excerpt(input.data(), 5, 4).str(), "xxxx...");
    EXPECT_STREQ(Excerpt("\n", 1, 4).c_str(), "\\n");
}
