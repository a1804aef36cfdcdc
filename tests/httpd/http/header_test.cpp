/*
 * Tests the request-head parser Header and the Features summary built from it. Each test feeds raw
 * head text and checks either the exact exception message or the parsed accessors. Heads that must
 * parse go through Parsed, which keeps the text alive for as long as the Header reads from it.
 * Heads that must fail go through parseError. Most tests loop over a Case table under
 * SCOPED_TRACE, so a failed check names the head that caused it, and Features is only ever built
 * from a Header that has already parsed.
 */
#include "httpd/http/header.h"

#include <ctime>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "httpd/http/features.h"
#include "support/fixtures/thrown.h"

using namespace Zorvane::Httpd;

namespace {

// a head parsed from its own copy of the text, which it changes in place
struct Parsed
{
    // Declared before header so it is constructed first. header's initializer reads text.data(),
    // which would point into an unbuilt string if the two members were swapped.
    std::string text;
    Header header;
    // head is moved into text, so the buffer Header reads belongs to this object, never to the
    // caller.
    explicit Parsed(std::string head) : text(std::move(head)), header(text.data(), text.size()) {}
};

// Returns the message Header's constructor throws for head. head is taken by value, so the parse
// only touches this private copy.
std::string parseError(std::string head)
{
    // The Header is built only to run its validation; the object is discarded as soon as it
    // exists.
    return Support::thrownText([&] { Header header(head.data(), head.size()); });
}

}

// Every row must throw, and the exact text shows which check rejected it. GE and lowercase get are
// unknown methods. GETX passes method recognition but fails as a missing resource, so a known
// method followed by a non-space is reported at the resource step.
TEST(RequestHead, MalformedHeadsFailWithTheirText)
{
    struct Case
    {
        const char *head;
        const char *error;
    };
    // 9223372036854775808 is one past the largest int64_t, so the parser must reject it rather
    // than wrap. Its neighbour 9223372036854775807 parses in BodyFraming. A minor version of 256
    // fails here, while 10 parses in the request-line test.
    const Case cases[] = {
        {"GE", "HTTP method not recognized"},
        {"get / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"FETCH / HTTP/1.1\r\n\r\n", "HTTP method not recognized"},
        {"GETX / HTTP/1.1\r\n\r\n", "resource missing in header"},
        {"GET", "resource missing in header"},
        {"GET\r\n\r\n", "resource missing in header"},
        {"GET  \r\n\r\n", "resource missing in header"},
        {"GET / HTTP/1.1", "invalid header"},
        {"GET / HTTP/1.1\nHost: a", "end-of-line at http header missing"},
        {"GET / HTTP/1.1\nX: 1\rContent-Length: 5\n\n", "invalid header"},
        {"GET /a\rb HTTP/1.1\r\n\r\n", "invalid header"},
        {"GET / HTTP/1.256\r\n\r\n", "invalid header"},
        // the version is HTTP/, major, dot, minor and nothing but spaces, as nginx reads it
        {"GET / HTTP/1.1x\r\n\r\n", "invalid header"},
        {"GET / HTTP/1.1 extra\r\n\r\n", "invalid header"},
        {"GET / HTTP/1.1\x99\r\n\r\n", "invalid header"},
        {"GET / HTTP/1.1\t\r\n\r\n", "invalid header"},
        {"GET / HTTP/01.1\r\n\r\n", "invalid header"},
        {"GET / HTTP/0.9\r\n\r\n", "invalid header"},
        {"GET / XTTP/1.1\r\n\r\n", "invalid header"},
        {"GET / HTTP/1\r\n\r\n", "invalid header"},
        {"GET / HTTP/1.\r\n\r\n", "invalid header"},
        {"GET / HTTP/100.0\r\n\r\n", "invalid header"},
        {"GET / HTTP/1.1\r\nHost: a\r\nBroken\r\n\r\n", "colon is missing"},
        {"GET / HTTP/1.1\r\nHost: a", "end-of-line at http header missing"},
        // a lone CR cannot start a second line inside a value
        {"GET / HTTP/1.1\r\nX-A: 1\rContent-Length: 5\r\n\r\n", "invalid header"},
        {": a\r\n", "HTTP method not recognized"},
        {"GET / HTTP/1.1\r\n: a\r\n\r\n", "invalid header name"},
        {"GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", "invalid header name"},
        {"GET / HTTP/1.1\r\n Host: a\r\n\r\n", "invalid header name"},
        {"GET / HTTP/1.1\r\nHo(st: a\r\n\r\n", "invalid header name"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "invalid transfer-encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", "invalid transfer-encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n",
         "invalid transfer-encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", "invalid transfer-encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", "invalid transfer-encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n", "invalid transfer-encoding"},
        // a coding under chunked would reach the handler undone
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "invalid transfer-encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         "invalid transfer-encoding"},
        // HTTP/1.0 knows no transfer coding
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", "invalid transfer-encoding"},
        // the client may have meant either framing
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         "content-length with transfer-encoding"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n",
         "content-length with transfer-encoding"},
    };
    for (const auto &c : cases) {
        // Attaches the head to any failure of the check below, so a failing row can be found in
        // the table.
        SCOPED_TRACE(c.head);
        EXPECT_EQ(parseError(c.head), c.error);
    }
    // a NUL inside a header line cannot cut a name short
    EXPECT_EQ(parseError(std::string("GET / HTTP/1.1\r\nContent-Length\0x: 5\r\n\r\n", 39)), "invalid header");
    // The size arguments keep the embedded NUL characters. Built from the pointer alone, the
    // string would stop at the NUL and test a different head. This line puts the NUL inside the
    // target; the line above puts it inside a header name.
    EXPECT_EQ(parseError(std::string("GET /\0 HTTP/1.1\r\n\r\n", 19)), "invalid header");
}

