#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Httpd {

/**
 *  The protocol version of a request line: "HTTP/", a major number (1 to
 *  99, no leading 0), ".", a minor number (0 to 99), then nothing but
 *  spaces, as nginx reads it; 1.0 when the line has no version. Anything
 *  else is "invalid header" (answered 400); a major above 1 is left to
 *  the connection (505).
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
    // its line end, from the version on); `end` is where the next line
    // begins; throws "invalid header" for anything but a version
    Version(const char *text, size_t begin, size_t size, size_t end);
    virtual ~Version() = default;

    uint8_t major() const { return _major; }
    uint8_t minor() const { return _minor; }

    // the position after the request line
    size_t end() const { return _end; }
};

}
