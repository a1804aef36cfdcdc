#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Httpd {

/**
 *  The protocol version of a request line: the number after the first "/"
 *  and the number after the "." that follows it; 1.0 without a "/".
 */
class Version
{
private:
    uint8_t _major = 1;
    uint8_t _minor = 0;
    size_t _end = 0;

public:
    Version() = default;

    // reads the version from text[begin, size) (the request line without
    // its CRLF); `end` is where the next line begins; throws "invalid header"
    // for a number above 255
    Version(const char *text, size_t begin, size_t size, size_t end);
    virtual ~Version() = default;

    uint8_t major() const { return _major; }
    uint8_t minor() const { return _minor; }

    // the position after the request line
    size_t end() const { return _end; }
};

}