// Every head here must parse. A head with no version reads as 1.0, runs of spaces between the
// parts are skipped, and bare LF and CRLF line ends may be mixed.
TEST(RequestHead, RequestLineGivesMethodTargetAndVersion)
{
    struct Case
    {
        const char *head;
        int method;
        const char *target;
        int major;
        int minor;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", Method::get, "/", 1, 1},
        {"HEAD /x HTTP/1.0\r\n\r\n", Method::head, "/x", 1, 0},
        {"POST /a?b=c HTTP/1.1\r\n\r\n", Method::post, "/a?b=c", 1, 1},
        {"PUT /p HTTP/2.0\r\n\r\n", Method::put, "/p", 2, 0},
        {"DELETE /d HTTP/1.1\r\n\r\n", Method::remove, "/d", 1, 1},
        {"CONNECT h:443 HTTP/1.1\r\n\r\n", Method::connect, "h:443", 1, 1},
        {"OPTIONS * HTTP/1.1\r\n\r\n", Method::options, "*", 1, 1},
        {"TRACE /t HTTP/1.1\r\n\r\n", Method::trace, "/t", 1, 1},
        {"PATCH /q HTTP/1.2\r\n\r\n", Method::patch, "/q", 1, 2},
        // several spaces between the parts; no version at all reads as 1.0
        {"GET    /s   HTTP/1.1\r\n\r\n", Method::get, "/s", 1, 1},
        {"GET /nov\r\n\r\n", Method::get, "/nov", 1, 0},
        {"GET /sp HTTP/1.1  \r\n\r\n", Method::get, "/sp", 1, 1},
        {"GET /ten HTTP/1.10\r\n\r\n", Method::get, "/ten", 1, 10},
        // CRLF and bare LF line ends mixed, as nginx reads them
        {"GET /mixed HTTP/1.1\nHost: a\r\n\r\n", Method::get, "/mixed", 1, 1},
        {"GET /mixed HTTP/1.1\r\nHost: a\nX: b\r\n\n", Method::get, "/mixed", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        // A Parsed, rather than a Header over c.head, keeps the buffer behind resource().data()
        // alive for the checks below.
        Parsed parsed(c.head);
        EXPECT_EQ(parsed.header.method().code(), c.method);
        EXPECT_EQ(parsed.header.resource().str(), c.target);
        // In the raw text the target is followed by a space or line end. Since data() compares
        // equal as a C string, the parser must have written a terminator into its buffer right
        // after the target.
        EXPECT_STREQ(parsed.header.resource().data(), c.target);
        EXPECT_EQ(parsed.header.version().major(), c.major);
        EXPECT_EQ(parsed.header.version().minor(), c.minor);
    }
}

// get matches names case-insensitively, returns "" for an empty value and nullptr for an absent
// name. next continues from a value pointer to the next line with the same name.
TEST(RequestHead, ValuesSkipOnlyBlanksAfterTheColon)
{
    Parsed parsed("GET / HTTP/1.1\r\nHost: example.org\r\nX-Tab:\t\tv \t\r\nX-Empty:\r\nX-A: 1\r\nx-a: 2\r\n\r\n");
    const auto &header = parsed.header;
    // The request line is not one of lines(), so the five header lines give 5.
    ASSERT_EQ(header.lines().size(), 5u);
    EXPECT_STREQ(header.get("HOST"), "example.org");
    // The two tabs after the colon are skipped and the trailing " \t" is dropped, leaving v.
    EXPECT_STREQ(header.get("x-tab"), "v");
    EXPECT_STREQ(header.get("x-empty"), "");
    EXPECT_EQ(header.get("missing"), nullptr);
    const char *first = header.get("X-A");
    EXPECT_STREQ(first, "1");
    // next takes the pointer get returned, not a name. The x-a line counts as the same name as X-A
    // despite its case, and after the last match next returns nullptr.
    EXPECT_STREQ(header.next(first), "2");
    EXPECT_EQ(header.next(header.next(first)), nullptr);
}

TEST(RequestHead, EmptyValueDoesNotSwallowTheNextLine)
{
    // read across the line end, the empty value would become
    // "Content-Length: 5" and the length would go unseen
    Parsed parsed("POST / HTTP/1.1\r\nX-Empty:\r\nContent-Length: 5\r\n\r\n");
    EXPECT_STREQ(parsed.header.get("x-empty"), "");
    EXPECT_TRUE(parsed.header.hasContentLength());
    EXPECT_EQ(parsed.header.contentLength(), 5);
    // The head parsed, but Content-Length 5 announces body bytes that are not yet read, so the
    // request is not complete.
    EXPECT_FALSE(parsed.header.complete());
}

TEST(RequestHead, BodyFraming)
{
    struct Case
    {
        const char *head;
        bool chunked;
        bool hasLength;
        int64_t length;
        bool complete;
    };
    // complete is true with no framing, with a length of 0, and for a GET even when it carries a
    // length (last row). 4294967297 needs more than 32 bits, so the length is held in 64. The
    // 21-digit zero-padded value still gives 5, so digit count alone does not decide overflow.
    // chunked matches in any case and ignores trailing blanks.
    const Case cases[] = {
        {"POST / HTTP/1.1\r\n\r\n", false, false, 0, true},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, true, 0, true},
        {"POST / HTTP/1.1\r\nContent-Length: 12 \r\n\r\n", false, true, 12, false},
        {"POST / HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\n", false, true, 4294967297, false},
        // leading zeros count for nothing, as nginx reads them
        {"POST / HTTP/1.1\r\nContent-Length: 000000000000000000005\r\n\r\n", false, true, 5, false},
        {"POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\n", false, true, 9223372036854775807, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, false, 0, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n", true, false, 0, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked \r\n\r\n", true, false, 0, false},
        {"POST / HTTP/1.1\nTransfer-Encoding: chunked\n\n", true, false, 0, false},
        {"POST / HTTP/1.1\nContent-Length: 7\n\n", false, true, 7, false},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false, true, 5, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        Parsed parsed(c.head);
        EXPECT_EQ(parsed.header.chunked(), c.chunked);
        EXPECT_EQ(parsed.header.hasContentLength(), c.hasLength);
        // contentLength is 0 when the header is absent, so only hasContentLength tells absence
        // apart from an explicit 0.
        EXPECT_EQ(parsed.header.contentLength(), c.length);
        EXPECT_EQ(parsed.header.complete(), c.complete);
    }
}

