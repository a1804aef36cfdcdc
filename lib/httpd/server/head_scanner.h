#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Network {
class Buffer;
}

namespace Zorvane::Httpd {

/**
 *  Finds the end of a request head (its first empty line: a LF followed by
 *  LF or by CR LF, so CRLF and bare LF line ends may mix) in input that
 *  arrives in pieces of any size, without copying it, and bounds the head:
 *  a head longer than `maximum` bytes is refused (answered 431 and the
 *  connection closed). One scanner per connection, reset for each request.
 */
class HeadScanner
{
public:
    static constexpr size_t maximum = 65536;

    enum class Result { more, complete, tooLarge };

private:
    size_t _size = 0;
    uint8_t _matched = 0;
    Result _result = Result::more;

    /** 1 after a LF, 2 after a LF and a CR, else 0 */
    void match(char c);

public:
    HeadScanner() = default;
    virtual ~HeadScanner() = default;

    // reads the next piece of input; returns how many of its bytes belong
    // to the head (all of them while the head goes on); once complete or
    // too large, nothing more is taken until reset
    size_t scan(const char *data, size_t size);

    /**
     *  Scans the bytes of input that follow those scanned already: the input
     *  holds the head from its first byte on, and keeps what was scanned
     *  until the head is complete or too large (then reset before the
     *  next). Input shorter than what was scanned starts a new head.
     */
    Result scan(const Network::Buffer &input);

    Result result() const { return _result; }

    // the bytes of head seen: the length of the head, empty line included,
    // once it is complete
    size_t size() const { return _size; }

    void reset();
};

}
