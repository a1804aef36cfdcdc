#include "json/reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <libfastjson/json.h>

#include "json/value.h"
#include "support/fixtures/colliding_names.h"
#include "support/fixtures/thread_cpu.h"
#include "toolbox/utf8.h"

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

// libfastjson's own reading of a whole text: a number that ends the text
// is completed with a blank, a value that comes with an error is dropped
Value libraryValue(const std::string &text, bool &read)
{
    fjson_tokener *tokener = fjson_tokener_new();
    fjson_object *object = fjson_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
    if (fjson_tokener_get_error(tokener) == fjson_tokener_continue) object = fjson_tokener_parse_ex(tokener, " ", 1);
    read = fjson_tokener_get_error(tokener) == fjson_tokener_success;
    if (!read) {
        fjson_object_put(object);
        object = nullptr;
    }
    fjson_tokener_free(tokener);
    return Value::adopt(object);
}

Refusal refusalOf(const std::string &text)
{
    Refusal refusal;
    Value value = Value::parse(text.data(), text.size(), refusal);
    EXPECT_TRUE(value.isNull());
    return refusal;
}

// the least thread CPU time of three reads: a preempted run says nothing
double cost(const std::string &text)
{
    double least = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = Support::threadCpuSeconds();
        Refusal refusal;
        Value::parse(text.data(), text.size(), refusal);
        least = std::min(least, Support::threadCpuSeconds() - start);
    }
    return least;
}

std::string repeated(const std::string &start, const std::string &piece, size_t count, const std::string &end)
{
    std::string text = start;
    text.reserve(start.size() + piece.size() * count + end.size());
    for (size_t i = 0; i < count; ++i) text += piece;
    return text + end;
}

}

