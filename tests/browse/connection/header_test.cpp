/*
 * Checks Header, the parser of an HTTP response head: its status line, its field lines and their
 * lookup by name, and what the head decides about the body and the connection. Each test builds a
 * Header from literal text, mostly through head(), which asks for a copy, and reads its accessors.
 * Parsing happens in the constructor, so a malformed head yields no object: parseError catches the
 * exception and gives its text. Other tests cover in-place parsing, which writes terminators into
 * the caller's buffer, and copies of a Header, which must own their text.
 */
#include "browse/connection/header.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/thrown.h"

using Zorvane::Browse::Framing;
using Zorvane::Browse::Header;

namespace {

/** a header over a copy of its own */
Header head(const std::string &text) { return Header(text.data(), text.size(), false, true); }

// Gives the message of the exception that parsing the text raises, so that cases can compare error
// texts directly.
std::string parseError(const std::string &text)
{
    return Support::thrownText([&] { head(text); });
}

// Turns a Framing into text so that a failing EXPECT_STREQ prints names rather than numbers; "?"
// covers a value outside the listed ones.
const char *name(Framing framing)
{
    switch (framing) {
    case Framing::none: return "none";
    case Framing::chunked: return "chunked";
    case Framing::length: return "length";
    case Framing::close: return "close";
    case Framing::invalid: return "invalid";
    }
    return "?";
}

}

// get matches names in any case and gives nullptr for a missing field, while lines() holds only
// the field lines and not the status line.
TEST(Header, StatusLineAndFields)
{
    Header h = head("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: keep-alive\r\n\r\nbody");
    EXPECT_EQ(h.code(), 200u);
    EXPECT_EQ(h.majorVersion(), 1u);
    EXPECT_EQ(h.minorVersion(), 1u);
    EXPECT_EQ(h.contentLength(), 12u);
    EXPECT_TRUE(h.keepAlive());
    EXPECT_FALSE(h.chunked());
    EXPECT_FALSE(h.secure());
    EXPECT_STREQ(h.get("content-length"), "12");
    EXPECT_STREQ(h.get("CONTENT-LENGTH"), "12");
    EXPECT_STREQ(h.get("Connection"), "keep-alive");
    EXPECT_EQ(h.get("content-type"), nullptr);
    // status line and both field lines, without the empty line
    EXPECT_EQ(h.size(), strlen("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: keep-alive\r\n"));
    ASSERT_EQ(h.lines().size(), 2u);
    EXPECT_EQ(std::string(h.lines()[0].name(), h.lines()[0].nameLength()), "Content-Length");
    EXPECT_EQ(h.lines()[1].valueLength(), strlen("keep-alive"));
}