TEST(RequestHead, KeepAlive)
{
    struct Case
    {
        const char *head;
        bool keepalive;
    };
    // Without a Connection header, keep-alive follows the version: 1.1 and 2.0 keep, 1.0 and
    // versionless do not. Tokens match case-insensitively as whole comma-separated items, so
    // closed is not close. close wins over keep-alive, whether in one value or across repeated
    // headers.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET /\r\n\r\n", false},
        {"GET / HTTP/2.0\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Keep-Alive, close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: CLOSE \r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: upgrade, keep-alive\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        Parsed parsed(c.head);
        EXPECT_EQ(parsed.header.keepalive(), c.keepalive);
        // Features must reach the same answer as the Header it was built from.
        EXPECT_EQ(Features(parsed.header).keepalive(), c.keepalive);
    }
}

TEST(RequestHead, IfModifiedSinceReadsEveryFormAsUtc)
{
    // 1994-11-06 08:49:37 UTC
    constexpr time_t instant = 784111777;
    struct Case
    {
        const char *value;
        time_t expected;
    };
    // The HTTP date forms and the dash-and-colon form with optional fractional seconds all give
    // the same instant. Trailing text, a dangling dot or an exponent give 0, the same value an
    // absent header gives below.
    const Case cases[] = {
        {"1994-11-06 08:49:37", instant},
        {"1994-11-06 08:49:37.75", instant},
        {"Sun, 06 Nov 1994 08:49:37 GMT", instant},
        {"Sunday, 06-Nov-94 08:49:37 GMT", instant},
        {"Sun Nov  6 08:49:37 1994", instant},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", 0},
        {"1994-11-06 08:49:37.", 0},
        {"1994-11-06 08:49:37.5e3", 0},
        {"yesterday", 0},
    };
    // a local time zone must not move the instant
    setenv("TZ", "America/New_York", 1);
    // tzset makes the new TZ take effect. A parser that read these values as local time would then
    // be off by the zone's offset and fail every row.
    tzset();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        Parsed parsed(std::string("GET / HTTP/1.1\r\nIf-Modified-Since: ") + c.value + "\r\n\r\n");
        EXPECT_EQ(parsed.header.ifModifiedSince(), c.expected);
    }
    unsetenv("TZ");
    // Clears TZ and reruns tzset, so the absent-header check and later tests run without this
    // zone.
    tzset();
    Parsed absent("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(absent.header.ifModifiedSince(), 0);
}