TEST(Reader, TextsThatAreNotJsonAreRefusedWithTheirReasonAndOffset)
{
    struct Case
    {
        std::string text;
        const char *reason;
        size_t offset;
    };
    const Case cases[] = {
        {"", Reader::endsInside, 0},
        {"   ", Reader::endsInside, 3},
        {"{", Reader::endsInside, 1},
        {"[1,", Reader::endsInside, 3},
        {"\"abc", Reader::endsInside, 4},
        {"tru", Reader::endsInside, 3},
        {"[1.", Reader::endsInside, 3},
        {"1e", Reader::endsInside, 2},
        {"-", Reader::endsInside, 1},
        {"\"\\u00", Reader::endsInside, 5},
        {"// comment\n[1]", Reader::comment, 0},
        {"[1 /* two */, 2]", Reader::comment, 3},
        {"/* x */ 1", Reader::comment, 0},
        {"{'a':1}", Reader::singleQuote, 1},
        {"['a']", Reader::singleQuote, 1},
        {"NaN", Reader::notANumber, 0},
        {"[nan]", Reader::notANumber, 1},
        {"[Infinity]", Reader::notANumber, 1},
        {"-Infinity", Reader::notANumber, 1},
        {"[1e]", Reader::noExponent, 3},
        {"[1e+]", Reader::noExponent, 4},
        {"[1.]", Reader::noFraction, 3},
        {"[1.e5]", Reader::noFraction, 3},
        {"[.5]", Reader::unexpected, 1},
        {"[-]", Reader::noDigits, 2},
        {"[+1]", Reader::unexpected, 1},
        {"[01]", Reader::leadingZero, 1},
        {"-012", Reader::leadingZero, 1},
        {"0012345678901234567890", Reader::leadingZero, 0},
        {"[1,]", Reader::trailingComma, 3},
        {"{\"a\":1,}", Reader::trailingComma, 7},
        {"[,1]", Reader::unexpected, 1},
        {"{a:1}", Reader::nameNotString, 1},
        {"{1:1}", Reader::nameNotString, 1},
        {"{\"a\" 1}", Reader::noColon, 5},
        {"[1 2]", Reader::noSeparator, 3},
        {"{\"a\":1 \"b\":2}", Reader::noSeparator, 7},
        {"[1}", Reader::noSeparator, 2},
        {"[true99999999999999999999]", Reader::noSeparator, 5},
        {"\"a\tb\"", Reader::controlCharacter, 2},
        {std::string("[\"a\0b\"]", 7), Reader::controlCharacter, 3},
        {"\"a\\xb\"", Reader::badEscape, 2},
        {"\"\\u12G4\"", Reader::badEscape, 1},
        {"{\"a\\u0000b\":1}", Reader::nulInName, 1},
        {"[trux]", Reader::badLiteral, 1},
        {"[True]", Reader::unexpected, 1},
        {"\xEF\xBB\xBF[1]", Reader::unexpected, 0},
        {"\v[1]", Reader::unexpected, 0},
        {"]", Reader::unexpected, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Refusal refusal = refusalOf(c.text);
        ASSERT_TRUE(refusal);
        EXPECT_STREQ(refusal.reason, c.reason);
        EXPECT_EQ(refusal.offset, c.offset);
    }
    EXPECT_EQ(refusalOf("[1,]").text(), "JSON refused: trailing comma at byte 3");
}

TEST(Reader, TextAfterTheFirstValueIsIgnored)
{
    struct Case
    {
        std::string text;
        const char *json;
        size_t end;
    } cases[] = {
        {"[1,2] tail", "[ 1, 2 ]", 5},
        {"{\"a\":1}garbage", "{ \"a\": 1 }", 7},
        {std::string("[1]\0[2]", 7), "[ 1 ]", 3},
        {"12 /* comment */", "12", 2},
        {"  \"s\"  ", "\"s\"", 5},
        {"truex", "true", 4},
        {"1x", "1", 1},
        {"[1] {\"a\\u0000\":1}", "[ 1 ]", 3},
        {"[1,2] [3]", "[ 1, 2 ]", 5},
        {"{}\r\n", "{ }", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Reader reader(c.text);
        Value value = Value::adopt(reader.read());
        EXPECT_FALSE(reader.refusal());
        EXPECT_EQ(value.json(), c.json);
        EXPECT_EQ(reader.end(), c.end);
    }
}

// Every standard JSON text but "-0" reads to the value libfastjson reads from it:
// the same types, numbers with the same texts, members in the same order
TEST(Reader, StandardTextsReadAsLibfastjsonReadsThem)
{
    const std::string texts[] = {
        "123",
        "-17",
        "0",
        // not "-0", which libfastjson makes the integer 0: the reader keeps it as
        // it came (IntegersBeyondSixtyFourBitsKeepTheirDigits)
        "-0.0",
        "2.5",
        "1.50",
        "1e300",
        "1E5",
        "1e+5",
        "0.5e-3",
        "-1E-2",
        "1e400",
        "1e-400",
        "9223372036854775807",
        "-9223372036854775808",
        "true",
        "false",
        "null",
        "[]",
        "{}",
        "[[]]",
        "[{}]",
        "\"\"",
        "\"s\"",
        "{\"\":1}",
        "[1, 2.5, true, false, null, \"x\", [], {}]",
        " \t\r\n[ 1 , 2 ] \n",
        "{ \"a\" : { \"b\" : [ 1 , { \"c\" : null } ] } }",
        "\"tab\\tnew\\nline\\r\\b\\f quote\\\" back\\\\ slash\\/\"",
        "\"\\u0041\\u00e9\\u20AC\\uffff\"",
        "\"\\ud83d\\ude00 \\uD834\\uDD1E\"",
        "\"lone \\ud800 high, lone \\udc00 low, \\ud800\\u0041, \\ud800\\ud800\\udc00\"",
        "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
        "{\"a\":1,\"b\":2,\"a\":3}",
        "{\"a\":{\"x\":1},\"a\":[2]}",
        "{\"z\":1,\"y\":2,\"x\":3,\"w\":4,\"v\":5,\"u\":6,\"t\":7,\"s\":8,\"r\":9,\"q\":10,\"z\":11}",
        "[\"\\u007f\\u001F\", \"a/b\"]",
        "{\"url\":\"https://example.com/a?b=c\",\"data\":{\"n\":[1,2.5,true,null,\"x\"]},\"h\":{}}",
        repeated("", "[", 30, "") + "1" + repeated("", "]", 30, ""),
        repeated("{", "\"k\":1,", 100, "\"k\":2}"),
        repeated("[", "{\"a\":[1,{\"b\":\"c\"}]},", 50, "0]"),
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        bool libraryRead = false;
        Value theirs = libraryValue(text, libraryRead);
        ASSERT_TRUE(libraryRead);
        Refusal refusal;
        Value ours = Value::parse(text.data(), text.size(), refusal);
        EXPECT_FALSE(refusal) << refusal.text();
        EXPECT_EQ(ours.type(), theirs.type());
        EXPECT_TRUE(ours.equals(theirs));
        EXPECT_EQ(ours.json(), theirs.json());
        EXPECT_EQ(plain(ours), plain(theirs));
    }
}

TEST(Reader, DepthOfThirtyTwoLevelsIsReadAndOneMoreRefused)
{
    std::string deepest = repeated("", "[", Reader::maxDepth, "") + repeated("", "]", Reader::maxDepth, "");
    Refusal refusal;
    Value value = Value::parse(deepest.data(), deepest.size(), refusal);
    EXPECT_FALSE(refusal);
    EXPECT_EQ(value.type(), Type::Array);
    // objects count alike, and the level is the containers', not the scalars'
    std::string objects = repeated("", "{\"a\":", Reader::maxDepth, "1") + repeated("", "}", Reader::maxDepth, "");
    EXPECT_EQ(Value::parse(objects).type(), Type::Object);

    std::string deeper = "[" + deepest + "]";
    refusal = refusalOf(deeper);
    EXPECT_STREQ(refusal.reason, Reader::tooDeep);
    EXPECT_EQ(refusal.offset, Reader::maxDepth);
    refusal = refusalOf(repeated("", "[", 100000, ""));
    EXPECT_STREQ(refusal.reason, Reader::tooDeep);
}

TEST(Reader, AMillionValuesAreReadAndOneMoreRefused)
{
    // the array itself is one of the values
    std::string most = repeated("[", "0,", Reader::maxValues - 2, "0]");
    Refusal refusal;
    Value value = Value::parse(most.data(), most.size(), refusal);
    EXPECT_FALSE(refusal);
    EXPECT_EQ(value.size(), Reader::maxValues - 1);
    value = Value();

    std::string more = repeated("[", "0,", Reader::maxValues - 1, "0]");
    refusal = refusalOf(more);
    EXPECT_STREQ(refusal.reason, Reader::tooMany);
    EXPECT_EQ(refusal.offset, more.size() - 2);
    // members and nested containers count as values too
    refusal = refusalOf(repeated("{", "\"a\":[],", Reader::maxValues, "\"b\":0}"));
    EXPECT_STREQ(refusal.reason, Reader::tooMany);
}

TEST(Reader, ReadThatFindsItsStopFlagSetGivesUp)
{
    std::atomic<bool> stop{false};
    // the array and stopCheck - 2 zeros: the flag is never looked at
    std::string few = repeated("[", "0,", Reader::stopCheck - 3, "0]");
    // the array and stopCheck - 1 zeros: the last one is where the flag is looked at first
    std::string enough = repeated("[", "0,", Reader::stopCheck - 2, "0]");
    struct Case
    {
        const std::string &text;
        bool set;
        const char *reason;
        size_t offset;
    };
    const Case cases[] = {
        {enough, false, nullptr, 0},
        {few, true, nullptr, 0},
        {enough, true, Reader::stopped, enough.size() - 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + (c.set ? " set" : " clear"));
        stop = c.set;
        Reader reader(c.text);
        reader.stopWhen(&stop);
        Value value = Value::adopt(reader.read());
        if (!c.reason) {
            EXPECT_FALSE(reader.refusal());
            EXPECT_EQ(value.size(), c.text.size() / 2);
            continue;
        }
        EXPECT_TRUE(value.isNull());
        EXPECT_STREQ(reader.refusal().reason, c.reason);
        EXPECT_EQ(reader.refusal().offset, c.offset);
    }
}

// A string of megabytes is one value: the read looks at the flag inside it
// as well, so a stop is taken within a bounded number of bytes, whatever
// the string's length, plain or all escapes, value or member name
TEST(Reader, ReadThatFindsItsStopFlagSetGivesUpInsideALongString)
{
    constexpr size_t length = size_t(4) << 20;
    std::string escapes;
    for (size_t i = 0; i < length / 6; ++i) escapes += "\\u0001";
    struct Case
    {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"plain value", "\"" + std::string(length, 'a') + "\""},
        {"value of escapes", "[\"" + escapes + "\"]"},
        {"member name of escapes", "{\"" + escapes + "\":1}"},
        {"plain bytes after an escape", "\"\\n" + std::string(length, 'a') + "\""},
    };
    std::atomic<bool> stop{false};
    for (const Case &c : cases) {
        for (bool set : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (set ? " set" : " clear"));
            stop = set;
            Reader reader(c.text);
            reader.stopWhen(&stop);
            Value value = Value::adopt(reader.read());
            if (!set) {
                // read to its end
                EXPECT_FALSE(reader.refusal()) << reader.refusal().text();
                EXPECT_FALSE(value.isNull());
                EXPECT_EQ(reader.end(), c.text.size());
                continue;
            }
            EXPECT_TRUE(value.isNull());
            EXPECT_STREQ(reader.refusal().reason, Reader::stopped);
            // given up after one stretch of the string, not at its end
            EXPECT_GE(reader.refusal().offset, Reader::stopBytes);
            EXPECT_LE(reader.refusal().offset, Reader::stopBytes + 8);
        }
    }
}

