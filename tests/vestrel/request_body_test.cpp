#include "vestrel/request_body.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fixtures/heap_blocks.h"

using Zorvane::JSON::Value;

namespace {

// an instruction whose "data" is an array of count zeros under a name of nameSize bytes
std::string repeatedName(size_t nameSize, size_t count)
{
    std::string text = R"({"data": {")" + std::string(nameSize, 'n') + R"(": [0)";
    for (size_t i = 1; i < count; ++i) text += ",0";
    return text + "]}}";
}

// what building the instruction's body gives, with its content type
struct Built
{
    std::string body;
    std::string contentType;
    RequestBody::Size size;
};

Built built(const Value &message)
{
    Built result;
    result.size = RequestBody::measure(message);
    result.body = RequestBody::build(message, result.contentType, result.size.bytes);
    return result;
}

}

TEST(RequestBody, MeasuredSizeIsTheSizeOfWhatIsBuilt)
{
    const std::string form = RequestBody::formType;
    struct Case
    {
        std::string instruction;
        std::string body;
        std::string contentType;
    };
    const Case cases[] = {
        {R"({"data": {"a": "x y", "b": "é"}})", "a=x+y&b=%c3%a9", form},
        {R"({"data": {"a": 1, "b": [2, 3], "c": {"d": "x"}}})", "a=1&b%5b%5d=2&b%5b%5d=3&c%5bd%5d=x", form},
        // a null pair is skipped, also the first
        {R"({"data": {"n": null, "a": "", "": ""}})", "a=&=", form},
        {R"({"data": {"e": [], "o": {}, "z": [null, 0]}})", "z%5b%5d=0", form},
        // one level only: what is inside an element goes as its JSON text
        {R"({"data": {"a": [[1, 2], {"k": true}]}})", "a%5b%5d=%5b+1%2c+2+%5d&a%5b%5d=%7b+%22k%22%3a+true+%7d", form},
        // a key that is empty, or that holds brackets itself
        {R"({"data": {"o": {"": 1, "[x]": 2}}})", "o%5b%5d=1&o%5b%5bx%5d%5d=2", form},
        {R"({"data": {"a\/b": -1.5e3, "t": false}})", "a%2fb=-1.5e3&t=false", form},
        {R"({"data": "hello", "content-type": "text/plain"})", "hello", "text/plain"},
        {R"({"data": 42, "content-type": "text/plain"})", "42", "text/plain"},
        {R"({"content-type": "application/json"})", "null", "application/json"},
        {R"({"data": [1, 2], "content-type": "application/json"})", "[ 1, 2 ]", "application/json"},
        // data that is no object, without a content type: an empty form body
        {R"({"data": "hello"})", "", form},
        {R"({"data": {"a": 1}, "content-type": "text/plain"})", "a=1", form},
        {"{}", "", form},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instruction);
        Built result = built(Value::parse(c.instruction));
        EXPECT_EQ(result.body, c.body);
        EXPECT_EQ(result.contentType, c.contentType);
        EXPECT_EQ(result.size.bytes, result.body.size());
        EXPECT_EQ(result.size.form, c.contentType == form);
    }
}

// Shapes of large instructions: a name repeated per element, many members,
// long strings that encode to three bytes each, nesting one level down
TEST(RequestBody, MeasuredSizeOfLargeShapesIsTheSizeOfWhatIsBuilt)
{
    std::string members = R"({"data": {)";
    for (int i = 0; i < 5000; ++i) members += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    members.back() = '}';
    members += "}";
    std::string nested = R"({"data": {"o": {)";
    for (int i = 0; i < 2000; ++i) nested += "\"k" + std::to_string(i) + R"(": [{"x": "/"}, 1.25],)";
    nested.back() = '}';
    nested += "}}";
    const std::string cases[] = {
        repeatedName(4096, 3000),
        repeatedName(1, 20000),
        members,
        nested,
        R"({"data": {"s": ")" + std::string(100000, '%') + R"(", "t": ")" + std::string(100000, 'a') + R"("}})",
    };
    for (const std::string &instruction : cases) {
        SCOPED_TRACE(instruction.substr(0, 60));
        Built result = built(Value::parse(instruction));
        EXPECT_EQ(result.size.bytes, result.body.size());
        EXPECT_TRUE(result.size.form);
    }
    // each of 3000 pairs repeats the 4096 bytes of the name, "%5b%5d=0" and "&" but the last
    EXPECT_EQ(RequestBody::measure(Value::parse(repeatedName(4096, 3000))).bytes, 3000 * (4096 + 6 + 2) + 2999);
}

// Measuring costs no heap block per element, whatever the name the
// elements repeat, and building reserves the body's room once: four times
// the elements take no more blocks than one time
TEST(RequestBody, MeasuringAndBuildingTakeNoHeapBlockPerElement)
{
    const Value small = Value::parse(repeatedName(4096, 2000));
    const Value large = Value::parse(repeatedName(4096, 8000));
    auto blocks = [](const Value &message) {
        Support::HeapBlocks measuring;
        const RequestBody::Size size = RequestBody::measure(message);
        const size_t measured = measuring.count();
        std::string contentType;
        Support::HeapBlocks building;
        const std::string body = RequestBody::build(message, contentType, size.bytes);
        EXPECT_EQ(body.size(), size.bytes);
        return std::make_pair(measured, building.count());
    };
    const auto [smallMeasured, smallBuilt] = blocks(small);
    const auto [largeMeasured, largeBuilt] = blocks(large);
    EXPECT_EQ(largeMeasured, smallMeasured);
    EXPECT_EQ(largeBuilt, smallBuilt);
    EXPECT_LT(largeBuilt, 10u);
}
