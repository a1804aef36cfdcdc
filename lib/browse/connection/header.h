#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "browse/connection/head_reader.h"
#include "browse/connection/line.h"

namespace Zorvane::Browse {

/** how the body of a response is delimited */
enum class Framing {
    none,    // no body: 1xx, 204, 304, or the answer to HEAD
    chunked, // the last transfer coding is chunked
    length,  // exactly contentLength() bytes
    close,   // until the server closes; the connection cannot be reused
    invalid, // Content-Length values that are no number or differ: the body's end cannot be known
};

/**
 *  The head of an HTTP response: status line and header fields up to the
 *  empty line. Names and values are not copied but terminated in place, so
 *  a head that the header does not copy is changed, and must outlive it.
 */
class Header
{
private:
    /** what the Content-Length fields tell */
    enum class Length { absent, valid, invalid, conflicting };

    std::unique_ptr<char[]> _copy;
    const char *_text = nullptr;
    size_t _size = 0;

    /** the whole head, its empty line included */
    size_t _length = 0;

    bool _secure = false;
    unsigned _major = 0;
    unsigned _minor = 0;
    unsigned _code = 0;
    std::vector<Line> _lines;

    void parse(const char *text, size_t window, bool truncated);
    void copyFrom(const Header &other);

    /** the length, when every Content-Length value is the one number */
    Length lengthField(uint64_t *length) const;

public:
    // a head longer than what the connection reads of one, its final empty line included, is refused
    static constexpr size_t maximumSize = HeadReader::maximum;

    /**
     *  Parses the head at the start of the text; length may include what
     *  follows it. Lines end in CRLF or in a bare LF, the empty line that
     *  ends the head as well. With copy, the header parses a copy of its own. Throws
     *  the standard runtime error: "Unrecognized HTTP header", "number
     *  missing", "whitespace missing", "newline missing", "empty line after
     *  header is missing", "colon is missing", "end-of-line at http header
     *  missing", or "response head too large".
     */
    Header(const char *text, size_t length, bool secure, bool copy);

    /** a copy owns its text */
    Header(const Header &other);
    Header(Header &&other) noexcept = default;
    Header &operator=(const Header &other);
    Header &operator=(Header &&other) noexcept = default;
    virtual ~Header() = default;

    /** the value of the first field of that name (any case), null when there is none */
    const char *get(const char *name) const;

    /** the value of the next field with the name of the field whose value this is */
    const char *next(const char *value) const;

    /** the Content-Length when every value of it is the same number of digits only, else 0 */
    size_t contentLength() const;

    /** why the Content-Length cannot frame a body, null when it can or is absent */
    const char *lengthError() const;

    /** the connection may stay open after this response, as far as its fields tell */
    bool keepAlive() const;

    /** the last transfer coding is chunked */
    bool chunked() const;

    /** how the body is delimited; head tells that the request was HEAD */
    Framing framing(bool head) const;

    /** the connection may be used for another request after the body */
    bool reusable(bool head) const
    {
        Framing body = framing(head);
        return keepAlive() && body != Framing::close && body != Framing::invalid;
    }

    unsigned code() const { return _code; }
    unsigned majorVersion() const { return _major; }
    unsigned minorVersion() const { return _minor; }
    bool secure() const { return _secure; }
    const char *text() const { return _text; }

    /** the bytes of the status line and the field lines, without the final empty line */
    size_t size() const { return _size; }

    /** the bytes of the whole head, its empty line (CRLF or a bare LF) included */
    size_t length() const { return _length; }

    const std::vector<Line> &lines() const { return _lines; }
};

}