// A version below 1.1 closes unless a keep-alive token appears, and 1.1 or above stays open unless
// a close token appears; close wins over keep-alive. Tokens are compared whole and in any case,
// blanks around commas are ignored and every Connection field counts, so "closed" or an empty
// value changes nothing.
TEST(Header, KeepAliveFollowsConnectionAndVersion)
{
    struct Case
    {
        const char *head;
        bool keepAlive;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", true},
        {"HTTP/1.1 204 No Content\r\nConnection: close, TE\r\n\r\n", false},
        {"HTTP/1.1 204 No Content\r\nConnection: TE, close\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nConnection: close ,TE\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\nConnection: closed\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection:\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: TE\r\nConnection: close\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n", true},
        {"HTTP/2.0 200 OK\r\n\r\n", true},
        {"HTTP/0.9 200 OK\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nConnection: upgrade\r\n\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(head(c.head).keepAlive(), c.keepAlive);
    }
}

// The status line must be "HTTP/" in upper case, then major and minor numbers joined by a dot,
// whitespace, a code and whitespace. A field line needs a colon before its line end, and the head
// must close with an empty line; a carriage return that is not followed by a line feed does not
// make one.
TEST(Header, StatusLineErrors)
{
    struct Case
    {
        const char *head, *error;
    };
    const Case cases[] = {
        {"HTTP/1.1 200\r\n\r\n", "whitespace missing"},
        {"HTTPS/1.1 200 OK\r\n\r\n", "Unrecognized HTTP header"},
        {"HTTP/x.1 200 OK\r\n\r\n", "number missing"},
        {"HTTP/1 200 OK\r\n\r\n", "Unrecognized HTTP header"},
        {"HTTP/1.x 200 OK\r\n\r\n", "number missing"},
        {"HTTP/1.1200 OK\r\n\r\n", "number missing"},
        {"HTTP/1.1 OK\r\n\r\n", "number missing"},
        {"HTTP/1.1 200 OK", "newline missing"},
        {"HTTP/1.1 200 OK\r\n", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\n\rX", "empty line after header is missing"},
        {"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", "colon is missing"},
        {"HTTP/1.1 200 OK\r\nA: b", "end-of-line at http header missing"},
        {"HTTP/1.1 200 OK\nA: b\n", "empty line after header is missing"},
        // a line without a colon never borrows the colon of the next one
        {"HTTP/1.1 200 OK\r\nNoColon\r\nA: b\r\n\r\n", "colon is missing"},
        {"HTTP/1.1 200 OK\r\nX\nContent-Length: 5\r\n\r\n", "colon is missing"},
        {"", "Unrecognized HTTP header"},
        {"HTT", "Unrecognized HTTP header"},
        {"http/1.1 200 OK\r\n\r\n", "Unrecognized HTTP header"},
        {"HTTP/1.1 ", "whitespace missing"},
        {"HTTP/1.1 200", "whitespace missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(parseError(c.head), c.error);
    }
}

TEST(Header, AcceptedOddities)
{
    // a space before the line end, a status line ending in a line feed alone, empty values
    Header spaced = head("HTTP/1.1 200 \r\n\r\n");
    EXPECT_EQ(spaced.code(), 200u);
    // A status line may end in a bare line feed while the empty line after it is a full CR LF.
    Header lf = head("HTTP/1.0 404 Not Found\n\r\n");
    EXPECT_EQ(lf.code(), 404u);
    Header empty = head("HTTP/1.1 200 OK\r\nX-Empty:\r\nContent-Length: 3\r\n\r\n");
    EXPECT_STREQ(empty.get("x-empty"), "");
    EXPECT_EQ(empty.contentLength(), 3u);
    // Space and tab both separate the parts of the status line; a value loses its leading blanks
    // but keeps its trailing ones.
    Header tabs = head("HTTP/1.1\t200\tOK\r\nA:\t \tb c \r\n\r\n");
    EXPECT_STREQ(tabs.get("a"), "b c ");
    // a huge number does not wrap round into a plausible one
    Header huge = head("HTTP/1.1 4294967496 OK\r\n\r\n");
    // 4294967496 is 200 above 2^32, so wrapping to 32 bits would give a plausible 200; the code is
    // held at the largest 32-bit unsigned value instead.
    EXPECT_EQ(huge.code(), 4294967295u);
}

// size() counts the head up to the end of its last field line, and length() adds the empty line.
// In the first case the lines take 16 + 5 + 7 + 7 = 35 bytes, and the lone "\n" makes 36. A bare
// line feed ends a field line as well as the head itself.
TEST(Header, BareLineFeedsEndLinesAndTheHead)
{
    struct Case
    {
        std::string text;
        size_t size, length;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\nA: b\nEmpty:\nC: d \r\n\nbody", 35, 36},
        {"HTTP/1.1 200 OK\r\nA: b\r\nEmpty:\nC: d \n\r\nbody", 36, 38},
        {"HTTP/1.1 200 OK\r\nA: b\r\nEmpty:\r\nC: d \r\n\r\nbody", 38, 40},
    };
    for (const Case &c : cases) {
        for (bool copy : {false, true}) {
            SCOPED_TRACE(c.text + (copy ? " (copied)" : ""));
            std::string text = c.text;
            // With copy false the text is parsed inside text itself, so the copy below must take
            // its own text before text is overwritten.
            Header parsed(text.data(), text.size(), false, copy);
            // a copy of the header keeps the whole head and nothing of the body
            Header h(parsed);
            text.assign(text.size(), 'Z');
            EXPECT_EQ(h.size(), c.size);
            EXPECT_EQ(h.length(), c.length);
            EXPECT_STREQ(h.get("a"), "b");
            EXPECT_STREQ(h.get("empty"), "");
            EXPECT_STREQ(h.get("c"), "d ");
            EXPECT_EQ(std::string(h.text(), h.length()).find("body"), std::string::npos);
        }
    }
}

// A null pointer with size zero fails like an empty text, whether copying or in-place parsing is
// asked for.
TEST(Header, NoTextAtAll)
{
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(Support::thrownText([&] { Header(nullptr, 0, false, copy); }), "Unrecognized HTTP header");
    }
}

// next takes a value pointer from get or next and finds the next field with the same name, in any
// case. It gives nullptr after the last one, for a field that is not repeated and for a pointer
// that is not from this head.
TEST(Header, RepeatedFieldsAreWalkedWithNext)
{
    Header h = head("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nOther: x\r\nset-cookie: b=2\r\n\r\n");
    const char *first = h.get("set-cookie");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "a=1");
    const char *second = h.next(first);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "b=2");
    EXPECT_EQ(h.next(second), nullptr);
    EXPECT_EQ(h.next(h.get("other")), nullptr);
    EXPECT_EQ(h.next("not a value of this head"), nullptr);
}