TEST(Reader, NamesGivenTwiceKeepTheLastValueInTheFirstPlace)
{
    struct Case
    {
        std::string text;
        const char *json;
    } cases[] = {
        {R"({"a":1,"b":2,"a":3})", R"({ "a": 3, "b": 2 })"},
        {R"({"a":{"b":1,"b":2},"a":[{"c":1,"c":[3]}]})", R"({ "a": [ { "c": [ 3 ] } ] })"},
        // enough names to be hashed: the duplicate still finds its place
        {R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9,"1":10,"9":11,"10":12})",
         R"({ "1": 10, "2": 2, "3": 3, "4": 4, "5": 5, "6": 6, "7": 7, "8": 8, "9": 11, "10": 12 })"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Value::parse(c.text).json(), c.json);
    }
    // many names, each given twice
    std::string text = "{";
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 1000; ++i)
            text += "\"m" + std::to_string(i) + "\":" + std::to_string(round * 1000 + i) + ",";
    text.back() = '}';
    Value value = Value::parse(text);
    ASSERT_EQ(value.size(), 1000u);
    EXPECT_EQ(value["m0"].numeric(), 1000);
    EXPECT_EQ(value["m999"].numeric(), 1999);
    std::string first;
    value.members([&first](const char *name, const Value &) {
        if (first.empty()) first = name;
    });
    EXPECT_EQ(first, "m0");
}

