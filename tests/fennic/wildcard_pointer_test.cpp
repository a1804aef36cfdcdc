/*
 * Tests the wildcard filter, whose "*" token stands for every element of an array, against
 * concrete JSON pointers and documents. find_recursive writes each match as pointer text, and find
 * gives the same matches as parsed Pointer values; both must agree on whether anything was found
 * and in what order. remove deletes every match in place and returns how many it took out, and one
 * test checks that this equals removing find's pointers one by one from last to first. list splits
 * a blank-separated filter text into filters, which are then applied one after another.
 */
#include "fennic/wildcard_pointer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/thrown.h"

using Support::thrownText;
using Zorvane::JSON::Pointer;
using Zorvane::JSON::Value;

namespace {

Value parse(const char *text) { return Value::parseCString(text); }

// Compares pointers by their decoded tokens rather than their text, so "/x~1y/0" gives {"x/y",
// "0"} whichever way the pointer was built.
std::vector<std::string> tokens(const Pointer &pointer)
{
    std::vector<std::string> result;
    for (const auto &part : pointer.parts()) result.push_back(part.token());
    return result;
}

}

TEST(WildcardPointer, FindListsConcretePointersInDocumentOrder)
{
    struct Case
    {
        const char *filter;
        const char *document;
        bool dash;
        bool found;
        std::vector<std::string> texts; // as find_recursive writes them
    };
    // Tokens holding "~" or "/" come back escaped in the texts, as "~0" and "~1", just as they
    // were in the filter.
    const Case cases[] = {
        {"/a/*/b", R"({"a":[{"b":1},{"c":2},{"b":3}]})", false, true, {"/a/0/b", "/a/2/b"}},
        {"/a/*",
         "{\"a\":[0,1,2,3,4,5,6,7,8,9,10,11]}",
         false,
         true,
         {"/a/0", "/a/1", "/a/2", "/a/3", "/a/4", "/a/5", "/a/6", "/a/7", "/a/8", "/a/9", "/a/10", "/a/11"}},
        // the wildcard takes the elements of arrays only
        {"/a/*", R"({"a":{"x":1,"y":2}})", false, false, {}},
        {"/a/*", R"({"a":[]})", false, false, {}},
        {"/a/*", R"({"a":"text"})", false, false, {}},
        {"/x~1y/*", R"({"x/y":[true]})", false, true, {"/x~1y/0"}},
        {"/~0~1/*", R"({"~/":[0]})", false, true, {"/~0~1/0"}},
        {"/a/*", R"({"a":[1,2]})", true, true, {"/a/-", "/a/-"}},
        {"/a/*/*", R"({"a":[[1,2],[],[3]]})", false, true, {"/a/0/0", "/a/0/1", "/a/2/0"}},
        {"/*", "[7,8]", false, true, {"/0", "/1"}},
        // a member named "*" is never selected: the token is a wildcard
        {"/*", R"({"*":1})", false, false, {}},
        // null is no array
        {"/n/*", R"({"n":null})", false, false, {}},
        {"/a/*/missing", R"({"a":[{"b":1}]})", false, false, {}},
        {"/a/*/b", R"({"a":[{"b":null}]})", false, true, {"/a/0/b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " on " + c.document);
        WildcardPointer filter(std::string(c.filter));
        EXPECT_TRUE(filter.wildcard());
        Value document = parse(c.document);
        std::vector<std::string> texts;
        // The search starts at the filter's first part, index 0. The texts are checked only on
        // success, because nothing is asserted about what a failed search leaves in them.
        EXPECT_EQ(filter.find_recursive(document, 0, texts, c.dash), c.found);
        if (c.found) {
            EXPECT_EQ(texts, c.texts);
        }
        std::vector<Pointer> found;
        // find must report the same outcome as find_recursive, and it adds nothing when nothing
        // matches.
        EXPECT_EQ(filter.find(document, found, c.dash), c.found);
        ASSERT_EQ(found.size(), c.found ? c.texts.size() : 0);
        // every pointer is the text parsed again, decoded as the filter was
        for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(tokens(found[i]), tokens(Pointer(c.texts[i])));
    }
}

TEST(WildcardPointer, PlainPointerResolvesOnce)
{
    struct Case
    {
        const char *filter;
        const char *document;
        bool found;
        std::vector<std::string> tokens;
    };
    // A plain pointer finds at most one value. "/a/01" has a leading zero and "/a/-" is the
    // position past the end, so neither names an element. A member holding null still counts as
    // found.
    const Case cases[] = {
        {"/secret", R"({"secret":"x","other":1})", true, {"secret"}},
        {"/password", R"({"user":"u"})", false, {}},
        {"/a~0b", R"({"a~b":1})", true, {"a~b"}},
        {"/x~1y", R"({"x/y":1})", true, {"x/y"}},
        {"/n", R"({"n":null})", true, {"n"}},
        {"/a/1", R"({"a":[1,2]})", true, {"a", "1"}},
        {"/a/2", R"({"a":[1,2]})", false, {}},
        {"/a/01", R"({"a":[1,2]})", false, {}},
        {"/a/-", R"({"a":[1,2]})", false, {}},
        {"/a/b", R"({"a":5})", false, {}},
        // the empty filter is the whole document
        {"", R"({"a":1})", true, {}},
        {"", "42", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " on " + c.document);
        WildcardPointer filter(std::string(c.filter));
        // A filter without a "*" token reports no wildcard, even when it resolves into an array.
        EXPECT_FALSE(filter.wildcard());
        std::vector<Pointer> found;
        EXPECT_EQ(filter.find(parse(c.document), found, false), c.found);
        ASSERT_EQ(found.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(tokens(found[0]), c.tokens);
        }
    }
}

TEST(WildcardPointer, FindIntoFilledResultAddsNothing)
{
    const Value document = parse(R"({"a":[1,2],"b":1})");
    for (const char *text : {"/a/*", "/b"}) {
        SCOPED_TRACE(text);
        WildcardPointer filter{std::string(text)};
        std::vector<Pointer> result{Pointer("/kept")};
        EXPECT_FALSE(filter.find(document, result, false));
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(tokens(result[0]), std::vector<std::string>{"kept"});
    }
}

TEST(WildcardPointer, TextNotStartingWithSlashIsRefused)
{
    for (const char *text : {"a", "a/*", "*", "~0"}) {
        SCOPED_TRACE(text);
        // The constructor throws for any text that does not start with "/", including a lone "*".
        EXPECT_EQ(thrownText([&] { WildcardPointer filter{std::string(text)}; }), "Invalid JSON pointer");
    }
}

TEST(WildcardPointer, RemoveTakesOutEveryMatch)
{
    struct Case
    {
        const char *filter;
        const char *document;
        size_t removed;
        const char *expected;
    };
    const Case cases[] = {
        {"/a/*", R"({"a":[1,2,3],"b":1})", 3, R"({"a":[],"b":1})"},
        {"/a/*/b", R"({"a":[{"b":1,"c":1},{"c":2},{"b":2}]})", 2, R"({"a":[{"c":1},{"c":2},{}]})"},
        {"/a/*/*", R"({"a":[[1,2],[],[3]],"z":0})", 3, R"({"a":[[],[],[]],"z":0})"},
        {"/*", "[1,2,3,4]", 4, "[]"},
        {"/secret", R"({"secret":{"k":1},"keep":2})", 1, R"({"keep":2})"},
        {"/x~1y", R"({"x/y":1,"x":{"y":2}})", 1, R"({"x":{"y":2}})"},
        {"/a/1", R"({"a":[1,2,3]})", 1, R"({"a":[1,3]})"},
        {"/nope", R"({"a":1})", 0, R"({"a":1})"},
        {"/a/*/0", R"({"a":[[1,2],[],[3],4]})", 2, R"({"a":[[2],[],[],4]})"},
        {"/a/*/b/*", R"({"a":[{"b":[1,2]},{"b":{"c":1}},{"b":[3]}]})", 3, R"({"a":[{"b":[]},{"b":{"c":1}},{"b":[]}]})"},
        // a member holding null is a match; nothing lies below it
        {"/a/*/b", R"({"a":[{"b":null},null,{"b":0}]})", 2, R"({"a":[{},null,{}]})"},
        {"/n/x", R"({"n":null})", 0, R"({"n":null})"},
        {"/a/*", R"({"a":[null,null]})", 2, R"({"a":[]})"},
        {"/a/-", R"({"a":[1]})", 0, R"({"a":[1]})"},
        {"/*", R"({"*":1})", 0, R"({"*":1})"},
        // the whole document is never removed
        {"", R"({"a":1})", 0, R"({"a":1})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " on " + c.document);
        WildcardPointer filter(std::string(c.filter));
        Value document = parse(c.document);
        EXPECT_EQ(filter.remove(document), c.removed);
        // The documents are compared by value, not by their serialized text.
        EXPECT_TRUE(document.equals(parse(c.expected))) << document.json();
    }
}

TEST(WildcardPointer, ListSplitsAtEveryBlank)
{
    struct Case
    {
        const char *text;
        std::vector<std::string> firstTokens; // the first token of each filter, "" for an empty filter
    };
    // The text is cut at each single blank. A leading blank yields an empty filter before the
    // first one, and two blanks yield an empty filter between. A trailing blank adds nothing, and
    // an empty text gives no filters at all.
    const Case cases[] = {
        {"", {}},
        {"/a", {"a"}},
        {"/a /b/*", {"a", "b"}},
        {" /a", {"", "a"}},
        {"/a  /b", {"a", "", "b"}},
        {"/a ", {"a"}},
        {" ", {""}},
        // only the blank separates: a tab belongs to the token
        {"/a\t/b", {"a\t"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        auto filters = WildcardPointer::list(c.text);
        ASSERT_EQ(filters.size(), c.firstTokens.size());
        for (size_t i = 0; i < filters.size(); ++i) {
            const auto &parts = filters[i].pointer().parts();
            // An empty filter has no parts, so its first token is taken as "".
            EXPECT_EQ(parts.empty() ? std::string() : parts[0].token(), c.firstTokens[i]);
        }
    }
    for (const char *text : {"/a b", "x", "/a /b c"}) {
        SCOPED_TRACE(text);
        // Each piece must itself be a valid pointer: in "/a b" the piece "b" lacks its slash. The
        // message then carries the list's prefix ahead of the pointer's own error.
        EXPECT_EQ(thrownText([&] { WildcardPointer::list(text); }),
                  "Could not parse filter list: Invalid JSON pointer");
    }
}

TEST(WildcardPointer, FiltersApplyInTheOrderGiven)
{
    Value document = parse(R"({"a":[{"secret":1,"v":1},{"v":2}],"secret":"s","b":[1,2]})");
    for (const auto &filter : WildcardPointer::list("/a/*/secret /secret /b/* /missing/*")) filter.remove(document);
    EXPECT_TRUE(document.equals(parse(R"({"a":[{"v":1},{"v":2}],"b":[]})"))) << document.json();
}

// Removing the last match first keeps the earlier pointers valid. Removing "/a/0" from [1,2] first
// would shift 2 down to index 0, so "/a/1" would then name nothing.
TEST(WildcardPointer, RemoveTakesWhatFindListsRemovedLastFirst)
{
    const char *documents[] = {
        R"({"a":[{"b":[1,{"c":2}],"c":3},{"b":[]},[4,5],{"b":{"c":6}}],"b":[7,[8,9]],"c":{"b":1}})",
        R"([[1,[2,3]],{"a":[{"b":1},{"b":2}]},[[4],[]],null])",
    };
    const char *filters[] = {"/a",     "/a/*", "/a/*/b", "/a/*/b/*", "/a/*/b/*/c", "/a/*/*", "/a/0/b/1/c", "/b/*/*",
                             "/b/1/0", "/*",   "/*/*",   "/*/1",     "/*/a/*/b",   "/*/*/*", "/c/b",       "/3"};
    for (const char *text : documents) {
        for (const char *filterText : filters) {
            SCOPED_TRACE(std::string(filterText) + " on " + text);
            WildcardPointer filter{std::string(filterText)};
            Value walked = parse(text);
            Value pointed = parse(text);
            std::vector<Pointer> found;
            // find's return value is not needed here: when nothing matches, found stays empty and
            // the expected count stays 0.
            filter.find(pointed, found, false);
            size_t expected = 0;
            // Each remove returns the number of values it deleted, and these are summed to give
            // the count the walking remove must match.
            for (auto match = found.rbegin(); match != found.rend(); ++match) expected += pointed.remove(*match);
            EXPECT_EQ(filter.remove(walked), expected);
            EXPECT_EQ(walked.json(), pointed.json());
        }
    }
}
