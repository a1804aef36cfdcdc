#include "mime/fields/quoted_string.h"

#include <cctype>
#include <stdexcept>

namespace Zorvane::Mime {

QuotedString::QuotedString(const char *text, size_t length)
{
    if (length == 0 || text[0] != '"') return;
    for (size_t i = 1; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) _eightbit = true;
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
        } else if (c == '\r' || c == '\n') {
            continue;
        } else if (std::isspace(c)) {
            _value.push_back(' ');
        } else {
            _value.push_back(text[i]);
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