// The name is Content-Length, a zero byte and X. Lookup compares the stored length, so it does not
// stop at the zero byte and match. Without a usable length, this HTTP/1.1 body runs to the close.
TEST(Header, NamesAreComparedWholeEvenWithZeroBytes)
{
    const char raw[] = "HTTP/1.1 200 OK\r\nContent-Length\0X: 5\r\n\r\n";
    std::string text(raw, sizeof raw - 1);
    Header h = head(text);
    EXPECT_EQ(h.get("content-length"), nullptr);
    EXPECT_EQ(h.framing(false), Framing::close);
}

// No body follows a HEAD request or a 1xx, 204 or 304 status. Transfer-Encoding frames by chunks
// only when chunked is its last coding, and otherwise the body runs to the close. A Content-Length
// must be one plain decimal number within 64 bits, and repeated values must agree.
TEST(Header, FramingOfTheBody)
{
    struct Case
    {
        const char *head;
        bool headRequest;
        Framing framing;
        size_t length;
        bool reusable;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", false, Framing::length, 12, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, Framing::length, 0, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12 \r\n\r\n", false, Framing::length, 12, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, Framing::none, 12, true},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 12\r\n\r\n", false, Framing::none, 12, true},
        {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false, Framing::none, 0, true},
        {"HTTP/1.1 100 Continue\r\n\r\n", false, Framing::none, 0, true},
        {"HTTP/1.1 199 Whatever\r\n\r\n", false, Framing::none, 0, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, Framing::chunked, 0, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n", false, Framing::chunked, 0, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, Framing::chunked, 0, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", false, Framing::chunked, 0,
         true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", false, Framing::close, 0, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;x=1\r\n\r\n", false, Framing::close, 0, false},
        // a transfer coding overrides a length
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", false, Framing::chunked, 5,
         true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n", false, Framing::close, 5, false},
        // a keep-alive response without a length runs until the close
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", false, Framing::close, 0, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", false, Framing::length, 3, false},
        // the same length repeated is that length
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", false, Framing::length, 5, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", false, Framing::length, 5, true},
        // lengths that are not one plain number cannot frame a body
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5a\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5 , x\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", false, Framing::invalid, 0, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, Framing::invalid, 0, false},
        // where no body follows, or a transfer coding frames it, the length does not count
        {"HTTP/1.1 204 No Content\r\nContent-Length: 5, 6\r\n\r\n", false, Framing::none, 0, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n", true, Framing::none, 0, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\nTransfer-Encoding: chunked\r\n\r\n", false, Framing::chunked, 0,
         true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", false, Framing::length,
         18446744073709551615u, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", false, Framing::length, 4294967296u, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.head) + (c.headRequest ? " (HEAD)" : ""));
        Header h = head(c.head);
        EXPECT_STREQ(name(h.framing(c.headRequest)), name(c.framing));
        // contentLength reports the parsed number even where framing ignores it, as with 12 on the
        // HEAD row, but gives 0 where the value was invalid. reusable is false when the body ends
        // with the close, when the length is invalid, or when HTTP/1.0 keeps no connection.
        EXPECT_EQ(h.contentLength(), c.length);
        EXPECT_EQ(h.reusable(c.headRequest), c.reusable);
    }
}

