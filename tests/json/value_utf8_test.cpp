#include <string>

#include <gtest/gtest.h>

#include "json/value.h"
#include "support/fixtures/hex.h"
#include "support/fixtures/invalid_utf8.h"
#include "toolbox/utf8.h"

using namespace Zorvane::JSON;
using Support::bytes;
using Support::hex;
using Support::invalidUtf8;
using Zorvane::Toolbox::Utf8::valid;

namespace {

/** a string value's bytes */
std::string text(const Value &value) { return std::string(value.c_str(), value.size()); }

}

TEST(Utf8, StringsReadAndMadeAreUtf8AndSoIsTheTextWritten)
{
    for (const auto &test : invalidUtf8) {
        SCOPED_TRACE(test.name);
        std::string input = bytes(test.input);
        std::string read = bytes(test.read);

        // in a member value and in a member name of a parsed document
        Value parsed = Value::parse("{\"data\":\"" + input + "\",\"" + input + "\":1}");
        ASSERT_EQ(parsed.type(), Type::Object);
        EXPECT_EQ(hex(text(parsed["data"])), test.read);
        EXPECT_TRUE(parsed.has(read.c_str()));
        EXPECT_TRUE(valid(parsed.json()));
        // read again, the written text gives the same bytes: each attempt of an instruction sees the same
        EXPECT_EQ(text(Value::parse(parsed.json())["data"]), text(parsed["data"]));

        // a string made of a peer's bytes
        Value made(input);
        EXPECT_EQ(hex(text(made)), test.read);
        EXPECT_TRUE(valid(made.json()));
    }
}

TEST(Utf8, BytesOutsideStringsStillFailTheParse)
{
    EXPECT_EQ(Value::parse(bytes("7B FF 7D")).type(), Type::Null);
    EXPECT_EQ(Value::parse(bytes("5B 31 2C C0 5D")).type(), Type::Null);
}
