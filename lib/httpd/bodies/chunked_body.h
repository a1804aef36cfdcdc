#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Httpd {

/**
 *  Reads a chunked request body from input that arrives in pieces: size
 *  lines, chunk data, the CRLF after each chunk, the last chunk and the
 *  trailer lines up to the empty line. Sizes are read strictly (1 to 16
 *  hexadecimal digits, then optionally a ";" extension) so that the body
 *  ends exactly where the client meant it to; anything else makes the
 *  reader invalid, and the connection answers 400 and closes.
 */
class ChunkedBody
{
public:
    // a size line (extension included) or one trailer line
    static constexpr size_t lineLimit = 4096;
    // all trailer lines together
    static constexpr size_t trailerLimit = 65536;

    enum class Step {
        // bytes were taken (`data` holds body bytes when `size` is not 0)
        going,
        // nothing taken: the rest of a line is needed
        more,
        // the body ended with the bytes taken
        complete,
        // the body is malformed; error() tells why
        invalid,
    };

    struct Read
    {
        Step step;
        size_t consumed;
        const char *data;
        size_t size;
    };

private:
    enum class State { size, data, dataEnd, trailer, done, failed };

    State _state = State::size;
    uint64_t _remaining = 0;
    size_t _trailer = 0;
    const char *_error = nullptr;

    Read fail(const char *error);

public:
    ChunkedBody() = default;
    virtual ~ChunkedBody() = default;

    // reads from the front of the input; the caller drops `consumed` bytes
    // and calls again while the step is `going`
    Read read(const char *data, size_t size);

    // "invalid chunk size", "chunk data not followed by CRLF" or "invalid
    // chunk trailer"; null while the body is sound
    const char *error() const { return _error; }

    // reads a size line without its CRLF: false unless it is 1 to 16
    // hexadecimal digits, optionally followed by blanks and a ";" extension
    // free of control characters
    static bool size(const char *line, size_t length, uint64_t &value);
};

}
