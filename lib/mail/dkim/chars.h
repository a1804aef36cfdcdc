#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Zorvane::Mime::DkimChars {

// Character classes of the tag grammar: a byte of 0x80 or above is never a
// letter, digit or printable character, whatever the locale says.
inline bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool digit(char c) { return c >= '0' && c <= '9'; }
inline bool alnum(char c) { return alpha(c) || digit(c); }
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
// a byte a header field name may hold (printable, no ":" and no ";")
inline bool fieldByte(char c) { return c >= 0x21 && c <= 0x7E && c != ':' && c != ';'; }
// ASCII letters lower-cased, every other byte as it is
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// the value of a run of decimal digits; false when it does not fit 64 bits
inline bool decimal(const char *text, size_t length, uint64_t &value)
{
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint64_t next = uint64_t(text[i] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - next) / 10) return false;
        value = value * 10 + next;
    }
    return true;
}

// white space from position on; returns the position after it
inline size_t skipSpace(const char *text, size_t length, size_t position)
{
    while (position < length && space(text[position])) ++position;
    return position;
}

// A list of items separated by a character: the first item's error ends the
// list reader, a later broken item only ends the list. White space and a
// separator read before the list ended stay consumed. read(text, length)
// reads one item and returns what it consumed. Returns the consumed count.
template <class Read> size_t readList(const char *text, size_t length, size_t position, char separator, Read read)
{
    position += read(text + position, length - position);
    while (position < length) {
        position = skipSpace(text, length, position);
        if (position >= length || text[position] != separator) break;
        position = skipSpace(text, length, position + 1);
        try {
            position += read(text + position, length - position);
        } catch (const std::runtime_error &) {
            break;
        }
    }
    return position;
}

// the error for a character that should have been there
inline std::runtime_error missing(const char *what) { return std::runtime_error(std::string("missing ") + what); }

}
