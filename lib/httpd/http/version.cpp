#include "httpd/http/version.h"

#include <cstring>
#include <stdexcept>

namespace Zorvane::Httpd {

namespace {

constexpr char protocol[] = "HTTP/";
constexpr size_t protocolSize = sizeof(protocol) - 1;

// the largest major and minor number read, as nginx reads them
constexpr unsigned largest = 99;

bool digit(char c) { return c >= '0' && c <= '9'; }

// the decimal number at text[at, size), at least one digit; moves `at` past it
uint8_t number(const char *text, size_t &at, size_t size)
{
    if (at == size || !digit(text[at])) throw std::runtime_error("invalid header");
    unsigned value = 0;
    for (; at < size && digit(text[at]); ++at) {
        value = value * 10 + unsigned(text[at] - '0');
        if (value > largest) throw std::runtime_error("invalid header");
    }
    return static_cast<uint8_t>(value);
}

}

Version::Version(const char *text, size_t begin, size_t size, size_t end) : _end(end)
{
    // a request line without a version is read as 1.0
    if (begin == size) return;
    if (size - begin < protocolSize || std::memcmp(text + begin, protocol, protocolSize) != 0)
        throw std::runtime_error("invalid header");
    size_t at = begin + protocolSize;
    // a major number of 0, or one with a leading 0, names no version
    if (at == size || text[at] == '0') throw std::runtime_error("invalid header");
    _major = number(text, at, size);
    if (at == size || text[at] != '.') throw std::runtime_error("invalid header");
    ++at;
    _minor = number(text, at, size);
    // spaces may follow, nothing else: whatever else a reader could take for part of the version
    for (; at < size; ++at)
        if (text[at] != ' ') throw std::runtime_error("invalid header");
}

}
