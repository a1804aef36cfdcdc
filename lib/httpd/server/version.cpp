/*
 * Parses the protocol version of a request line by finding the first "/", reading the digits after
 * it as the major number, then reading the digits after the next "." as the minor number.
 */
#include "httpd/server/version.h"

#include <cctype>
#include <stdexcept>

namespace Zorvane::Httpd {

namespace {

constexpr unsigned largest = 255;

// the decimal number at text[from, size); 0 without digits
uint8_t number(const char *text, size_t from, size_t size)
{
    unsigned value = 0;
    // The check runs after each digit, so value stays at most 2559 before the throw; for example
    // "HTTP/1.1" gives 1 and 1, and "HTTP/2" gives 2 and 0.
    for (size_t i = from; i < size && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > largest) throw std::runtime_error("invalid header");
    }
    return static_cast<uint8_t>(value);
}

}

Version::Version(const char *text, size_t begin, size_t size, size_t end) : _end(end)
{
    size_t slash = begin;
    while (slash < size && text[slash] != '/') ++slash;
    // Without a "/", the defaults 1.0 are kept.
    if (slash == size) return;
    _major = number(text, slash + 1, size);
    size_t dot = slash + 1;
    while (dot < size && text[dot] != '.') ++dot;
    _minor = dot < size ? number(text, dot + 1, size) : 0;
}

}
