/*
 * Checks the incremental head scanner, which takes request bytes in pieces, either as direct calls
 * or from a growing network buffer, and reports more, complete or tooLarge. Once a result other
 * than more is reached, it takes no further bytes until reset, so the count of bytes taken equals
 * the head's length. The tests check several things: the end is the first empty line however the
 * input is split, the size bound is exact at maximum, reset reads the next head, and a head
 * assembled from single bytes parses like the original.
 */
#include "httpd/server/head_scanner.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "httpd/http/header.h"
#include "network/buffer.h"

using namespace Zorvane::Httpd;

namespace {

using Result = HeadScanner::Result;

// feeds the input in pieces of the given sizes (cycled), like reads from a
// socket, and returns the scanner with the number of bytes it took
std::pair<Result, size_t> feed(HeadScanner &scanner, const std::string &input, const std::vector<size_t> &pieces)
{
    size_t offset = 0;
    size_t taken = 0;
    for (size_t i = 0; offset < input.size(); ++i) {
        // Piece sizes cycle and the last is clamped to what remains: with {17, 1, 30}, the pieces
        // are 17, 1, 30, 17 and so on.
        const size_t size = std::min(pieces[i % pieces.size()], input.size() - offset);
        // scan returns how many bytes of this piece it took, so a piece that holds the head's end
        // adds only the bytes up to that end.
        taken += scanner.scan(input.data() + offset, size);
        offset += size;
        // Stops once the head is decided, since the rest of the input is body or the next request.
        if (scanner.result() != Result::more) break;
    }
    return {scanner.result(), taken};
}

}

TEST(HeadScanner, FindsTheEndInAnySplit)
{
    const std::string head = "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n";
    // The body "a=1" and the start of a next request follow the head, so taking even one byte past
    // the empty line would fail the count.
    const std::string input = head + "a=1GET";
    std::mt19937 random(7);
    std::vector<std::vector<size_t>> splits = {{1}, {2}, {3}, {head.size()}, {input.size()}, {17, 1, 30}};
    // A fixed seed keeps the random splits repeatable, and each size is at least 1 so that feed
    // always advances.
    for (int i = 0; i < 50; ++i) splits.push_back({1 + random() % 20, 1 + random() % 5, 1 + random() % 40});
    for (const auto &split : splits) {
        SCOPED_TRACE(testing::PrintToString(split));
        HeadScanner scanner;
        const auto [result, taken] = feed(scanner, input, split);
        EXPECT_EQ(result, Result::complete);
        EXPECT_EQ(taken, head.size());
        EXPECT_EQ(scanner.size(), head.size());
    }
}

// A head ends at its first empty line, whatever its lines end in: a LF
// followed by LF or by CR LF, as nginx reads a head.
TEST(HeadScanner, TheFirstEmptyLineEndsTheHead)
{
    struct Case
    {
        const char *input;
        Result result;
        size_t size;
    };
    // Sizes count up to and including the ending empty line. For example, "\r\n\n\r\n" ends at 14
    // + 2 + 1 = 17, while in "\r\r\n\r\n" a lone CR ends no line, giving 14 + 3 + 2 = 19.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", Result::complete, 18},
        {"GET / HTTP/1.1\n\n", Result::complete, 16},
        {"GET / HTTP/1.1\r\n\n\r\n", Result::complete, 17},
        {"GET / HTTP/1.1\r\r\n\r\n", Result::complete, 19},
        {"GET / HTTP/1.1\r\n\r\r\n\r\n", Result::complete, 21},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", Result::complete, 4},
        {"GET / HTTP/1.1\nA: b\n\nGET", Result::complete, 21},
        {"GET / HTTP/1.1\nA: b\r\n\r\n", Result::complete, 23},
        {"GET / HTTP/1.1\nA: b\r\rc\n\n", Result::complete, 24},
        {"GET / HTTP/1.1\r\nA: b\n\n", Result::complete, 22},
        {"GET / HTTP/1.1\r\nA: b\nC: d\r\n\n", Result::complete, 28},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = c.input;
        // Each case runs byte by byte and in one piece, so the state kept across pieces must give
        // the same result as one scan.
        for (size_t piece : {size_t(1), input.size()}) {
            HeadScanner scanner;
            feed(scanner, input, {piece});
            EXPECT_EQ(scanner.result(), c.result);
            EXPECT_EQ(scanner.size(), c.size);
        }
    }
}

TEST(HeadScanner, HeadOfExactlyTheMaximumIsTakenOneMoreIsTooLarge)
{
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // The pad is sized so that atLimit totals exactly maximum bytes, and pastLimit is one byte
    // longer.
    const std::string atLimit = start + std::string(HeadScanner::maximum - start.size() - end.size(), 'p') + end;
    ASSERT_EQ(atLimit.size(), HeadScanner::maximum);
    const std::string pastLimit = start + std::string(HeadScanner::maximum - start.size() - end.size() + 1, 'p') + end;
    for (size_t piece : {size_t(1), size_t(1000), pastLimit.size()}) {
        SCOPED_TRACE(piece);
        HeadScanner scanner;
        auto [result, taken] = feed(scanner, atLimit, {piece});
        EXPECT_EQ(result, Result::complete);
        EXPECT_EQ(taken, HeadScanner::maximum);

        scanner.reset();
        std::tie(result, taken) = feed(scanner, pastLimit, {piece});
        EXPECT_EQ(result, Result::tooLarge);
        // Past the limit the scanner still takes exactly maximum bytes, then answers tooLarge.
        EXPECT_EQ(taken, HeadScanner::maximum);
        // nothing more is taken until reset
        EXPECT_EQ(scanner.scan("\r\n\r\n", 4), 0u);
        EXPECT_EQ(scanner.result(), Result::tooLarge);
    }
}

