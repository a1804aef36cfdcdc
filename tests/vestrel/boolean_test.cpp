/*
 * Checks which texts Boolean reads as true. True are "true", "yes", "y" and "enabled" in any case,
 * and texts starting with a digit 1 to 9. Everything else tested is false, including null, a
 * leading zero, a minus or a space.
 */
#include "vestrel/boolean.h"

#include <gtest/gtest.h>

TEST(Boolean, TruthOfOptionTexts)
{
    struct Case
    {
        const char *text;
        bool expected;
    };
    const Case cases[] = {
        {"true", true},   {"TRUE", true},    {"True", true},    {"yes", true},     {"YeS", true},
        {"y", true},      {"Y", true},       {"enabled", true}, {"ENABLED", true}, {"1", true},
        {"9", true},      {"10", true},      {"1abc", true},    {"false", false},  {"0", false},
        {"", false},      {nullptr, false},  {"no", false},     {"off", false},    {"01", false},
        {" true", false}, {"truely", false}, {"yess", false},   {"-1", false},     {"disabled", false},
    };
    for (const Case &c : cases) {
        // SCOPED_TRACE is given "null" in place of a null pointer.
        SCOPED_TRACE(c.text ? c.text : "null");
        EXPECT_EQ(static_cast<bool>(Boolean(c.text)), c.expected);
    }
    // This covers the std::string overload as well.
    EXPECT_TRUE(Boolean(std::string("Yes")));
}
