// Feeds arbitrary bytes to the request-head reader as a connection would:
// the first byte chooses the size of the pieces the input arrives in, the
// head scanner finds the end of the head (from the pieces, and from a socket
// buffer that they pile up in), the head is parsed in place and
// the bytes after it are read as a chunked body. The whole input is also
// parsed as one head. Whatever parses must hold together: lines are
// NUL-terminated where they claim to end, hold no line ends, can be found
// by name, survive a copy, and a body framed both ways never keeps the
// connection open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "httpd/bodies/chunked_body.h"
#include "httpd/http/features.h"
#include "httpd/http/header.h"
#include "httpd/server/head_scanner.h"
#include "network/buffer.h"

using namespace Zorvane::Httpd;

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

void inspect(const Header &header)
{
    for (const auto &line : header.lines()) {
        check(line.nameSize() > 0);
        check(std::strlen(line.name()) == line.nameSize());
        check(std::strlen(line.value()) == line.valueSize());
        check(!std::memchr(line.value(), '\r', line.valueSize()) && !std::memchr(line.value(), '\n', line.valueSize()));
        check(header.get(std::string(line.name(), line.nameSize()).c_str()) != nullptr);
    }
    check(header.resource().size() > 0);
    check(header.contentLength() >= 0);
    check(!(header.chunked() && header.hasContentLength()));
    (void)header.ifModifiedSince();
    (void)header.websocket();
    (void)header.expect100continue();
    (void)header.complete();
    const Features features(header);
    check(features.keepalive() == header.keepalive());

    const Header copy(header);
    check(copy.lines().size() == header.lines().size());
    check(copy.resource().str() == header.resource().str());
    check(copy.contentLength() == header.contentLength());
    std::ostringstream original, copied;
    original << header;
    copied << copy;
    check(original.str() == copied.str());
}

bool parse(std::string text)
{
    try {
        const Header header(text.data(), text.size());
        inspect(header);
        return true;
    } catch (const std::runtime_error &) {
        return false;
    }
}

void body(const char *data, size_t size, size_t piece)
{
    ChunkedBody reader;
    std::string held;
    size_t offset = 0;
    while (offset < size) {
        const size_t next = std::min(piece, size - offset);
        held.append(data + offset, next);
        offset += next;
        while (true) {
            const auto read = reader.read(held.data(), held.size());
            check(read.consumed <= held.size());
            check(read.size <= read.consumed);
            held.erase(0, read.consumed);
            if (read.step == ChunkedBody::Step::invalid) {
                check(reader.error() != nullptr);
                return;
            }
            if (read.step == ChunkedBody::Step::complete) return;
            if (read.step == ChunkedBody::Step::more) break;
            check(read.consumed > 0);
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0) return 0;
    const size_t piece = 1 + bytes[0] % 16;
    const char *data = reinterpret_cast<const char *>(bytes + 1);
    const size_t length = size - 1;

    HeadScanner scanner;
    size_t taken = 0;
    for (size_t offset = 0; offset < length && scanner.result() == HeadScanner::Result::more; offset += piece) {
        const size_t next = std::min(piece, length - offset);
        const size_t used = scanner.scan(data + offset, next);
        check(used <= next);
        taken += used;
        if (used < next) break;
    }
    check(taken == scanner.size());
    check(scanner.size() <= HeadScanner::maximum);

    // the connection's way: the pieces pile up in its socket buffer, scanned after each read
    Zorvane::Network::Buffer input;
    HeadScanner buffered;
    for (size_t offset = 0; offset < length && buffered.result() == HeadScanner::Result::more; offset += piece) {
        input.append(data + offset, std::min(piece, length - offset));
        buffered.scan(input);
    }
    check(buffered.result() == scanner.result() && buffered.size() == scanner.size());
    if (scanner.result() == HeadScanner::Result::complete) {
        // a line end, then an empty line: CRLF CRLF, or in a bare-LF head LF LF or LF CRLF
        const bool crlf = taken >= 4 && std::memcmp(data + taken - 4, "\r\n\r\n", 4) == 0;
        const bool bareLf = taken >= 2 && (std::memcmp(data + taken - 2, "\n\n", 2) == 0 ||
                                           (taken >= 3 && std::memcmp(data + taken - 3, "\n\r\n", 3) == 0));
        check(crlf || bareLf);
        if (parse(std::string(data, taken))) body(data + taken, length - taken, piece);
    }
    parse(std::string(data, length));
    return 0;
}
