/*
 * Checks Variables, which decodes urlencoded text into a name-to-value map. A '+' becomes a space,
 * and %xx escapes in either case become bytes. A pair splits at its first '=', while pairs without
 * '=' and empty segments are skipped. A name seen again keeps its first value, and an incomplete
 * escape at the end is dropped.
 */
#include "httpd/bodies/variables.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

using namespace Zorvane::Httpd;
using Map = std::map<std::string, std::string>;

TEST(FormVariables, ParseDecodesNamesAndValues)
{
    struct Case
    {
        std::string text;
        Map expected;
    };
    const Case cases[] = {
        {"x=%41%42+c%4", {{"x", "AB c"}}},
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}}},
        {"flag", {}},
        {"flag&empty=", {{"empty", ""}}},
        {"=v", {{"", "v"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a+b%3Dc=%2b%2B", {{"a b=c", "++"}}},
        {"k=%", {{"k", ""}}},
        {"k=ab%4", {{"k", "ab"}}},
        {"k=%41bc%", {{"k", "Abc"}}},
        {"%7A%7a=%e2%82%AC", {{"zz", "\xe2\x82\xac"}}},
        // a non-hexadecimal character counts its lower-case form less 87
        {"k=%zz", {{"k", std::string(1, static_cast<char>((35 * 16 + 35) % 256))}}},
        {"k=%00", {{"k", std::string(1, '\0')}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Variables variables;
        variables.parse(c.text);
        EXPECT_EQ(variables.values(), c.expected);
    }
}

TEST(FormVariables, AddKeepsTheFirstValue)
{
    Variables variables;
    variables.add("n", 1, "1", 1);
    variables.add("n", 1, "2", 1);
    variables.add("n=3", 3);
    // add decodes "m+1" and "%41" as parse would, giving "m 1" and "A"; a size of 2 confirms that
    // neither later n was added.
    variables.add("m+1", 3, "%41", 3);
    ASSERT_NE(variables.get("n"), nullptr);
    EXPECT_EQ(*variables.get("n"), "1");
    ASSERT_NE(variables.get("m 1"), nullptr);
    EXPECT_EQ(*variables.get("m 1"), "A");
    EXPECT_EQ(variables.get("x"), nullptr);
    EXPECT_EQ(variables.size(), 2u);
}
