#include "mime/fields/quoted_string.h"

#include <cctype>
#include <stdexcept>

namespace Zorvane::Mime {

namespace {

/** the bytes a quoted string keeps as they are: no quote, backslash or white space (C locale), no line end */
struct OrdinaryBytes
{
    bool ordinary[256] = {};
    constexpr OrdinaryBytes()
    {
        for (int c = 0; c < 256; ++c) ordinary[c] = c != '"' && c != '\\' && !(c == ' ' || (c >= '\t' && c <= '\r'));
    }
};
constexpr OrdinaryBytes ordinaryBytes;

}

QuotedString::QuotedString(const char *text, size_t length)
{
    if (length == 0 || text[0] != '"') return;
    for (size_t i = 1; i < length; ++i) {
        // a run of ordinary bytes is kept at once, not a byte at a time
        size_t end = i;
        while (end < length && ordinaryBytes.ordinary[static_cast<unsigned char>(text[end])]) {
            if (static_cast<unsigned char>(text[end]) >= 0x80) _eightbit = true;
            ++end;
        }
        _value.append(text + i, end - i);
        if (end == length) break;
        i = end;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            _size = i + 1;
            return;
        }
        if (c == '\\') {
            if (i + 1 == length)
                throw std::runtime_error("invalid quoted string (escaped character missing after backslash)");
            ++i;
            if (static_cast<unsigned char>(text[i]) >= 0x80) _eightbit = true;
            _value.push_back(text[i]);
        } else if (c != '\r' && c != '\n') {
            // other white space is one space
            _value.push_back(' ');
        }
    }
    throw std::runtime_error("unfinished quoted string");
}

size_t QuotedString::measure(const char *text, size_t length, const char *&fault)
{
    if (length == 0 || text[0] != '"') return 0;
    for (size_t i = 1; i < length; ++i) {
        if (text[i] == '"') return i + 1;
        if (text[i] != '\\') continue;
        if (i + 1 == length) {
            fault = "invalid quoted string (escaped character missing after backslash)";
            return 0;
        }
        ++i;
    }
    fault = "unfinished quoted string";
    return 0;
}

}