// One object of 200,000 members reads in time proportional to its size: in
// no more thread CPU time than a text of the same size made of small objects,
// with a wide margin (reading that compares each name with all earlier ones
// takes hundreds of seconds)
TEST(Reader, OneLargeObjectReadsInTimeProportionalToItsSize)
{
    constexpr size_t members = 200000;
    std::string large = "{";
    for (size_t i = 0; i < members; ++i) large += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    large.back() = '}';
    // the same size in objects of eight members
    std::string small = "[";
    for (size_t i = 0; small.size() < large.size(); ++i) {
        small += i % 8 == 0 ? "{" : "";
        small += "\"member" + std::to_string(i) + "\":" + std::to_string(i);
        small += i % 8 == 7 ? "}," : ",";
    }
    small += "\"x\":0}]";
    ASSERT_FALSE(Value::parse(small).isNull());
    Value value = Value::parse(large);
    ASSERT_EQ(value.size(), members);
    EXPECT_EQ(value["member199999"].numeric(), 199999);
    value = Value();

    const double smallCost = cost(small);
    const double largeCost = cost(large);
    EXPECT_LT(largeCost, 4 * smallCost + 0.2) << smallCost << " s for the small objects";
}

TEST(Reader, NamesMadeToShareTheStandardHashReadInTimeProportionalToTheirCount)
{
    // someone who has read the code makes the names collide in the hash
    // the standard library would give them: on a fixed hash every name is
    // compared with all before it, 10,000 take seconds
    constexpr size_t members = 10000;
    const std::vector<std::string> names = Support::CollidingNames::make(members);
    const size_t shared = std::hash<std::string_view>()(names.front());
    for (const std::string &name : names) ASSERT_EQ(std::hash<std::string_view>()(name), shared) << name;
    const std::string colliding = Support::CollidingNames::object(members);
    // as many names of the same length, made the ordinary way
    std::string ordinary = "{";
    for (size_t i = 0; i < members; ++i) {
        std::string name = "name" + std::to_string(i);
        name.resize(Support::CollidingNames::length, '.');
        ordinary += "\"" + name + "\":" + std::to_string(i) + ",";
    }
    ordinary.back() = '}';

    Value value = Value::parse(colliding);
    ASSERT_EQ(value.size(), members);
    EXPECT_EQ(value[names.back().c_str()].numeric(), members - 1);
    value = Value();
    const double ordinaryCost = cost(ordinary);
    const double collidingCost = cost(colliding);
    EXPECT_LT(collidingCost, 4 * ordinaryCost + 0.2) << ordinaryCost << " s for ordinary names";
}