// lengthError gives nullptr for no length or for agreeing ones, "conflicting" for two different
// numbers and "invalid" for anything that is not a number. As the last row shows, an invalid value
// outweighs a conflict found before it.
TEST(Header, LengthThatCannotFrameABodySaysWhy)
{
    struct Case
    {
        const char *fields;
        const char *error;
    };
    const Case cases[] = {
        {"", ""},
        {"Content-Length: 5\r\n", ""},
        {"Content-Length: 5, 5\r\nContent-Length: 5\r\n", ""},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", "conflicting Content-Length values"},
        {"Content-Length: 5,6\r\n", "conflicting Content-Length values"},
        {"Content-Length: five\r\n", "invalid Content-Length"},
        {"Content-Length: 5\r\nContent-Length: 6\r\nContent-Length: -1\r\n", "invalid Content-Length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        Header h = head(std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n");
        EXPECT_STREQ(h.lengthError() != nullptr ? h.lengthError() : "", c.error);
    }
}

// The status line takes 17 bytes, so "A" sits at 17, its colon at 18, "b" at 20 and its carriage
// return at 21. get returns a pointer straight into the caller's buffer, and the third argument
// sets secure().
TEST(Header, ParsesInPlaceWithoutCopy)
{
    char text[] = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nrest";
    Header h(text, sizeof text - 1, true, false);
    EXPECT_EQ(h.text(), text);
    EXPECT_TRUE(h.secure());
    // the ":" and the carriage return are terminators now; the body is untouched
    EXPECT_EQ(text[18], '\0');
    EXPECT_EQ(text[21], '\0');
    EXPECT_STREQ(text + 25, "rest");
    EXPECT_EQ(h.get("a"), text + 20);
}

// With copy set, the caller's buffer stays unchanged and text() points elsewhere.
TEST(Header, CopyLeavesTheTextAlone)
{
    const std::string text = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nrest";
    std::string original = text;
    Header h(original.data(), original.size(), false, true);
    EXPECT_EQ(original, text);
    EXPECT_NE(h.text(), original.data());
    EXPECT_STREQ(h.get("a"), "b");
}

// A Header parsed in place is copied out of the lambda, then its source is overwritten. The code,
// the secure flag and the pointers from get and next must all lead into the copy's own text, and
// copy assignment and move keep that text too.
TEST(Header, CopiesOwnTheirText)
{
    std::string text = "HTTP/1.1 301 Moved\r\nLocation: /x\r\nA: 1\r\nA: 2\r\n\r\nbody";
    Header copy = [&] {
        Header inPlace(text.data(), text.size(), true, false);
        return Header(inPlace);
    }();
    text.assign(text.size(), 'Z');
    EXPECT_EQ(copy.code(), 301u);
    EXPECT_TRUE(copy.secure());
    EXPECT_STREQ(copy.get("location"), "/x");
    EXPECT_STREQ(copy.next(copy.get("a")), "2");
    Header assigned = head("HTTP/1.1 200 OK\r\n\r\n");
    assigned = copy;
    Header moved = std::move(copy);
    EXPECT_STREQ(assigned.get("location"), "/x");
    EXPECT_STREQ(moved.get("location"), "/x");
    EXPECT_EQ(moved.size(), assigned.size());
}

// maximumSize bounds the whole head, final empty line included. A head exactly at the limit has
// size() two less, since size() leaves out that empty line, and any body bytes after the head do
// not count.
TEST(Header, HeadsAreCappedAt64KiB)
{
    std::string start = "HTTP/1.1 200 OK\r\nX: ";
    std::string end = "\r\n\r\n";
    // exactly the limit, final empty line included
    std::string fits = start + std::string(Header::maximumSize - start.size() - end.size(), 'a') + end;
    EXPECT_EQ(head(fits).size(), Header::maximumSize - 2);
    std::string fitsWithBody = fits + std::string(100000, 'b');
    EXPECT_EQ(Header(fitsWithBody.data(), fitsWithBody.size(), false, false).size(), Header::maximumSize - 2);
    std::string over = start + std::string(Header::maximumSize, 'a') + end;
    EXPECT_EQ(parseError(over), "response head too large");
    std::string oneOver = start + std::string(Header::maximumSize - start.size() - end.size() + 1, 'a') + end;
    EXPECT_EQ(parseError(oneOver), "response head too large");
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    while (manyLines.size() <= Header::maximumSize) manyLines += "Field: value\r\n";
    EXPECT_EQ(parseError(manyLines + "\r\n"), "response head too large");
    // a malformed head says what is wrong with it, however much follows
    EXPECT_EQ(parseError("HTTPS/1.1 200 OK\r\n\r\n" + std::string(100000, 'b')), "Unrecognized HTTP header");
}
