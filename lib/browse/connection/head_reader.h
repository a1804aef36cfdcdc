#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Network {
class Buffer;
}

namespace Zorvane::Browse {

/**
 *  Finds the end of a response head in pieces of any size, as they come
 *  off a socket: a line feed followed by an empty line, whether that ends
 *  in CRLF or in a bare line feed. A head is at most `maximum` bytes; the
 *  first byte past that without an end makes it too large.
 *
 *  The Connection scans its input with scan() and parses the head in place.
 */
class HeadReader
{
public:
    /** the longest head, its empty line included: a server may not make us buffer more */
    static constexpr size_t maximum = 65536;

    enum class Result { more, complete, tooLarge };

private:
    /** bytes of head seen */
    size_t _size = 0;

    /** the most bytes the next head may have: less than maximum when heads before it share the bound */
    size_t _limit = maximum;

    /** how much of an end was seen last: 0 none, 1 a line feed, 2 a line feed and a CR */
    uint8_t _matched = 0;

    Result _result = Result::more;

public:
    HeadReader() = default;
    virtual ~HeadReader() = default;

    /**
     *  Looks at the next piece of input; returns how many of its bytes
     *  belong to the head (all of them while the head goes on). Once the
     *  head is complete or too large, nothing more is taken until reset.
     */
    size_t scan(const char *data, size_t size);

    /**
     *  Scans the bytes of input that follow those scanned already: the input
     *  holds the head from its first byte on, and keeps what was scanned
     *  until the head is complete or too large (then reset before the
     *  next). Input shorter than what was scanned starts a new head.
     */
    Result scan(const Network::Buffer &input);

    Result result() const { return _result; }

    /** the bytes of head scanned: the length of the head, its empty line included, once complete */
    size_t size() const { return _size; }

    /** ready for the next head; its limit stays */
    void reset();

    /**
     *  The heads from the next one on may hold at most bytes (never more
     *  than maximum): interim heads and the final head after them share
     *  one bound, so that a peer cannot make us read heads without end.
     */
    void limit(size_t bytes);
};

}
