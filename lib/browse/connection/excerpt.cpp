/*
 * Turns up to limit peer bytes into printable text. CR, LF, tab and backslash become two-character
 * escapes, and any other byte outside 0x20 to 0x7E becomes \x and two hex digits. A trailing "..."
 * marks input that was cut.
 */
#include "browse/connection/excerpt.h"

#include "filter/url_encode.h"

namespace Zorvane::Browse {

namespace {

constexpr unsigned char firstPrintable = 0x20;
constexpr unsigned char lastPrintable = 0x7E;

}

Excerpt::Excerpt(const char *data, size_t size, size_t limit)
{
    size_t kept = size < limit ? size : limit;
    // The reserve covers the kept bytes plus the ellipsis; escapes can still grow the string to
    // four times that.
    _text.reserve(kept + 3);
    for (size_t i = 0; i < kept; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        switch (c) {
        case '\r': _text += "\\r"; continue;
        case '\n': _text += "\\n"; continue;
        case '\t': _text += "\\t"; continue;
        case '\\': _text += "\\\\"; continue;
        default: break;
        }
        if (c >= firstPrintable && c <= lastPrintable) {
            _text += static_cast<char>(c);
            continue;
        }
        _text += "\\x";
        _text += Filter::hexDigits[c >> 4];
        _text += Filter::hexDigits[c & 0x0F];
    }
    if (kept < size) _text += "...";
}

}
