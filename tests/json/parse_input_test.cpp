#include "json/parse_input.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "support/fixtures/thread_cpu.h"

using namespace Zorvane::JSON;

namespace {

// the plain form, as fennic and vestrel's flattening see a value
std::string plain(const Value &value)
{
    StringProcessor collector;
    char buffer[8];
    value.dumpto(collector, buffer, sizeof(buffer));
    return collector.text;
}

// a text and how it reads
struct Reading
{
    std::string text;
    // refused, or else the spaced text written back
    const char *json;
};

void expectRead(const Reading &c)
{
    SCOPED_TRACE(c.text);
    const char *refusal = nullptr;
    Value value = Value::parse(c.text.data(), c.text.size(), refusal);
    if (c.json) {
        EXPECT_EQ(refusal, nullptr);
        EXPECT_EQ(value.json(), c.json);
        return;
    }
    EXPECT_TRUE(value.isNull());
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, "member name holds a NUL");
}

}

TEST(ParseInput, IntegersBeyondSixtyFourBitsKeepTheirDigits)
{
    struct Case
    {
        std::string text;
        Type type;
        // the spaced text written back
        const char *json;
    };
    const Case cases[] = {
        // the limits themselves fit: integers as before
        {"9223372036854775807", Type::Int, "9223372036854775807"},
        {"-9223372036854775808", Type::Int, "-9223372036854775808"},
        // one past them: libfastjson alone clamps these to the limits
        {"9223372036854775808", Type::Double, "9223372036854775808"},
        {"-9223372036854775809", Type::Double, "-9223372036854775809"},
        {"12345678901234567890", Type::Double, "12345678901234567890"},
        {"-12345678901234567890", Type::Double, "-12345678901234567890"},
        {"18446744073709551616", Type::Double, "18446744073709551616"},
        {std::string(400, '9'), Type::Double, nullptr},
        // leading zeros go, as libfastjson drops them from an integer that fits
        {"0012345678901234567890", Type::Double, "12345678901234567890"},
        {"-0000000000000000000000001", Type::Int, "-1"},
        {"[9223372036854775808,-9223372036854775809, 1]", Type::Array,
         "[ 9223372036854775808, -9223372036854775809, 1 ]"},
        {R"({"a":12345678901234567890,"b":{"c":[1,99999999999999999999]},"d":"x"})", Type::Object,
         R"({ "a": 12345678901234567890, "b": { "c": [ 1, 99999999999999999999 ] }, "d": "x" })"},
        {"{'a':99999999999999999999, /* 99999999999999999999 */ 'b':\"99999999999999999999\"}", Type::Object,
         R"({ "a": 99999999999999999999, "b": "99999999999999999999" })"},
        // a later member of the same name wins, as it does in libfastjson
        {R"({"a":99999999999999999999,"a":1,"b":2,"b":99999999999999999999})", Type::Object,
         R"({ "a": 1, "b": 99999999999999999999 })"},
        // doubles keep their text as before
        {"[1e400, 99999999999999999999.5, -1E2]", Type::Array, "[ 1e400, 99999999999999999999.5, -1E2 ]"},
        // text after the first value is not read
        {"[1] 99999999999999999999", Type::Array, "[ 1 ]"},
        {"12345678901234567890 tail", Type::Double, "12345678901234567890"},
        // bytes that are not UTF-8 become U+FFFD, so a string never looks like a mark
        {"[\"\xff"
         "0\", 99999999999999999999]",
         Type::Array,
         "[ \"\xef\xbf\xbd"
         "0\", 99999999999999999999 ]"},
        // where a member name is due a number stays the error it is
        {"{99999999999999999999:1}", Type::Null, "null"},
        {"[1 99999999999999999999]", Type::Null, "null"},
        {"[true99999999999999999999]", Type::Null, "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Value value = Value::parse(c.text);
        EXPECT_EQ(value.type(), c.type);
        std::string json = c.json ? c.json : c.text;
        EXPECT_EQ(value.json(), json);
        // the plain form and a scalar's own text write the digits too
        Value again = Value::parse(plain(value));
        EXPECT_EQ(again.json(), json);
        if (c.type == Type::Double) {
            EXPECT_EQ(value.c_str(), json);
        }
    }
}

TEST(ParseInput, IntegerThatDoesNotFitIsFoundWhereverItStands)
{
    // the quick pass looks at one byte in 19: the shortest such integer at each offset
    for (size_t offset = 0; offset < 40; ++offset) {
        SCOPED_TRACE(offset);
        std::string text = "[" + std::string(offset, ' ') + "9223372036854775808]";
        EXPECT_EQ(Value::parse(text).json(), "[ 9223372036854775808 ]");
    }
}

TEST(ParseInput, AnIntegerThatDoesNotFitReadsAsItsNearestDouble)
{
    Value value = Value::parse(R"({"big":12345678901234567890,"small":-12345678901234567890})");
    EXPECT_DOUBLE_EQ(fjson_object_get_double(value["big"].object()), 12345678901234567890.0);
    EXPECT_EQ(value["big"].numeric(), INT64_MAX);
    EXPECT_EQ(value["small"].numeric(), INT64_MIN);
    // copies keep the digits too
    EXPECT_EQ(value.clone(true).json(), value.json());
}

TEST(ParseInput, MemberNameWithANulIsRefused)
{
    const Reading cases[] = {
        {R"({"a\u0000b":1,"a\u0000c":2})", nullptr},
        {R"({"\u0000":1})", nullptr},
        {R"({"x":{"y":[{"ab\u0000":1}]}})", nullptr},
        {R"({'a\u0000b':1})", nullptr},
        {R"({"a":1,"b\u0000":99999999999999999999})", nullptr},
        // a NUL in a value is written whole
        {R"({"a":"x\u0000y"})", R"({ "a": "x\u0000y" })"},
        {R"(["\u0000"])", R"([ "\u0000" ])"},
        // an escaped backslash before u0000 is no NUL
        {R"({"a\\u0000":1})", R"({ "a\\u0000": 1 })"},
        // text after the first value is not read
        {R"([1] {"a\u0000":1})", "[ 1 ]"},
        {R"({"a":1} /* {"a\u0000":1} */)", R"({ "a": 1 })"},
    };
    for (const auto &c : cases) {
        expectRead(c);
        if (!c.json) {
            EXPECT_TRUE(Value::parse(c.text).isNull());
        }
    }
}

TEST(ParseInput, TextWithoutLongNumbersOrNulsGoesAsItIs)
{
    const char *texts[] = {
        R"({"a":[1,2.5,"x"],"n":922337203685477580})",
        R"({"u":"\u00e9\u0001"})",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        ParseInput input(text);
        EXPECT_EQ(input.text().data(), text);
        EXPECT_EQ(input.refusal(), nullptr);
    }
    // a long run that fits is scanned and left as it is
    std::string fits = "[\"x\", 0000000000000000000000001]";
    ParseInput input(fits);
    EXPECT_EQ(input.text(), fits);
}

TEST(ParseInput, CommentsEndWhereTheParserEndsThem)
{
    // libfastjson takes the byte after a star in a block comment whole: a
    // star there opens no "*/", so "/***/" does not end the comment. Seen
    // ended there, the text after it would be read with strings and numbers
    // swapped, and a mark put where the parser reads a string.
    const Reading cases[] = {
        {"[/***/ '*/ 0, ', 12345678901234567890, ']", R"([ 0, ", 12345678901234567890, " ])"},
        {"[/* **/ '*/ 0, ', 12345678901234567890, ']", R"([ 0, ", 12345678901234567890, " ])"},
        {R"({"a":1, /***/ "*/ "b\u0000c": 2, "b\u0000d": 3})", nullptr},
        // comments that end where they seem to
        {"[1 /**/, 12345678901234567890]", "[ 1, 12345678901234567890 ]"},
        {"[1 /*/ 12345678901234567890 */, 12345678901234567890]", "[ 1, 12345678901234567890 ]"},
        {"[1 /* * x */, 12345678901234567890]", "[ 1, 12345678901234567890 ]"},
        {"[1 /* x ***/, 12345678901234567890]", "[ 1, 12345678901234567890 ]"},
        {"[1 /* x **/ 12345678901234567890 */, 12345678901234567890]", "[ 1, 12345678901234567890 ]"},
        {"[1 // 12345678901234567890\n, 12345678901234567890]", "[ 1, 12345678901234567890 ]"},
        // never ended: the text is no JSON
        {"[1 /***/, 12345678901234567890]", "null"},
        {"[1 /* x **/, 12345678901234567890]", "null"},
        {"[1 /* x ****/, 12345678901234567890]", "null"},
    };
    for (const auto &c : cases) expectRead(c);
}

