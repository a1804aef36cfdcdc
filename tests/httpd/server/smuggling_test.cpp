// Request streams that try to make the server see a different request
// boundary than a front end would. Each stream is read as the connection
// reads it, byte by byte: the scanner finds the head, the head is parsed,
// the body is framed by the chunked reader or the content length. The
// outcome is an answer (400, 431) or one request with its body, its length
// in the stream and whether the connection may stay open for the next.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "httpd/bodies/chunked_body.h"
#include "httpd/http/header.h"
#include "httpd/server/head_scanner.h"

using namespace Zorvane::Httpd;

namespace {

struct Outcome
{
    int answer = 0;
    std::string body;
    size_t length = 0;
    bool keepalive = false;

    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &stream, const Outcome &outcome)
{
    return stream << "{answer " << outcome.answer << ", body " << testing::PrintToString(outcome.body) << ", length "
                  << outcome.length << ", keepalive " << outcome.keepalive << "}";
}

constexpr int incomplete = -1;

Outcome answered(int code) { return {code, "", 0, false}; }

Outcome readRequest(const std::string &stream)
{
    HeadScanner scanner;
    size_t offset = 0;
    while (offset < stream.size() && scanner.result() == HeadScanner::Result::more) {
        offset += scanner.scan(stream.data() + offset, 1);
    }
    if (scanner.result() == HeadScanner::Result::tooLarge) return answered(431);
    if (scanner.result() != HeadScanner::Result::complete) return answered(incomplete);
    std::string head = stream.substr(0, scanner.size());
    try {
        const Header header(head.data(), head.size());
        Outcome outcome{0, "", scanner.size(), header.keepalive()};
        if (header.method().code() == Method::get) return outcome;
        if (!header.chunked()) {
            const auto length = static_cast<size_t>(header.contentLength());
            if (stream.size() - offset < length) return answered(incomplete);
            outcome.body = stream.substr(offset, length);
            outcome.length += length;
            return outcome;
        }
        ChunkedBody body;
        std::string held;
        while (true) {
            const auto read = body.read(held.data(), held.size());
            if (read.step == ChunkedBody::Step::invalid) return answered(400);
            outcome.body.append(read.data ? read.data : "", read.size);
            outcome.length += read.consumed;
            held.erase(0, read.consumed);
            if (read.step == ChunkedBody::Step::complete) return outcome;
            if (read.step == ChunkedBody::Step::more) {
                if (offset == stream.size()) return answered(incomplete);
                held.push_back(stream[offset++]);
            }
        }
    } catch (const std::runtime_error &) {
        return answered(400);
    }
}

}

TEST(RequestSmuggling, EveryStreamHasOneReading)
{
    const std::string admin = "GET /admin HTTP/1.1\r\n\r\n";
    struct Case
    {
        const char *name;
        std::string stream;
        Outcome outcome;
    };
    const std::string emptyThenLength = "POST / HTTP/1.1\r\nX-Empty:\r\nContent-Length: 5\r\n\r\n";
    const std::string bothFramings = "POST / HTTP/1.1\r\nContent-Length: 28\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string lfThenLength = "POST / HTTP/1.1\r\nX-Empty:\nContent-Length: 5\r\n\r\n";
    const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const Case cases[] = {
        {"empty value then a length line",
         emptyThenLength + "hello" + admin,
         {0, "hello", emptyThenLength.size() + 5, true}},
        // a bare LF ends a line, as nginx reads it: the length is a line of its own
        {"empty value ended by a lone LF", lfThenLength + "hello", {0, "hello", lfThenLength.size() + 5, true}},
        // the client may have meant either: refused, as nginx does
        {"both framings", bothFramings + "0\r\n\r\n" + admin, answered(400)},
        {"length before transfer coding, chunked body", bothFramings + "3\r\nabc\r\n0\r\n\r\n", answered(400)},
        {"last coding not chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, identity\r\n\r\n", answered(400)},
        {"coding on a folded line", "POST / HTTP/1.1\r\nX: a\r\n Transfer-Encoding: chunked\r\n\r\n", answered(400)},
        // the length after it must not go unread
        {"line that begins with a lone CR", "POST / HTTP/1.1\r\n\rX: a\r\nContent-Length: 5\r\n\r\nhello",
         answered(400)},
        // an empty line ended by a bare LF ends the head: what follows is the next request
        {"line that begins with a lone LF",
         "POST / HTTP/1.1\r\n\nX: a\r\nContent-Length: 5\r\n\r\nhello",
         {0, "", 18, true}},
        {"space before the colon", "POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", answered(400)},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 28\r\n\r\n", answered(400)},
        {"length as a list", "POST / HTTP/1.1\r\nContent-Length: 0, 28\r\n\r\n", answered(400)},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +0\r\n\r\n", answered(400)},
        {"size with 0x prefix", chunked + "0x5\r\nhello\r\n0\r\n\r\n", answered(400)},
        {"size with a sign", chunked + "-0\r\n\r\n", answered(400)},
        {"size of 17 digits", chunked + "00000000000000005\r\nhello\r\n0\r\n\r\n", answered(400)},
        {"size followed by junk", chunked + "5 x\r\nhello\r\n0\r\n\r\n", answered(400)},
        {"size line ended by a lone LF", chunked + "5\nhello\r\n0\r\n\r\n", answered(400)},
        {"chunk longer than its size", chunked + "3\r\nhello\r\n0\r\n\r\n", answered(400)},
        {"size with an extension",
         chunked + "5;a=b\r\nhello\r\n0\r\n\r\n" + admin,
         {0, "hello", chunked.size() + 19, true}},
        {"head over 64 KiB", "GET / HTTP/1.1\r\nX-Pad: " + std::string(HeadScanner::maximum, 'p') + "\r\n\r\n",
         answered(431)},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n", answered(400)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readRequest(c.stream), c.outcome);
    }
}
