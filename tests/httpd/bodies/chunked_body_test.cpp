/*
 * Tests the chunked body reader as a connection would drive it, and its size-line parser on its
 * own. The decode helper hands the reader the input in pieces of a chosen size and keeps every
 * byte the reader did not take at the front of what it gives next. It collects the body, the count
 * of bytes taken, the last step and the error text. The tests check that well-formed bodies read
 * the same in any split, that each malformed input is refused with its own error text, and that
 * trailers are bounded.
 */
#include "httpd/bodies/chunked_body.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

using namespace Zorvane::Httpd;

namespace {

using Step = ChunkedBody::Step;

// What one decode ends with: the last step, the body read and the reader's error text, which is
// null unless the input was refused.
struct Outcome
{
    Step step = Step::more;
    std::string body;
    // input bytes taken by the reader (the body's end when complete)
    size_t taken = 0;
    const char *error = nullptr;
};

// reads the input as a connection does: bytes arrive in pieces of the given
// sizes and the bytes the reader did not take stay at the front
Outcome decode(const std::string &input, size_t piece)
{
    ChunkedBody body;
    Outcome outcome;
    std::string held;
    size_t offset = 0;
    while (true) {
        const size_t size = std::min(piece, input.size() - offset);
        held.append(input, offset, size);
        offset += size;
        // The reader is called again while bytes are held, or while it reports going even with
        // none held. Any other step waits for the next piece.
        while (!held.empty() || outcome.step == Step::going) {
            const auto read = body.read(held.data(), held.size());
            outcome.step = read.step;
            // A read that yields no chunk data may return a null pointer; an empty string stands
            // in for it so that append never gets null.
            outcome.body.append(read.data ? read.data : "", read.size);
            outcome.taken += read.consumed;
            held.erase(0, read.consumed);
            if (read.step != Step::going) break;
        }
        // Reading stops at the body's end, at a refusal, or once the whole input has been given.
        if (outcome.step == Step::complete || outcome.step == Step::invalid || offset == input.size()) break;
    }
    outcome.error = body.error();
    return outcome;
}

}

TEST(ChunkedBody, ReadsBodiesInAnySplit)
{
    struct Case
    {
        std::string input;
        std::string body;
        size_t length;
    };
    // The length is the bytes taken, not the input size. In the second case 10 + 11 + 5 = 26 bytes
    // are taken, and "GET" stays unread because it follows the body.
    const Case cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", "hello", 15},
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\nGET", "hello world", 26},
        {"A;name=value\r\n0123456789\r\n0;last\r\n\r\n", "0123456789", 36},
        {"a \t;ext\r\n0123456789\r\n0\r\n\r\n", "0123456789", 26},
        {"0000000000000003\r\nabc\r\n0\r\nChecksum: 1\r\nX-T: 2\r\n\r\n", "abc", 49},
        {"0\r\n\r\n", "", 5},
        // chunk data may hold CRLF and digits without ending anything
        {"4\r\n\r\n0\r\r\n0\r\n\r\n", "\r\n0\r", 14},
    };
    for (const auto &c : cases) {
        // Small pieces put splits inside size lines, chunk data and CRLFs, and the whole input
        // checks the reading in one call.
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), c.input.size()}) {
            SCOPED_TRACE(testing::PrintToString(c.input) + " in pieces of " + std::to_string(piece));
            const auto outcome = decode(c.input, piece);
            EXPECT_EQ(outcome.step, Step::complete);
            EXPECT_EQ(outcome.body, c.body);
            EXPECT_EQ(outcome.taken, c.length);
            EXPECT_EQ(outcome.error, nullptr);
        }
    }
}

TEST(ChunkedBody, MalformedBodiesAreRefused)
{
    struct Case
    {
        std::string input;
        const char *error;
    };
    const Case cases[] = {
        {"\r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {"x\r\n", "invalid chunk size"},
        {"0x5\r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {"-1\r\n", "invalid chunk size"},
        {"+5\r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {" 5\r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {"5 \r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {"5 6\r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {"10000000000000000\r\n", "invalid chunk size"},
        {"5\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {"5\rhello\r\n0\r\n\r\n", "invalid chunk size"},
        {"5;a\x01\r\nhello\r\n0\r\n\r\n", "invalid chunk size"},
        {std::string(ChunkedBody::lineLimit + 1, '0'), "invalid chunk size"},
        {"5\r\nhelloX\r\n0\r\n\r\n", "chunk data not followed by CRLF"},
        {"5\r\nhello\n0\r\n\r\n", "chunk data not followed by CRLF"},
        {"5\r\nhello\r\n0\r\nno colon\r\n\r\n", "invalid chunk trailer"},
        {"5\r\nhello\r\n0\r\nA: b\nc\r\n\r\n", "invalid chunk trailer"},
        {"0\r\n" + std::string(ChunkedBody::lineLimit + 1, 'a'), "invalid chunk trailer"},
    };
    for (const auto &c : cases) {
        // Refusals are checked one byte at a time and all at once, so an error must not depend on
        // where a piece ends.
        for (size_t piece : {size_t(1), c.input.size()}) {
            SCOPED_TRACE(testing::PrintToString(c.input.substr(0, 40)) + " in pieces of " + std::to_string(piece));
            const auto outcome = decode(c.input, piece);
            EXPECT_EQ(outcome.step, Step::invalid);
            ASSERT_NE(outcome.error, nullptr);
            EXPECT_STREQ(outcome.error, c.error);
        }
    }
}

TEST(ChunkedBody, TrailersAreBounded)
{
    std::string input = "0\r\n";
    while (input.size() <= ChunkedBody::trailerLimit) input += "X-Trailer: " + std::string(100, 't') + "\r\n";
    input += "\r\n";
    const auto outcome = decode(input, 4096);
    EXPECT_EQ(outcome.step, Step::invalid);
    EXPECT_STREQ(outcome.error, "invalid chunk trailer");
}

TEST(ChunkedBody, SizeLines)
{
    struct Case
    {
        const char *line;
        bool valid;
        uint64_t value;
    };
    // Sixteen f digits are the largest 64-bit size, so a seventeenth digit overflows and is
    // refused. Whitespace is accepted only before an extension, so "1 " fails while "1 ; ..."
    // reads.
    const Case cases[] = {
        {"0", true, 0},       {"1", true, 1},
        {"fF", true, 255},    {"ffffffffffffffff", true, 0xffffffffffffffffull},
        {"1;", true, 1},      {"1 ; a=\"b c\"", true, 1},
        {"", false, 0},       {";", false, 0},
        {"g", false, 0},      {"1ffffffffffffffff", false, 0},
        {"1 ", false, 0},     {"1\t2", false, 0},
        {"1;\x7f", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        // The value is seeded so that a refused line can be seen to leave it untouched.
        uint64_t value = 12345;
        EXPECT_EQ(ChunkedBody::size(c.line, std::strlen(c.line), value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 12345u);
    }
}