TEST(RequestHead, WebSocketAndExpect)
{
    const std::string upgrade = "Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case
    {
        std::string head;
        bool websocket;
        bool expect;
    };
    // websocket needs a GET, the upgrade headers and Sec-WebSocket-Version 13; a POST, version 8
    // or a missing version each fail. Expect matches 100-continue in any case. It holds for a POST
    // even without a length, for a GET only when a Content-Length is given, and never under
    // HTTP/1.0.
    const Case cases[] = {
        {"GET /ws HTTP/1.1\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n", true, false},
        {"POST /ws HTTP/1.1\r\n" + upgrade + "Sec-WebSocket-Version: 13\r\n\r\n", false, false},
        {"GET /ws HTTP/1.1\r\n" + upgrade + "Sec-WebSocket-Version: 8\r\n\r\n", false, false},
        {"GET /ws HTTP/1.1\r\n" + upgrade + "\r\n", false, false},
        {"POST / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n", false, true},
        {"GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", false, false},
        // the body of a GET is read too; HTTP/1.0 knows no interim answer
        {"GET / HTTP/1.1\r\nContent-Length: 1\r\nExpect: 100-continue\r\n\r\n", false, true},
        {"POST / HTTP/1.0\r\nContent-Length: 1\r\nExpect: 100-continue\r\n\r\n", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        Parsed parsed(c.head);
        EXPECT_EQ(parsed.header.websocket(), c.websocket);
        EXPECT_EQ(parsed.header.expect100continue(), c.expect);
    }
}

TEST(RequestHead, ResourcePathAndVariables)
{
    struct Case
    {
        const char *target;
        const char *path;
        const char *variables;
    };
    // path is the text before the first '?' and variables is everything after it, later '?'
    // included. A bare trailing '?' leaves variables empty.
    const Case cases[] = {
        {"/a/b?x=1", "/a/b", "x=1"},
        {"/a/b", "/a/b", ""},
        {"/?", "/", ""},
        {"/p?a=1?b=2", "/p", "a=1?b=2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        Parsed parsed(std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(parsed.header.resource().path(), c.path);
        EXPECT_EQ(parsed.header.resource().variables(), c.variables);
    }
}

// The copy must carry its own text. The original is destroyed and its source buffer overwritten
// with 'z', yet the copy still reads its target and values, and text() is a different buffer.
TEST(RequestHead, CopyOwnsItsText)
{
    std::string text = "POST /f?q HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nX-A: 2\r\n\r\n";
    auto original = std::make_unique<Header>(text.data(), text.size());
    const Header copy(*original);
    original.reset();
    text.assign(text.size(), 'z');
    EXPECT_EQ(copy.resource().str(), "/f?q");
    EXPECT_STREQ(copy.get("host"), "h");
    // next still works on the copy, so get on the copy returns pointers into the copy's own
    // buffer.
    EXPECT_STREQ(copy.next(copy.get("x-a")), "2");
    EXPECT_NE(copy.text(), text.data());
}

TEST(RequestHead, WritesItselfForLogs)
{
    Parsed parsed("POST /x HTTP/1.0\r\nHost:  h \r\nX-Empty:\r\n\r\n");
    std::ostringstream out;
    out << parsed.header;
    // The request line ends in a bare LF and each header line in CRLF. The blank after h is gone,
    // while the two blanks after the colon stay as written.
    EXPECT_EQ(out.str(), "POST /x HTTP/1.0\nHost:  h\r\nX-Empty:\r\n");
}

TEST(ResponseFeatures, IfNoneMatchComparesWeaklyAndTrimsEachElement)
{
    struct Case
    {
        const char *value;
        const char *tag;
        bool matches;
    };
    // Comparison is weak: a W/ prefix on either side is ignored, but only an uppercase W counts.
    // The quoted tag itself is case-sensitive. Spaces and tabs around each comma-separated element
    // are trimmed, while text right after the closing quote makes it a different tag.
    const Case cases[] = {
        {"\"t\"", "\"t\"", true},
        {"W/\"t\"", "\"t\"", true},
        {"\"t\"", "W/\"t\"", true},
        {"W/\"t\"", "W/\"t\"", true},
        {"  \"a\" ,\t\"t\"\t, \"b\"", "\"t\"", true},
        {"\"a\", W/\"t\" ", "\"t\"", true},
        {"\"T\"", "\"t\"", false},
        {"\"t\"x", "\"t\"", false},
        {"w/\"t\"", "\"t\"", false},
        {"\"a\", \"b\"", "\"t\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Parsed parsed(std::string("GET / HTTP/1.1\r\nIf-None-Match: ") + c.value + "\r\n\r\n");
        EXPECT_EQ(Features(parsed.header).etags().contains(c.tag), c.matches);
    }
}

TEST(ResponseFeatures, CondenseTheHead)
{
    // The two If-None-Match lines are merged into one set. The empty element after the trailing
    // comma is dropped, and tags are kept with their W/ prefix as written.
    Parsed parsed("GET / HTTP/1.1\r\nIf-None-Match: \"a\", W/\"b\" ,\r\nIf-Modified-Since: "
                  "Sun, 06 Nov 1994 08:49:37 GMT\r\nIf-None-Match: \"c\"\r\n\r\n");
    const Features features(parsed.header);
    EXPECT_EQ(features.method(), Method::get);
    EXPECT_EQ(features.major(), 1);
    EXPECT_EQ(features.minor(), 1);
    // Over HTTP/1.1 both flags are set; the 1.0 head below sets neither.
    EXPECT_EQ(features.flags(), Features::aboveVersion10 | Features::keepAlive);
    // This is the same value the If-Modified-Since test expects for this date form.
    EXPECT_EQ(features.ifModifiedSince(), 784111777);
    EXPECT_FALSE(features.etags().any());
    EXPECT_EQ(features.etags().tags(), (std::set<std::string>{"\"a\"", "W/\"b\"", "\"c\""}));

    Parsed any("GET / HTTP/1.0\r\nIf-None-Match: *\r\n\r\n");
    const Features old(any.header);
    EXPECT_EQ(old.flags(), 0);
    // A * value sets any() and adds nothing to the tag set.
    EXPECT_TRUE(old.etags().any());
    EXPECT_TRUE(old.etags().tags().empty());
}

TEST(ResponseFeatures, MethodNames)
{
    EXPECT_STREQ(Method::name(Method::get), "GET");
    EXPECT_STREQ(Method::name(Method::patch), "PATCH");
    // Codes outside the known methods, above or below, give the same placeholder text rather than
    // failing.
    EXPECT_STREQ(Method::name(9), "<not recognized>");
    EXPECT_STREQ(Method::name(-1), "<not recognized>");
}
