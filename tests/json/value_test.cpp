/*
 * Tests the Value wrapper around libfastjson objects. It covers parsing from text and lengths,
 * spaced and plain writing checked against libfastjson's own writer, and string escaping. It also
 * covers equality, containment, cloning, size and numeric conversion, element access, refused
 * self-insertion, negative indices in the function layer, member order, and the stop flag. Many
 * checks parse the same text with both Value and libfastjson and require identical output, so the
 * two writers must stay in step. Copies of a Value share one document, and several tests depend on
 * that.
 */
#include "json/value.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libfastjson/json.h>

#include "json/writer.h"

using namespace Zorvane::JSON;

namespace {

// libfastjson's own spaced text of a document it parsed itself
std::string libraryText(const char *text)
{
    // A text the library cannot parse yields the word null, which matches what Value writes for a
    // failed parse.
    fjson_object *object = fjson_tokener_parse(text);
    std::string result = object ? fjson_object_to_json_string(object) : "null";
    fjson_object_put(object);
    return result;
}

// Takes a NUL-terminated text; tests that need embedded NULs or an exact length call Value::parse
// with a std::string or a size instead.
Value parse(const char *text) { return Value::parseCString(text); }

}

TEST(Value, ParseTable)
{
    // Each case pairs an input with the type it must parse to and its spaced JSON text.
    struct Case
    {
        std::string text;
        Type type;
        const char *json;
    };
    // Leading spaces are skipped and text after one complete value is ignored, so "[1,2] tail" is
    // an array. Empty, blank or incomplete input gives Null. The seven-byte string with an
    // embedded NUL still stops after "[1]".
    const Case cases[] = {
        {"123", Type::Int, "123"},
        {"", Type::Null, "null"},
        {"{", Type::Null, "null"},
        {"[1,2] tail", Type::Array, "[ 1, 2 ]"},
        {"  \"s\"  ", Type::String, "\"s\""},
        {"2.5", Type::Double, "2.5"},
        {"true", Type::Boolean, "true"},
        {"nul", Type::Null, "null"},
        {"   ", Type::Null, "null"},
        {"{\"a\":1}garbage", Type::Object, "{ \"a\": 1 }"},
        {std::string("[1]\0[2]", 7), Type::Array, "[ 1 ]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Value value = Value::parse(c.text);
        EXPECT_EQ(value.type(), c.type);
        EXPECT_EQ(value.json(), c.json);
    }
}

TEST(Value, LengthZeroIsTheEmptyTextNotACString)
{
    // a message body is not NUL-terminated: the bytes after it must not be read
    const char body[] = "{\"a\":1}";
    // A length of 0 must give Null rather than reading body as a C string. Three bytes is an
    // incomplete object, so also Null. Seven bytes (sizeof minus the terminator) is the whole
    // object.
    EXPECT_TRUE(Value::parse(body, 0).isNull());
    EXPECT_EQ(Value::parse(body, 3).type(), Type::Null);
    EXPECT_EQ(Value::parse(body, sizeof(body) - 1).type(), Type::Object);
}

TEST(Value, SpacedAndPlainTextMatchTheLibrary)
{
    // The texts cover escapes, control bytes, surrogate pairs, the int64 limits, exponents and
    // nested empty containers.
    const char *texts[] = {
        "{\"url\":\"https://example.com/a?b=c\",\"data\":{\"n\":[1,2.5,true,null,\"x\"]},\"h\":{}}",
        "[\"tab\\tnew\\nline\\u0001quote\\\"back\\\\\",[],{}]",
        "-17",
        "1e300",
        "\"\\u00e9\"",
        // not -0, which libfastjson makes 0 and the reader keeps as it came
        "[0.1,1.50,-0.0,1E2,-9223372036854775808,9223372036854775807,0,\"a/b\\u007f\\u001F\\b\\f\\r\"]",
        "{\"a/\\\"b\":{\"\":[[],[{}]]},\"\\u00e9\\ud83d\\ude00\":false}",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        Value value = parse(text);
        EXPECT_EQ(value.json(), libraryText(text));
        // For a top-level string, c_str holds the raw bytes rather than JSON, so that case only
        // compares with itself. Every other value's c_str must equal the library's spaced text.
        EXPECT_STREQ(value.c_str(), text[0] == '"' ? value.c_str() : libraryText(text).c_str());

        // Gathers every piece dumpto hands over; returning size reports that all bytes were taken.
        struct Collector : Processor
        {
            std::string text;
            size_t write(const char *piece, size_t size) override
            {
                text.append(piece, size);
                return size;
            }
        } plain;
        // A 16-byte buffer is shorter than most of these texts, so dumpto has to flush in pieces.
        // The joined result must match the library's plain form.
        char buffer[16];
        value.dumpto(plain, buffer, sizeof(buffer));
        fjson_object *object = fjson_tokener_parse(text);
        EXPECT_EQ(plain.text, fjson_object_to_json_string_ext(object, FJSON_TO_STRING_PLAIN));
        fjson_object_put(object);
    }
}

TEST(Value, EditedObjectIsWrittenInTheLibrarysOrder)
{
    // a member added after a removal takes the removed one's place
    const char *text = "{\"a\":1,\"b\":2,\"c\":3}";
    Value value = parse(text);
    fjson_object *object = fjson_tokener_parse(text);
    // Unary plus turns each capture-less lambda into a plain function pointer, so the braced list
    // has one element type. Each edit is applied to the Value's object and to an independent
    // library object, in order: delete b, add z, then replace a.
    for (auto *edit : {+[](fjson_object *o) { fjson_object_object_del(o, "b"); },
                       +[](fjson_object *o) { fjson_object_object_add(o, "z", fjson_object_new_int(4)); },
                       +[](fjson_object *o) { fjson_object_object_add(o, "a", fjson_object_new_int(5)); }}) {
        edit(value.object());
        edit(object);
    }
    EXPECT_EQ(value.json(), fjson_object_to_json_string(object));
    fjson_object_put(object);
}

TEST(Value, StringsAreWrittenWholeWithTheEscapesJsonNeeds)
{
    using namespace std::string_literals;
    struct Case
    {
        // the string's bytes; its JSON text
        std::string bytes;
        const char *json;
    };
    const Case cases[] = {
        {"\0abc"s, R"("\u0000abc")"},                                   // 00 61 62 63
        {"ab\0cd"s, R"("ab\u0000cd")"},                                 // 61 62 00 63 64
        {"abc\0"s, R"("abc\u0000")"},                                   // 61 62 63 00
        {"\0\0"s, R"("\u0000\u0000")"},                                 // 00 00
        {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\""},                    // 01 1F 7F: DEL is no control to JSON
        {"\b\t\n\f\r\v"s, R"("\b\t\n\f\r\u000b")"},                     // 08 09 0A 0C 0D 0B
        {"\"\\/"s, R"("\"\\\/")"},                                      // 22 5C 2F
        {"\xc3\xa9\0\xe2\x82\xac"s, "\"\xc3\xa9\\u0000\xe2\x82\xac\""}, // é NUL €
        {"\xf0\x9f\x98\x80\0"s, "\"\xf0\x9f\x98\x80\\u0000\""},         // U+1F600 NUL
        {""s, R"("")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // The string is nested inside an array inside an object, so escaping is checked within
        // containers and not only at the top level.
        Value document(Type::Object);
        Value list(Type::Array);
        list.append(Value(c.bytes));
        document.set("data", list);
        EXPECT_EQ(document.json(), std::string("{ \"data\": [ ") + c.json + " ] }");

        struct Collector : Processor
        {
            std::string text;
            size_t write(const char *piece, size_t size) override
            {
                text.append(piece, size);
                return size;
            }
        };
        // the plain form through buffers smaller than the text, and none at all
        for (size_t size : {0, 1, 3, 64}) {
            Collector plain;
            std::vector<char> buffer(size);
            size_t written = document.dumpto(plain, buffer.data(), size);
            EXPECT_EQ(plain.text, std::string("{\"data\":[") + c.json + "]}");
            EXPECT_EQ(written, plain.text.size());
        }
        // read again, the text gives the same bytes
        Value again = Value::parse(document.json());
        EXPECT_EQ(std::string(again["data"].element(0).c_str(), again["data"].element(0).size()), c.bytes);
    }
}

TEST(Value, Equality)
{
    struct Case
    {
        const char *a;
        const char *b;
        bool equal;
    };
    const Case cases[] = {
        {"1", "1.0", false},
        {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
        {"[1,2]", "[2,1]", false},
        {"[]", "[]", true},
        {"{\"a\":[1,{\"b\":null}]}", "{\"a\":[1,{\"b\":null}]}", true},
        {"{\"a\":1}", "{\"a\":1,\"b\":1}", false},
        {"{\"a\":null}", "{\"b\":null}", false},
        {"\"a\\u0000b\"", "\"a\\u0000c\"", false},
        {"2.5", "2.5", true},
        {"true", "false", false},
        {"null", "null", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(parse(c.a).equals(parse(c.b)), c.equal);
        EXPECT_EQ(parse(c.b).equals(parse(c.a)), c.equal);
    }
}

TEST(Value, Contains)
{
    // On an object, contains looks for a key, so Value(5) matches the key "5" and null matches
    // none. On an array it compares elements with type, so 2.0 does not match 2. A string contains
    // nothing. has finds an array element or an object key even when that key's value is null.
    EXPECT_TRUE(parse("{\"5\":true}").contains(Value(5)));
    EXPECT_TRUE(parse("{\"k\":1}").contains(Value("k")));
    EXPECT_FALSE(parse("{\"k\":1}").contains(Value()));
    EXPECT_TRUE(parse("[1,2,3]").contains(Value(2)));
    EXPECT_FALSE(parse("[1,2,3]").contains(Value(2.0)));
    EXPECT_FALSE(parse("\"abc\"").contains(Value("a")));
    EXPECT_TRUE(parse("[\"a\"]").has("a"));
    EXPECT_TRUE(parse("{\"a\":null}").has("a"));
}

TEST(Value, ShallowCloneSharesNestedContainers)
{
    Value source = parse("{\"a\":[1]}");
    // clone(false) copies only the top level: the nested array stays shared, so appending through
    // the copy shows in source. Replacing a member of the copy does not.
    Value shallow = source.clone(false);
    Value nested = shallow["a"];
    nested.append(Value(2));
    EXPECT_EQ(source.json(), "{ \"a\": [ 1, 2 ] }");
    shallow.set("a", Value(2));
    EXPECT_EQ(source.json(), "{ \"a\": [ 1, 2 ] }");

    // clone(true) copies nested containers too, so source keeps [1,2].
    Value deep = source.clone(true);
    Value deepNested = deep["a"];
    deepNested.append(Value(3));
    EXPECT_EQ(source.json(), "{ \"a\": [ 1, 2 ] }");
    EXPECT_TRUE(parse("[true,\"x\",1.5]").clone(true).equals(parse("[true,\"x\",1.5]")));
}

TEST(Value, SizeNumericAndText)
{
    struct Case
    {
        Value value;
        size_t size;
        int64_t numeric;
        const char *text;
    };
    // For scalars, size is the length of the text (é is two bytes, true is four); for containers
    // it is the member count. numeric reads a string's leading signed digits, and the cases expect
    // out-of-range strings to clamp to the int32 limits. Doubles are cut toward zero, 1e300 gives
    // INT64_MAX, true gives 1, and containers give 0.
    const Case cases[] = {
        {Value(12345), 5, 12345, "12345"},
        {Value("h\xc3\xa9llo"), 6, 0, "h\xc3\xa9llo"},
        {Value("12abc"), 5, 12, "12abc"},
        {Value("abc"), 3, 0, "abc"},
        {Value(" -42"), 4, -42, " -42"},
        {Value("99999999999999999999"), 20, 2147483647, "99999999999999999999"},
        {Value("-99999999999"), 12, -2147483648LL, "-99999999999"},
        {parse("2.9"), 3, 2, "2.9"},
        {parse("-2.9"), 4, -2, "-2.9"},
        {parse("1e300"), 5, INT64_MAX, "1e300"},
        {Value::boolean(true), 4, 1, "true"},
        {Value(7), 1, 7, "7"},
        {parse("{\"a\":1,\"b\":2}"), 2, 0, "{ \"a\": 1, \"b\": 2 }"},
        {parse("[1,2,3]"), 3, 0, "[ 1, 2, 3 ]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.json());
        EXPECT_EQ(c.value.size(), c.size);
        EXPECT_EQ(c.value.numeric(), c.numeric);
        EXPECT_STREQ(c.value.c_str(), c.text);
    }
    // A null Value has no text and size 0. A null char pointer builds Null, and the length
    // constructor keeps the NUL, so "a\0b" has size 3.
    EXPECT_EQ(Value().c_str(), nullptr);
    EXPECT_EQ(Value().size(), 0u);
    EXPECT_EQ(Value(static_cast<const char *>(nullptr)).type(), Type::Null);
    EXPECT_EQ(Value("a\0b", 3).size(), 3u);
}

TEST(Value, EveryTextOfAValueIsWrittenByTheOneWriter)
{
    using namespace std::string_literals;
    struct Case
    {
        Value value;
        // text(): a string's bytes, JSON text of the others, nothing for null
        std::string text;
    };
    const Case cases[] = {
        {Value(), ""},
        {Value("a\0b", 3), "a\0b"s},
        {Value(7), "7"},
        {Value::boolean(false), "false"},
        {parse("-0"), "-0"},
        {parse("{\"k\":null}"), "{ \"k\": null }"},
        // libfastjson's own writer would end the text at the NUL: [ "x
        {parse("[\"x\\u0000y\",{\"k\":\"\\u0000\"}]"), R"([ "x\u0000y", { "k": "\u0000" } ])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.json());
        EXPECT_EQ(c.value.text(), c.text);
        // Null has no c_str. For non-strings, c_str must be the same text json() and text() give;
        // strings are left out because c_str holds their raw bytes.
        if (c.value.isNull()) {
            EXPECT_EQ(c.value.c_str(), nullptr);
        } else if (c.value.type() != Type::String) {
            EXPECT_EQ(c.value.c_str(), c.value.json());
            EXPECT_EQ(c.value.c_str(), c.text);
        }
    }
    // a text written earlier stays while the value changes and is written anew
    Value array = parse("[1]");
    // The test needs this pointer to still read the old text after append rewrites the value's
    // text.
    const char *before = array.c_str();
    array.append(Value(2));
    EXPECT_STREQ(before, "[ 1 ]");
    EXPECT_STREQ(array.c_str(), "[ 1, 2 ]");
}

TEST(Value, SetAndAppendReplaceOtherKinds)
{
    Value value = parse("[1,2]");
    // set on an array turns it into an object holding only k. append then turns it back into an
    // array holding only the new element. Both calls report success.
    EXPECT_TRUE(value.set("k", Value("v")));
    EXPECT_EQ(value.json(), "{ \"k\": \"v\" }");
    EXPECT_TRUE(value.append(Value(1)));
    EXPECT_EQ(value.json(), "[ 1 ]");
    Value copy = value;
    copy.append(Value(2));
    EXPECT_EQ(value.json(), "[ 1, 2 ]"); // copies share the document
}

TEST(Value, NeverStoredIntoItself)
{
    Value document = parse("{\"a\":{\"b\":[]}}");
    Value inner = document["a"]["b"];
    // Storing a container into itself or into one of its own descendants returns false, and the
    // document is left as it was.
    EXPECT_FALSE(inner.append(document));
    Value a = document["a"];
    EXPECT_FALSE(a.set("self", a));
    EXPECT_EQ(document.json(), "{ \"a\": { \"b\": [ ] } }");
}

TEST(Value, ElementAtAPositionOrNull)
{
    const Value array = parse("[1, \"two\", [3], null]");
    struct Case
    {
        const char *document;
        size_t position;
        const char *json;
    };
    // Positions past the end, positions above 32 bits and the largest size_t all give null, as do
    // non-arrays and an empty parse.
    const Case cases[] = {
        {"[1, \"two\", [3], null]", 0, "1"},
        {"[1, \"two\", [3], null]", 1, "\"two\""},
        {"[1, \"two\", [3], null]", 2, "[ 3 ]"},
        {"[1, \"two\", [3], null]", 3, "null"},
        {"[1, \"two\", [3], null]", 4, "null"},
        {"[1]", size_t(1) << 32, "null"},
        {"[1]", ~size_t(0), "null"},
        {"[]", 0, "null"},
        {"{\"0\": 1}", 0, "null"},
        {"\"text\"", 0, "null"},
        {"", 0, "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.document) + " at " + std::to_string(c.position));
        EXPECT_EQ(parse(c.document).element(c.position).json(), c.json);
    }
    // shared, not copied: a change through the element shows in the array
    Value nested = array.element(2);
    ASSERT_TRUE(nested.append(Value(4)));
    EXPECT_EQ(array.json(), "[ 1, \"two\", [ 3, 4 ], null ]");
}

TEST(Value, NegativeArrayIndexStoresAndReadsNothing)
{
    Value array = parse("[1, 2]");
    Value stored(7);
    // the library would write before its array; the store is refused and its reference released
    EXPECT_EQ(function::array_put_idx(array.object(), -1, function::get(stored.object())), -1);
    EXPECT_EQ(function::array_add_idx(array.object(), -1, function::get(stored.object())), -1);
    EXPECT_EQ(function::array_get_idx(array.object(), -1), nullptr);
    function::array_del_idx(array.object(), -1);
    EXPECT_EQ(array.json(), "[ 1, 2 ]");
    // the only reference left is ours
    EXPECT_EQ(function::put(function::get(stored.object())), 0);
}

TEST(Value, MembersInLibraryOrder)
{
    std::string seen;
    // The callback receives each member's name and value in the order the object holds them.
    parse("{\"x\":1,\"y\":\"z\"}").members([&seen](const char *name, const Value &value) {
        seen += std::string(name) + "=" + value.json() + ";";
    });
    EXPECT_EQ(seen, "x=1;y=\"z\";");
}

TEST(ValueText, WritingWithAStopFlagEndsOnceItIsSet)
{
    // an array, an object and one long string: each looks at the flag as it goes
    const struct Case
    {
        const char *name;
        std::string text;
    } cases[] = {
        {"array", "[1, 2, [3, 4]]"},
        {"object", "{\"a\": {\"b\": 1}}"},
        {"long string", "\"" + std::string(1 << 20, 'x') + "\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Value value = Value::parse(c.text);
        // With the flag clear, writing matches writing without one; once it is set, json throws
        // Writer::Stopped. The 1 MiB string shows that the check also runs inside a single long
        // string.
        std::atomic<bool> stop{false};
        EXPECT_EQ(value.json(&stop), value.json());
        stop = true;
        EXPECT_THROW(value.json(&stop), Writer::Stopped);
    }
}
