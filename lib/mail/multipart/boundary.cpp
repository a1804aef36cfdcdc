/*
 * Reads and rewrites one multipart boundary line held as a view. closing() spots the "--" CRLF
 * ending, equality strips that ending or the plain CRLF before comparing with the separator, and
 * encode() swaps one ending for the other.
 */
#include "mail/multipart/boundary.h"

#include <cstring>

namespace Zorvane::Mime {

namespace {

constexpr char closingEnd[] = "--\r\n";
constexpr size_t closingEndSize = 4;
constexpr size_t crlfSize = 2;

}

bool Boundary::closing() const
{
    return _size > closingEndSize && std::memcmp(_data + _size - closingEndSize, closingEnd, closingEndSize) == 0;
}

bool Boundary::operator==(const Separator &separator) const
{
    if (_size <= crlfSize) return false;
    if (_data[_size - 2] != '\r' || _data[_size - 1] != '\n') return false;
    // For "--ab--\r\n" (8 bytes) the first 4 bytes "--ab" are compared; for "--ab\r\n" (6 bytes)
    // also 4.
    size_t compared = closing() ? _size - closingEndSize : _size - crlfSize;
    return compared == separator.size() && std::memcmp(_data, separator.data(), compared) == 0;
}

size_t Boundary::encode(Filter::Result *result, bool closing, bool persistent) const
{
    bool is = this->closing();
    // a line too short to hold its CRLF is written as it is
    if (closing == is || _size < crlfSize) return result->append(_data, _size, persistent);
    if (closing) {
        size_t count = result->append(_data, _size - crlfSize, persistent);
        return count + result->append(closingEnd, closingEndSize, true);
    }
    // Closing to ordinary: the line minus "--" and CRLF, then its own final two bytes.
    size_t count = result->append(_data, _size - closingEndSize, persistent);
    return count + result->append(_data + _size - crlfSize, crlfSize, persistent);
}

}
