/*
 * Tests how JSON pointers split into tokens and array indices, how they find values in a parsed
 * document, and how the document's edits (add, remove, replace, set, move, copy, test) and patches
 * behave. Most tests are tables: each case parses a fresh document, runs one operation, and checks
 * both the returned flag and the document that results. The results are compared by value, not by
 * text. A copy shares its value instead of duplicating it, so some tests check that edits which
 * would put a value inside itself are refused and leave the document unchanged.
 */
#include "json/pointer.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/patch.h"
#include "json/value.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::JSON;
using Support::thrownText;

namespace {

// Every case parses anew, so an edit made in one case never reaches the next.
Value parse(const char *text) { return Value::parseCString(text); }

// compares through equality, and shows libfastjson's text on failure
void expectDocument(const Value &actual, const char *expected)
{
    // Equality compares values, so libfastjson's spacing does not matter; its text only explains a
    // failure.
    EXPECT_TRUE(actual.equals(parse(expected))) << actual.json() << " != " << expected;
}

}

TEST(Pointer, TokensAndIndices)
{
    struct Case
    {
        const char *text;
        std::vector<std::string> tokens;
        // -1 marks a token that is no index (letters, a leading zero, "-"). The empty token reads
        // as 0, and digits past the int range clamp to 2147483647.
        std::vector<int> indices;
    };
    // Escapes are decoded one at a time, from the left: in "/~01" the "~0" becomes "~" and the "1"
    // stays, giving "~1", not "/".
    const Case cases[] = {
        {"", {}, {}},
        {"/", {""}, {0}},
        {"/a//b", {"a", "", "b"}, {-1, 0, -1}},
        {"/a/", {"a", ""}, {-1, 0}},
        {"/a~1b", {"a/b"}, {-1}},
        {"/m~0n", {"m~n"}, {-1}},
        {"/~01", {"~1"}, {-1}},
        {"/a~00", {"a~0"}, {-1}},
        {"/arr/01", {"arr", "01"}, {-1, -1}},
        {"/0/10/-", {"0", "10", "-"}, {0, 10, -1}},
        {"/99999999999", {"99999999999"}, {2147483647}},
        {"/1a", {"1a"}, {-1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Pointer pointer(c.text);
        ASSERT_EQ(pointer.parts().size(), c.tokens.size());
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            EXPECT_EQ(pointer.parts()[i].token(), c.tokens[i]);
            EXPECT_EQ(pointer.parts()[i].index(), c.indices[i]);
        }
    }
    // A non-empty text that does not begin with "/" throws runtime_error with the text "Invalid
    // JSON pointer".
    EXPECT_THROW(Pointer("a/b"), std::runtime_error);
    EXPECT_EQ(thrownText([] { Pointer("x"); }), "Invalid JSON pointer");
}

TEST(Pointer, ReadingAndMatching)
{
    // The keys "a/b", "m~n" and "~1" give the escaped pointers something to find.
    Value document = parse("{\"a\":null,\"arr\":[10,20],\"a/b\":1,\"m~n\":2,\"~1\":3,\"o\":{\"p\":true}}");
    struct Case
    {
        const char *pointer;
        bool match;
        const char *value;
    };
    // Going on through null ("/a/b") misses. The empty token "/arr/" reads element 0, and "-"
    // never matches in a read.
    const Case cases[] = {
        {"", true, nullptr},       {"/a", true, "null"},       {"/a/b", false, "null"}, {"/b", false, "null"},
        {"/arr/1", true, "20"},    {"/arr/01", false, "null"}, {"/arr/", true, "10"},   {"/arr/-", false, "null"},
        {"/arr/2", false, "null"}, {"/a~1b", true, "1"},       {"/m~0n", true, "2"},    {"/~01", true, "3"},
        {"/o/p", true, "true"},    {"/o/p/q", false, "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pointer);
        Pointer pointer(c.pointer);
        EXPECT_EQ(pointer.match(document), c.match);
        Value found = document.get(pointer);
        // Only the empty pointer has no value text: it must yield the document's own object.
        if (c.value) expectDocument(found, c.value);
        else EXPECT_EQ(found.object(), document.object());
        // The constructor from a document and a pointer throws exactly when match returns false.
        if (c.match) EXPECT_NO_THROW(Value(document, pointer));
        else EXPECT_THROW(Value(document, pointer), std::runtime_error);
    }
    EXPECT_EQ(thrownText([&] { Value(document, Pointer("/b")); }), "Input document did not match with JSON pointer");
}

TEST(Pointer, EditTable)
{
    enum Op { Add, Remove, Replace, Set, Move, Copy };
    struct Case
    {
        const char *name;
        const char *document;
        Op op;
        const char *path;
        const char *from;
        const char *value;
        bool done;
        const char *expected;
    };
    // Add past the end pads with nulls ("/arr/5" on two elements gives three nulls before the 9),
    // but an index far beyond the end is refused. Replace adds an absent member and pads too ("/3"
    // on [1] gives [1,null,null,5]), while "/4000" is refused. Set builds missing containers and
    // overwrites ones of the wrong kind, even the root: "/0" on an object makes the root [7].
    // Every refused edit returns false and leaves the document as it was.
    const Case cases[] = {
        {"add inserts", "{\"arr\":[1,2]}", Add, "/arr/1", nullptr, "9", true, "{\"arr\":[1,9,2]}"},
        {"add appends", "{\"arr\":[1,2]}", Add, "/arr/-", nullptr, "9", true, "{\"arr\":[1,2,9]}"},
        {"add past end", "{\"arr\":[1,2]}", Add, "/arr/5", nullptr, "9", true, "{\"arr\":[1,2,null,null,null,9]}"},
        {"add at end", "{\"arr\":[1,2]}", Add, "/arr/2", nullptr, "9", true, "{\"arr\":[1,2,9]}"},
        {"add member", "{\"o\":{}}", Add, "/o/k", nullptr, "[1]", true, "{\"o\":{\"k\":[1]}}"},
        {"add replaces member", "{\"k\":1}", Add, "/k", nullptr, "2", true, "{\"k\":2}"},
        {"add missing parent", "{}", Add, "/x/y", nullptr, "1", false, "{}"},
        {"add non-index token", "[1]", Add, "/x", nullptr, "1", false, "[1]"},
        {"add dash on object", "{}", Add, "/-", nullptr, "1", false, "{}"},
        {"add into scalar", "{\"s\":1}", Add, "/s/x", nullptr, "1", false, "{\"s\":1}"},
        {"add empty pointer", "{}", Add, "", nullptr, "1", false, "{}"},
        {"add far beyond end", "[]", Add, "/100000000", nullptr, "1", false, "[]"},
        {"remove element", "{\"arr\":[1,2,3]}", Remove, "/arr/0", nullptr, nullptr, true, "{\"arr\":[2,3]}"},
        {"remove member", "{\"x\":1,\"y\":2}", Remove, "/x", nullptr, nullptr, true, "{\"y\":2}"},
        {"remove dash", "{\"arr\":[1]}", Remove, "/arr/-", nullptr, nullptr, false, "{\"arr\":[1]}"},
        {"remove absent", "{\"x\":1}", Remove, "/z", nullptr, nullptr, false, "{\"x\":1}"},
        {"remove past end", "[1]", Remove, "/1", nullptr, nullptr, false, "[1]"},
        {"remove empty pointer", "[1]", Remove, "", nullptr, nullptr, false, "[1]"},
        {"replace element", "[1,2]", Replace, "/1", nullptr, "5", true, "[1,5]"},
        {"replace absent member", "{}", Replace, "/k", nullptr, "5", true, "{\"k\":5}"},
        {"replace past end", "[1]", Replace, "/3", nullptr, "5", true, "[1,null,null,5]"},
        {"replace far beyond end", "[1]", Replace, "/4000", nullptr, "5", false, "[1]"},
        {"set creates", "{}", Set, "/a/b/0", nullptr, "7", true, "{\"a\":{\"b\":[7]}}"},
        {"set replaces root kind", "{\"0\":1}", Set, "/0", nullptr, "7", true, "[7]"},
        {"set replaces wrong kinds", "{\"a\":5}", Set, "/a/-", nullptr, "7", true, "{\"a\":[7]}"},
        {"set fills gap", "[]", Set, "/2/x", nullptr, "7", true, "[null,null,{\"x\":7}]"},
        {"set empty pointer", "{}", Set, "", nullptr, "7", false, "{}"},
        {"set far beyond end", "{\"a\":[]}", Set, "/a/99999999/b", nullptr, "7", false, "{\"a\":[]}"},
        {"move member", "{\"a\":1,\"b\":{}}", Move, "/b/c", "/a", nullptr, true, "{\"b\":{\"c\":1}}"},
        {"move element", "[1,2,3]", Move, "/2", "/0", nullptr, true, "[2,3,1]"},
        {"move into itself", "{\"a\":{\"x\":1}}", Move, "/a/b", "/a", nullptr, false, "{\"a\":{\"x\":1}}"},
        {"move to missing parent keeps", "{\"a\":1}", Move, "/x/y", "/a", nullptr, false, "{\"a\":1}"},
        {"move from absent", "{\"a\":1}", Move, "/b", "/z", nullptr, false, "{\"a\":1}"},
        {"copy", "{\"a\":[1]}", Copy, "/b", "/a", nullptr, true, "{\"a\":[1],\"b\":[1]}"},
        {"copy into itself", "{\"a\":{\"x\":1}}", Copy, "/a/b", "/a", nullptr, false, "{\"a\":{\"x\":1}}"},
        {"copy whole document inside", "{\"a\":1}", Copy, "/b", "", nullptr, false, "{\"a\":1}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Value document = parse(c.document);
        Pointer path(c.path);
        // Remove, move and copy take no value; they get a default Value that the switch never
        // passes on.
        Value value = c.value ? parse(c.value) : Value();
        bool done = false;
        switch (c.op) {
        case Add: done = document.add(path, value); break;
        case Remove: done = document.remove(path); break;
        case Replace: done = document.replace(path, value); break;
        case Set: done = document.set(path, value); break;
        // Move and copy take the source first and the destination second, the reverse of the
        // table's column order.
        case Move: done = document.move(Pointer(c.from), path); break;
        case Copy: done = document.copy(Pointer(c.from), path); break;
        }
        EXPECT_EQ(done, c.done);
        expectDocument(document, c.expected);
    }
}

TEST(Pointer, PartRemovesFromTheContainerItIsGiven)
{
    struct Case
    {
        const char *container, *token;
        bool removed;
        const char *after;
    };
    // A part removes by its own token from whatever container it is handed: a member by name, an
    // element by index. "-", "01", an index out of range and any token on a scalar remove nothing
    // and return false.
    const Case cases[] = {
        {R"({"a":1,"b":{"c":2}})", "/b", true, R"({"a":1})"},
        {R"({"a":null})", "/a", true, "{}"},
        {R"({"a":1})", "/b", false, R"({"a":1})"},
        {"[1,2,3]", "/0", true, "[2,3]"},
        {"[1,2,3]", "/2", true, "[1,2]"},
        {"[1,2,3]", "/3", false, "[1,2,3]"},
        {"[1,2,3]", "/-", false, "[1,2,3]"},
        {"[1,2,3]", "/01", false, "[1,2,3]"},
        {"[1,2,3]", "/99999999999", false, "[1,2,3]"},
        {R"("text")", "/0", false, R"("text")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.token) + " from " + c.container);
        Value container = parse(c.container);
        // Each token is given with its leading slash, as it stands in a pointer text.
        const Pointer::Part part(c.token, strlen(c.token));
        EXPECT_EQ(part.remove(container), c.removed);
        expectDocument(container, c.after);
    }
}

TEST(Value, EraseTakesAnArraysElementOut)
{
    Value array = parse("[1,[2],3]");
    // Index 3 is past the three elements. Erasing index 1 shifts the rest down, so the second
    // erase(1) takes the 3.
    EXPECT_FALSE(array.erase(3));
    EXPECT_TRUE(array.erase(1));
    expectDocument(array, "[1,3]");
    EXPECT_TRUE(array.erase(1));
    EXPECT_TRUE(array.erase(0));
    EXPECT_FALSE(array.erase(0));
    expectDocument(array, "[]");
    // Only arrays lose elements: an object with a member "0", a number and null stay unchanged.
    for (const char *other : {R"({"0":1})", "0", "null"}) {
        SCOPED_TRACE(other);
        Value value = parse(other);
        EXPECT_FALSE(value.erase(0));
        expectDocument(value, other);
    }
}

TEST(Pointer, CopySharesTheValue)
{
    Value document = parse("{\"a\":[1]}");
    // The copy shares the array, so an append through "/b" also shows under "/a".
    ASSERT_TRUE(document.copy(Pointer("/a"), Pointer("/b")));
    document.add(Pointer("/b/-"), Value(2));
    expectDocument(document, "{\"a\":[1,2],\"b\":[1,2]}");
}

TEST(Pointer, EditsThatWouldContainThemselvesAreRefused)
{
    // shared values make the document a graph: a cycle through another path
    Value document = parse("{\"x\":{},\"y\":{}}");
    // After this copy, "/y/inner" and "/x" are one object. Putting "/y" under "/x" would make "/x"
    // hold itself through y, so add, set and replace all refuse it, as does adding the whole
    // document.
    ASSERT_TRUE(document.copy(Pointer("/x"), Pointer("/y/inner")));
    Value y = document.get(Pointer("/y"));
    EXPECT_FALSE(document.add(Pointer("/x/z"), y));
    EXPECT_FALSE(document.set(Pointer("/x/z"), y));
    EXPECT_FALSE(document.replace(Pointer("/x/z"), y));
    EXPECT_FALSE(document.add(Pointer("/x/z"), document));
    expectDocument(document, "{\"x\":{},\"y\":{\"inner\":{}}}");
}

TEST(Pointer, TestOperation)
{
    Value document = parse("{\"a\":null,\"n\":[1,{\"b\":2}]}");
    // A null Value matches a null member. The double 1.0 is not taken as equal to the parsed 1,
    // and a missing path fails.
    EXPECT_TRUE(document.test(Pointer("/a"), Value()));
    EXPECT_TRUE(document.test(Pointer("/n/1"), parse("{\"b\":2}")));
    EXPECT_FALSE(document.test(Pointer("/n/0"), Value(1.0)));
    EXPECT_FALSE(document.test(Pointer("/missing"), Value()));
}

TEST(Patch, AllOrNothing)
{
    struct Case
    {
        const char *name;
        Patch patch;
        bool applied;
        const char *expected;
    };
    // Each patch runs on a fresh {"a":1}. A failing test anywhere, even last, undoes the earlier
    // operations. A test sees the document as it stood before the patch, so testing a value the
    // patch itself adds fails. In the last case the add under the missing "/x" is skipped without
    // failing the patch. The move then inserts 1 before the 3 at "/l/0", and replacing "/m/0" also
    // changes "/l", which shares the same array.
    const Case cases[] = {
        {"empty", Patch(), true, "{\"a\":1}"},
        {"failing test last changes nothing",
         Patch().add(Pointer("/b"), Value(2)).remove(Pointer("/a")).test(Pointer("/a"), Value(5)), false, "{\"a\":1}"},
        {"test that holds only after own add", Patch().add(Pointer("/b"), Value(2)).test(Pointer("/b"), Value(2)),
         false, "{\"a\":1}"},
        {"operations in order, failed one skipped",
         Patch()
             .test(Pointer("/a"), Value(1))
             .add(Pointer("/l"), Value(Type::Array))
             .add(Pointer("/x/y"), Value(1))
             .add(Pointer("/l/-"), Value(3))
             .copy(Pointer("/l"), Pointer("/m"))
             .move(Pointer("/a"), Pointer("/l/0"))
             .replace(Pointer("/m/0"), Value("r")),
         true, "{\"l\":[\"r\",3],\"m\":[\"r\",3]}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Value document = parse("{\"a\":1}");
        EXPECT_EQ(document.apply(c.patch), c.applied);
        expectDocument(document, c.expected);
    }
}
