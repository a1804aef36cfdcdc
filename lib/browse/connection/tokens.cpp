/*
 * Parses the pieces of a status line and splits list-valued fields. Each token constructor reads
 * from data toward end, counts its bytes in _size, and throws a ParseError on failure. The
 * exhausted flag is true when end came before the piece could be judged, so the caller can wait
 * for more bytes; false means the bytes present already rule it out. Protocol chains a prefix
 * match with two Numbers.
 */
#include "browse/connection/tokens.h"

#include <climits>

#include <strings.h>

namespace Zorvane::Browse {

namespace {

constexpr std::string_view protocolName = "HTTP/";

bool blank(char c) { return c == ' ' || c == '\t'; }

bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}

Number::Number(const char *data, const char *end)
{
    constexpr unsigned highest = UINT_MAX;
    while (data + _size < end && data[_size] >= '0' && data[_size] <= '9') {
        unsigned digit = unsigned(data[_size] - '0');
        // a long number must not wrap round into a plausible one
        _value = _value > (highest - digit) / 10 ? highest : _value * 10 + digit;
        ++_size;
    }
    // With no digit the error is exhausted only if data already stood at end.
    if (_size == 0) throw ParseError("number missing", data >= end);
}

Protocol::Protocol(const char *data, const char *end)
{
    size_t available = size_t(end - data);
    size_t compared = available < protocolName.size() ? available : protocolName.size();
    // Only the bytes present are compared: "HT" at the end of the buffer is still a prefix and
    // throws exhausted, while "HX" fails at once.
    if (std::string_view(data, compared) != protocolName.substr(0, compared))
        throw ParseError("Unrecognized HTTP header", false);
    if (compared < protocolName.size()) throw ParseError("Unrecognized HTTP header", true);
    const char *p = data + protocolName.size();
    Number major(p, end);
    p += major.size();
    // A major version with nothing after it could still get its ".", so that case is exhausted.
    if (p >= end) throw ParseError("Unrecognized HTTP header", true);
    if (*p != '.') throw ParseError("Unrecognized HTTP header", false);
    Number minor(++p, end);
    p += minor.size();
    _major = major.value();
    _minor = minor.value();
    _size = size_t(p - data);
}

Whitespace::Whitespace(const char *data, const char *end)
{
    while (data + _size < end && blank(data[_size])) ++_size;
    // Blanks that run up to end are not enough, since something must follow them.
    if (data + _size >= end) throw ParseError("whitespace missing", true);
    if (_size == 0) throw ParseError("whitespace missing", false);
}

Rest::Rest(const char *data, const char *end)
{
    while (data + _size < end && data[_size] != '\n') ++_size;
    if (data + _size >= end) throw ParseError("newline missing", true);
    // The count includes the line feed itself.
    ++_size;
}

Require::Require(const char *data, const char *end, std::string_view text, const char *error)
{
    size_t available = size_t(end - data);
    size_t compared = available < text.size() ? available : text.size();
    if (std::string_view(data, compared) != text.substr(0, compared)) throw ParseError(error, false);
    if (compared < text.size()) throw ParseError(error, true);
    _size = text.size();
}

SplittedList::SplittedList(std::string_view value, char separator)
{
    size_t start = 0;
    // The <= also visits the piece after a trailing separator: "a, ,b," yields "a" and "b", and an
    // empty value yields nothing.
    while (start <= value.size()) {
        size_t end = value.find(separator, start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view item = value.substr(start, end - start);
        while (!item.empty() && blank(item.front())) item.remove_prefix(1);
        while (!item.empty() && blank(item.back())) item.remove_suffix(1);
        if (!item.empty()) _items.push_back(item);
        start = end + 1;
    }
}

// Compares the whole item ignoring case: "Keep-Alive" matches "keep-alive", and "keep" does not.
bool SplittedList::contains(std::string_view word) const
{
    for (std::string_view item : _items)
        if (sameText(item, word)) return true;
    return false;
}

}