TEST(HeadScanner, ResetReadsTheNextHead)
{
    const std::string input = "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\nA: b\r\n\r\n";
    HeadScanner scanner;
    size_t taken = scanner.scan(input.data(), input.size());
    ASSERT_EQ(scanner.result(), Result::complete);
    // 19 is the length of "GET /1 HTTP/1.1" (15) plus "\r\n\r\n".
    ASSERT_EQ(taken, 19u);
    scanner.reset();
    // After reset the remaining input is exactly the second head, so all of it is taken.
    EXPECT_EQ(scanner.scan(input.data() + taken, input.size() - taken), input.size() - taken);
    EXPECT_EQ(scanner.result(), Result::complete);
}

TEST(HeadScanner, HeadsFedByteByByteParseAsWhole)
{
    // what the connection does: scan the pieces, then parse the head in place
    const std::string heads[] = {
        "GET /a?b=c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
        "POST / HTTP/1.1\r\nX-Empty:\r\nContent-Length: 5\r\n\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET /mixed HTTP/1.1\nHost: h\r\nX: y\n\r\n",
        "GET /lf HTTP/1.1\nHost: h\nContent-Length: 0\n\n",
    };
    for (const auto &head : heads) {
        SCOPED_TRACE(head);
        HeadScanner scanner;
        std::string received;
        // The trailing "tail" checks that bytes after the head are refused, because scan returns 0
        // for them.
        for (char c : head + "tail") {
            if (scanner.scan(&c, 1) == 1) received.push_back(c);
        }
        ASSERT_EQ(scanner.result(), Result::complete);
        ASSERT_EQ(received, head);
        Header whole(received.data(), received.size());
        std::string again = head;
        Header direct(again.data(), again.size());
        // A head collected from single-byte pieces must parse into the same lines, length and
        // keep-alive as the string parsed directly.
        EXPECT_EQ(whole.lines().size(), direct.lines().size());
        EXPECT_EQ(whole.contentLength(), direct.contentLength());
        EXPECT_EQ(whole.keepalive(), direct.keepalive());
    }
}

TEST(HeadScanner, BufferScanGoesOnWhereItStoppedAcrossBlocks)
{
    // what the connection reads: a socket buffer that grows by reads of any size, its head over several blocks
    const std::string head = "POST /f HTTP/1.1\r\nX-Long: " + std::string(3000, 'v') + "\r\nContent-Length: 3\r\n\r\n";
    const std::string input = head + "abcGET / HTTP/1.1\r\n\r\n";
    // A fixed seed keeps the fifty rounds of read sizes repeatable.
    std::mt19937 random(20261214);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Zorvane::Network::Buffer buffer;
        HeadScanner scanner;
        size_t offset = 0;
        while (scanner.scan(buffer) == Result::more) {
            ASSERT_LT(offset, input.size());
            // Reads of 1 to 700 bytes, so the head of over 3000 bytes arrives through many scans
            // of the same growing buffer.
            const size_t size = std::min<size_t>(1 + random() % 700, input.size() - offset);
            buffer.append(input.data() + offset, size);
            offset += size;
        }
        ASSERT_EQ(scanner.result(), Result::complete);
        EXPECT_EQ(scanner.size(), head.size());
        // the connection consumes the head and reads the next one from the rest
        buffer.append(input.data() + offset, input.size() - offset);
        // Drops the head and the three body bytes "abc", leaving "GET / HTTP/1.1\r\n\r\n", which
        // is 18 bytes.
        buffer.shrink(scanner.size() + 3);
        scanner.reset();
        EXPECT_EQ(scanner.scan(buffer), Result::complete);
        EXPECT_EQ(scanner.size(), 18u);
    }
}

TEST(HeadScanner, BufferScanBoundsTheHeadAsPiecesDo)
{
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    struct Case
    {
        size_t pad;
        Result result;
    };
    const Case cases[] = {
        {HeadScanner::maximum - start.size() - end.size(), Result::complete},
        {HeadScanner::maximum - start.size() - end.size() + 1, Result::tooLarge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pad);
        Zorvane::Network::Buffer buffer;
        buffer.append(start.data(), start.size());
        const std::string pad(c.pad, 'p');
        buffer.append(pad.data(), pad.size());
        HeadScanner scanner;
        // Without the end the count stays under maximum (maximum - 4 or maximum - 3), so the
        // result is still more.
        EXPECT_EQ(scanner.scan(buffer), Result::more);
        buffer.append(end.data(), end.size());
        // Only the end's four bytes decide between complete and tooLarge.
        EXPECT_EQ(scanner.scan(buffer), c.result);
        EXPECT_LE(scanner.size(), HeadScanner::maximum);
    }
}