TEST(Reader, IntegersBeyondSixtyFourBitsKeepTheirDigits)
{
    struct Case
    {
        std::string text;
        Type type;
        // the spaced text written back
        const char *json;
    };
    const Case cases[] = {
        // a negative zero is no integer: a double that writes it as it came
        {"-0", Type::Double, "-0"},
        {"[-0, 0, -0.0]", Type::Array, "[ -0, 0, -0.0 ]"},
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
        {"[9223372036854775808,-9223372036854775809, 1]", Type::Array,
         "[ 9223372036854775808, -9223372036854775809, 1 ]"},
        {R"({"a":12345678901234567890,"b":{"c":[1,99999999999999999999]},"d":"x"})", Type::Object,
         R"({ "a": 12345678901234567890, "b": { "c": [ 1, 99999999999999999999 ] }, "d": "x" })"},
        // a later member of the same name wins
        {R"({"a":99999999999999999999,"a":1,"b":2,"b":99999999999999999999})", Type::Object,
         R"({ "a": 1, "b": 99999999999999999999 })"},
        // doubles keep their text as before
        {"[1e400, 99999999999999999999.5, -1E2]", Type::Array, "[ 1e400, 99999999999999999999.5, -1E2 ]"},
        {"[1] 99999999999999999999", Type::Array, "[ 1 ]"},
        {"12345678901234567890 tail", Type::Double, "12345678901234567890"},
        {"[\"\xff"
         "0\", 99999999999999999999]",
         Type::Array,
         "[ \"\xef\xbf\xbd"
         "0\", 99999999999999999999 ]"},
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
    // wherever it stands
    for (size_t offset = 0; offset < 40; ++offset) {
        SCOPED_TRACE(offset);
        std::string text = "[" + std::string(offset, ' ') + "9223372036854775808]";
        EXPECT_EQ(Value::parse(text).json(), "[ 9223372036854775808 ]");
    }
}

TEST(Reader, AnIntegerThatDoesNotFitReadsAsItsNearestDouble)
{
    Value value = Value::parse(R"({"big":12345678901234567890,"small":-12345678901234567890})");
    EXPECT_DOUBLE_EQ(fjson_object_get_double(value["big"].object()), 12345678901234567890.0);
    EXPECT_EQ(value["big"].numeric(), INT64_MAX);
    EXPECT_EQ(value["small"].numeric(), INT64_MIN);
    // copies keep the digits too
    EXPECT_EQ(value.clone(true).json(), value.json());
}

TEST(Reader, MemberNameWithANulIsRefused)
{
    struct Case
    {
        std::string text;
        // refused, or else the spaced text written back
        const char *json;
    };
    const Case cases[] = {
        {R"({"a\u0000b":1,"a\u0000c":2})", nullptr},
        {R"({"\u0000":1})", nullptr},
        {R"({"x":{"y":[{"ab\u0000":1}]}})", nullptr},
        {R"({"a":1,"b\u0000":99999999999999999999})", nullptr},
        // a NUL in a value is written whole
        {R"({"a":"x\u0000y"})", R"({ "a": "x\u0000y" })"},
        {R"(["\u0000"])", R"([ "\u0000" ])"},
        // an escaped backslash before u0000 is no NUL
        {R"({"a\\u0000":1})", R"({ "a\\u0000": 1 })"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Refusal refusal;
        Value value = Value::parse(c.text.data(), c.text.size(), refusal);
        if (c.json) {
            EXPECT_FALSE(refusal);
            EXPECT_EQ(value.json(), c.json);
            continue;
        }
        EXPECT_TRUE(value.isNull());
        ASSERT_TRUE(refusal);
        EXPECT_STREQ(refusal.reason, "member name holds a NUL");
    }
}

// A stranger's text costs in proportion to its size, whatever it holds: each
// shape at 2 MiB within three times eight times its cost at 256 KiB (a pass
// that went back over what it read would take 64 times)
TEST(Reader, HostileTextsCostInProportionToTheirSize)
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
        {"one long fraction", "[0.", "1234567890", "]"},
        {"nested too deep", "", "[", ""},
        {"names with a NUL", "[", "{\"a\\u0000\":1},", "0]"},
        {"escapes in a string", "[\"", "\\u0000\\\"\\ud800", "\"]"},
        {"bytes that are not UTF-8", "[\"", "\xC3\xA9\xFF\xE2\x82", "\"]"},
        {"one object of many names", "{", "\"a\":1,\"b\":2,\"c\":[],", "\"d\":0}"},
        {"one name given again and again", "{", "\"a\":[1],", "\"a\":0}"},
        {"a string that never ends", "[\"", "abcdefgh", ""},
        {"small values to the last", "[", "0,", ""},
    };
    auto text = [](const Shape &shape, size_t size) {
        std::string text = shape.start;
        while (text.size() < size) text += shape.piece;
        return text + shape.end;
    };
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string smallText = text(shape, 256 << 10);
        const std::string largeText = text(shape, 2 << 20);
        // interleaved, the least of each: a busy machine stretches some runs
        // (fresh memory is slow to touch under load), never shortens one
        double small = 1e9, large = 1e9;
        for (int round = 0; round < 3; ++round) {
            small = std::min(small, cost(smallText));
            large = std::min(large, cost(largeText));
        }
        EXPECT_LT(large, 3 * 8 * small + 0.1) << small << " s for 256 KiB";
        EXPECT_LT(large, 10.);
    }
}

TEST(Reader, StringsReadAreUtf8)
{
    struct Case
    {
        std::string text;
        std::string string;
    } cases[] = {
        {"\"a\xFF"
         "b\"",
         "a\xEF\xBF\xBD"
         "b"},
        {"\"\xC3\"", "\xEF\xBF\xBD"},
        {"\"\xC3\\u00e9\"", "\xEF\xBF\xBD\xC3\xA9"},
        {"\"\\u00e9\xA9\"", "\xC3\xA9\xEF\xBF\xBD"},
        {"\"\\udc00\\ud800\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // pairs whose code point ends in D800-DFFF are characters, not lone
        // halves (libfastjson's own parse makes them U+FFFD)
        {"\"\\ud836\\udc00\\uD837\\uDFFF\\udbf7\\udc00\"", "\xF0\x9D\xA0\x80\xF0\x9D\xBF\xBF\xF4\x8D\xB0\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Value value = Value::parse(c.text);
        ASSERT_EQ(value.type(), Type::String);
        EXPECT_EQ(std::string(value.c_str(), value.size()), c.string);
    }
    // names too
    Value value = Value::parse("{\"n\xFF\":1}");
    EXPECT_EQ(value.json(), "{ \"n\xEF\xBF\xBD\": 1 }");
}