// A stranger's text costs in proportion to its size, whatever it holds: each
// shape at 2 MiB within three times eight times its cost at 256 KiB (a pass
// that went back over what it read would take 64 times)
TEST(ParseInput, HostileTextsCostInProportionToTheirSize)
{
    struct Shape
    {
        const char *name;
        // a piece repeated to the size, between a start and an end
        const char *start;
        const char *piece;
        const char *end;
    };
    const Shape shapes[] = {
        {"integers that do not fit", "[", "12345678901234567890,", "0]"},
        {"one long number", "[", "1234567890", "]"},
        {"nested too deep", "", "[", ""},
        {"names with a NUL", "[", "{\"a\\u0000\":1},", "0]"},
        {"escapes in a string", "[\"", "\\u0000\\\"", "\"]"},
        {"comments and stars", "[", "/***/ 1, ", "0]"},
        {"a comment that never ends", "[/*", "12345678901234567890 */*", ""},
    };
    auto text = [](const Shape &shape, size_t size) {
        std::string text = shape.start;
        while (text.size() < size) text += shape.piece;
        return text + shape.end;
    };
    // the least of three runs: a preempted run says nothing of the parse
    auto cost = [](const std::string &text) {
        double least = 1e9;
        for (int run = 0; run < 3; ++run) {
            const double start = Support::threadCpuSeconds();
            const char *refusal = nullptr;
            Value::parse(text.data(), text.size(), refusal);
            least = std::min(least, Support::threadCpuSeconds() - start);
        }
        return least;
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const double small = cost(text(shape, 256 << 10));
        const double large = cost(text(shape, 2 << 20));
        EXPECT_LT(large, 3 * 8 * small + 0.05) << small << " s for 256 KiB";
        EXPECT_LT(large, 10.);
    }
}
