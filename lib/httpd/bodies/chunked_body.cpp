/*
 * Parses a chunked body as a state machine over the front of the caller's input. Each call takes
 * at most one size line, one stretch of chunk data, one CRLF or one trailer line. When a line is
 * incomplete, the call asks for more without consuming anything, so the caller must present the
 * line again with more bytes. Once the reader has failed, every later call answers invalid.
 */
#include "httpd/bodies/chunked_body.h"

#include <cstring>

namespace Zorvane::Httpd {

namespace {

// Sixteen hexadecimal digits fill 64 bits, so a seventeenth digit would overflow the size.
constexpr size_t largestDigits = 16;
constexpr size_t crlf = 2;

int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

bool control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// the position of the first CRLF, or `size`; a lone CR or LF before it
// gives `bad`
size_t lineEnd(const char *data, size_t size, bool &bad)
{
    bad = false;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            bad = true;
            return i;
        }
        if (data[i] != '\r') continue;
        // A CR as the last byte may still be followed by an LF, so the line is treated as
        // unfinished.
        if (i + 1 == size) return size;
        if (data[i + 1] == '\n') return i;
        bad = true;
        return i;
    }
    return size;
}

}

bool ChunkedBody::size(const char *line, size_t length, uint64_t &value)
{
    size_t digits = 0;
    uint64_t result = 0;
    while (digits < length && hex(line[digits]) >= 0) {
        if (digits == largestDigits) return false;
        result = (result << 4) | static_cast<uint64_t>(hex(line[digits]));
        ++digits;
    }
    if (digits == 0) return false;
    size_t position = digits;
    while (position < length && blank(line[position])) ++position;
    if (position < length) {
        if (line[position] != ';') return false;
        for (size_t i = position; i < length; ++i) {
            if (control(line[i])) return false;
        }
    } else if (position != digits) {
        // blanks after the size only lead into an extension
        return false;
    }
    value = result;
    return true;
}

ChunkedBody::Read ChunkedBody::fail(const char *error)
{
    _state = State::failed;
    _error = error;
    return {Step::invalid, 0, nullptr, 0};
}

ChunkedBody::Read ChunkedBody::read(const char *data, size_t size)
{
    bool bad = false;
    // every step but the end of the body takes at least one byte
    if (size == 0 && _state != State::done && _state != State::failed) return {Step::more, 0, nullptr, 0};
    switch (_state) {
    case State::size: {
        const size_t end = lineEnd(data, size, bad);
        if (bad) return fail("invalid chunk size");
        if (end == size) {
            // If no CRLF is in view and the partial line is already over the limit, it can never
            // become valid.
            if (size > lineLimit) return fail("invalid chunk size");
            return {Step::more, 0, nullptr, 0};
        }
        uint64_t chunk = 0;
        if (end > lineLimit || !ChunkedBody::size(data, end, chunk)) return fail("invalid chunk size");
        if (chunk == 0) {
            _state = State::trailer;
        } else {
            _state = State::data;
            _remaining = chunk;
        }
        // For example, "1a\r\n" gives end 2 and consumes 4 bytes, which leaves 26 data bytes to
        // read.
        return {Step::going, end + crlf, nullptr, 0};
    }
    case State::data: {
        // Data is returned as a pointer into the caller's input and is capped at the rest of the
        // chunk, so one call never goes past the chunk's end.
        const size_t taken = size < _remaining ? size : static_cast<size_t>(_remaining);
        _remaining -= taken;
        if (_remaining == 0) _state = State::dataEnd;
        return {Step::going, taken, data, taken};
    }
    case State::dataEnd:
        // A lone CR was seen, so wait for the LF; size is at least 1 here, so data[0] can be read.
        if (size == 1 && data[0] == '\r') return {Step::more, 0, nullptr, 0};
        if (data[0] != '\r' || data[1] != '\n') return fail("chunk data not followed by CRLF");
        _state = State::size;
        return {Step::going, crlf, nullptr, 0};
    case State::trailer: {
        const size_t end = lineEnd(data, size, bad);
        if (bad) return fail("invalid chunk trailer");
        if (end == size) {
            // _trailer counts only complete lines, so the partial line is added here for the
            // check.
            if (size > lineLimit || _trailer + size > trailerLimit) return fail("invalid chunk trailer");
            return {Step::more, 0, nullptr, 0};
        }
        if (end == 0) {
            _state = State::done;
            // The empty line after the trailers ends the body, and its CRLF is consumed.
            return {Step::complete, crlf, nullptr, 0};
        }
        _trailer += end + crlf;
        if (end > lineLimit || _trailer > trailerLimit || !std::memchr(data, ':', end)) {
            return fail("invalid chunk trailer");
        }
        return {Step::going, end + crlf, nullptr, 0};
    }
    case State::done: return {Step::complete, 0, nullptr, 0};
    case State::failed: break;
    }
    return {Step::invalid, 0, nullptr, 0};
}

}
