/*
 * Checks RequestSyntax, which tests pieces of a request head against the HTTP grammar, and
 * FixedHeaders, which collects fixed header lines and refuses bad ones. Rows give a text with its
 * expected verdicts, or a whole line with the reason that line() names, nullptr meaning accepted.
 */
#include "browse/connection/request_syntax.h"

#include <string>

#include <gtest/gtest.h>

#include "browse/connection/fixed_headers.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Browse;

// token allows only the characters of a header name and is false when empty. target refuses space,
// tab and control bytes but takes colons and bytes above 127, and an empty target passes. value
// refuses only CR, LF and NUL among these, so tab, DEL and \x01 pass.
TEST(RequestSyntax, PiecesOfARequestHeadAreCheckedAgainstTheGrammar)
{
    struct Case
    {
        std::string text;
        bool token, target, value;
    };
    const Case cases[] = {
        {"GET", true, true, true},     {"X-Custom_1.~!#$%&'*+^`|", true, true, true},
        {"", false, true, true},       {"a b", false, false, true},
        {"a:b", false, true, true},    {"/p?q=1&r=%20", false, true, true},
        {"a\tb", false, false, true},  {"a\rb", false, false, false},
        {"a\nb", false, false, false}, {std::string("a\0b", 3), false, false, false},
        {"a\x7f", false, false, true}, {"caf\xc3\xa9", false, true, true},
        {"\x01", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RequestSyntax::token(c.text.data(), c.text.size()), c.token);
        EXPECT_EQ(RequestSyntax::target(c.text.data(), c.text.size()), c.target);
        EXPECT_EQ(RequestSyntax::value(c.text.data(), c.text.size()), c.value);
    }
}

// appendTarget copies ASCII unchanged and writes each byte above 127 as "%" and two upper-case hex
// digits, so the two bytes of é become %C3%A9.
TEST(RequestSyntax, TargetsGoIntoTheRequestLineAsAscii)
{
    struct Case
    {
        std::string target, written;
    };
    const Case cases[] = {
        {"/a/b?x=1&y=%20", "/a/b?x=1&y=%20"},
        // UTF-8 "café" and "ü" in path and query
        {"/caf\xc3\xa9?n=\xc3\xbc", "/caf%C3%A9?n=%C3%BC"},
        {"/\x80\xff", "/%80%FF"},
        {"/~!$&'()*+,;=:@", "/~!$&'()*+,;=:@"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(RequestSyntax::target(c.target.data(), c.target.size()));
        std::string line = "GET ";
        RequestSyntax::appendTarget(line, c.target.data(), c.target.size());
        EXPECT_EQ(line, "GET " + c.written);
    }
}

// line splits at the first colon, so later colons belong to the value. The name must be a
// non-empty token, and the value must not hold CR, LF or NUL.
TEST(RequestSyntax, WholeLinesNameTheirFault)
{
    struct Case
    {
        std::string line;
        const char *reason;
    };
    const Case cases[] = {
        {"Name: value", nullptr},
        {"Name:", nullptr},
        {"Name:value: with colon", nullptr},
        {"No colon", "header line without colon"},
        {": value", "invalid header name"},
        {"Bad Name: value", "invalid header name"},
        {"Name: a\r\nInjected: b", "invalid header value"},
        {std::string("Name: a\0b", 9), "invalid header value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const char *reason = RequestSyntax::line(c.line.data(), c.line.size());
        if (c.reason == nullptr) EXPECT_EQ(reason, nullptr);
        else EXPECT_STREQ(reason, c.reason);
    }
}

// add appends CR LF to each line. host() turns true only for a field named Host in any case, not
// for a name that merely begins with it.
TEST(FixedHeaders, LinesAreStoredWithLineEndsAndHostIsNoticed)
{
    FixedHeaders headers;
    headers.add("User-agent: Zorvane Vestrel");
    EXPECT_FALSE(headers.host());
    headers.add("Hostname: not a host line");
    EXPECT_FALSE(headers.host());
    headers.add("HOST: example.org");
    EXPECT_TRUE(headers.host());
    EXPECT_EQ(headers.text(), "User-agent: Zorvane Vestrel\r\nHostname: not a host line\r\nHOST: example.org\r\n");
}

// A refused line throws and leaves the collected text as it was.
TEST(FixedHeaders, BadLinesAreRefusedAtOnce)
{
    for (const char *line : {"X: a\r\nY: b", "No colon", "Bad Name: v"}) {
        SCOPED_TRACE(line);
        FixedHeaders headers;
        EXPECT_EQ(Support::thrownText([&] { headers.add(line); }), "invalid header line");
        EXPECT_EQ(headers.text(), "");
    }
}
