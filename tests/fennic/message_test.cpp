#include "fennic/message.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/url/url.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/invalid_utf8.h"
#include "support/fixtures/strict_json.h"
#include "support/fixtures/thrown.h"

using Support::thrownText;
using Zorvane::JSON::Value;

namespace {

const Zorvane::Browse::Url endpoint(std::string("http://127.0.0.1:8000/hook?x=1#fragment"));

// the members of an object in their order, each as name=text
std::vector<std::string> members(const Value &object)
{
    std::vector<std::string> result;
    object.members(
        [&](const char *name, const Value &value) { result.push_back(std::string(name) + "=" + value.c_str()); });
    return result;
}

}

TEST(Message, WrapsTheFilteredBodyAsACallInstruction)
{
    struct Case
    {
        const char *body;
        const char *filters;
        const char *data; // the spaced JSON text of the filtered body
    };
    const Case cases[] = {
        {"42", "", "42"},
        {"{\"a\":1}", "", "{ \"a\": 1 }"},
        {"  {\"b\" : [1,2],\n \"a\":true}  ", "", "{ \"b\": [ 1, 2 ], \"a\": true }"},
        {"\"text\"", "", "\"text\""},
        {"[1,2,3]", "/*", "[ ]"},
        {"{\"a\":[1,2,3],\"secret\":\"s\",\"keep\":1}", "/a/* /secret", "{ \"a\": [ ], \"keep\": 1 }"},
        {"{\"user\":\"u\"}", "/password", "{ \"user\": \"u\" }"},
        // the empty filter selects the whole document, which is never removed
        {"{\"a\":1}", " ", "{ \"a\": 1 }"},
        // text after the first complete value is ignored
        {"{\"a\":1} trailing", "", "{ \"a\": 1 }"},
        {"false", "", "false"},
        // strings whole: a NUL stays in the forward as \u0000
        {"{\"s\":\"a\\u0000b\",\"t\":\"\\u0000\"}", "", "{ \"s\": \"a\\u0000b\", \"t\": \"\\u0000\" }"},
        {"\"\\u0000x\\u0000\"", "", "\"\\u0000x\\u0000\""},
        // integers past the 64-bit limits keep their digits
        {"{\"n\":12345678901234567890,\"m\":[-9223372036854775809,9223372036854775807,-9223372036854775808]}", "",
         "{ \"n\": 12345678901234567890, \"m\": [ -9223372036854775809, 9223372036854775807, -9223372036854775808 ] }"},
        {"18446744073709551616", "", "18446744073709551616"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        auto filters = WildcardPointer::list(c.filters);
        Message message(c.body, strlen(c.body), endpoint, filters);
        Value instruction = Value::parse(message.text());
        ASSERT_EQ(instruction.type(), Zorvane::JSON::Type::Object) << std::string(message.text());
        EXPECT_EQ(members(instruction),
                  (std::vector<std::string>{"url=http://127.0.0.1:8000/hook?x=1", "content-type=application/json",
                                            std::string("data=") + c.data}));
    }
}

TEST(Message, BodyWithoutJsonIsRefused)
{
    const std::string bodies[] = {"", "null", "{", "not json", "{\"a\":", std::string("\0{}", 3), "   ",
                                  // libfastjson would cut the names at the NUL and merge the members
                                  R"({"a\u0000b":1,"a\u0000c":2})", R"([{"\u0000":1}])"};
    for (const auto &body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(thrownText([&] { Message(body.data(), body.size(), endpoint, {}); }), "invalid json");
    }
    EXPECT_EQ(thrownText([] { Message(nullptr, 0, endpoint, {}); }), "invalid json");
}

TEST(Message, EveryRefusedBodyTellsWhyAndWhere)
{
    using Zorvane::JSON::Reader;
    struct Case
    {
        std::string body;
        const char *reason;
        size_t offset;
    };
    const Case cases[] = {
        // JSON null is JSON: the reader refuses nothing, the message does
        {"null", Message::nullBody, 0},           {" \t\r\n null  ", Message::nullBody, 5},
        {"null {\"a\":1}", Message::nullBody, 0}, {"", Reader::endsInside, 0},
        {"   ", Reader::endsInside, 3},           {"{", Reader::endsInside, 1},
        {"nul", Reader::endsInside, 3},           {"not json", Reader::badLiteral, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        try {
            Message(c.body.data(), c.body.size(), endpoint, {});
            FAIL() << "not refused";
        } catch (const Message::Refused &refused) {
            ASSERT_TRUE(refused.refusal);
            EXPECT_STREQ(refused.refusal.reason, c.reason);
            EXPECT_EQ(refused.refusal.offset, c.offset);
        }
    }
}

TEST(Message, BodyIsReadToItsSizeOnly)
{
    const char text[] = "{\"a\":1}{\"b\":2}";
    Message message(text + 7, 7, endpoint, {});
    EXPECT_TRUE(message.body().equals(Value::parse("{\"b\":2}")));
    // a number cut off at the size ends there
    Message number("12345", 3, endpoint, {});
    EXPECT_EQ(std::string(number.body().c_str()), "123");
}

TEST(Message, ForwardOfABodyWithBytesThatAreNotUtf8IsUtf8)
{
    std::vector<std::string> forwards;
    for (const auto &test : Support::invalidUtf8) {
        SCOPED_TRACE(test.name);
        std::string input = Support::bytes(test.input);
        // in a member name and in a string value
        std::string body = "{\"k" + input + "\":\"v" + input + "\"}";
        Message message(body.data(), body.size(), endpoint, {});
        forwards.emplace_back(message.text());
        Value data = Value::parse(Value::parse(message.text())["data"].c_str());
        std::string read = Support::bytes(test.read);
        EXPECT_EQ(Support::hex(data[("k" + read).c_str()].c_str()), Support::hex("v" + read));
    }
    EXPECT_EQ(Support::strictJsonErrors(forwards), "");
}
