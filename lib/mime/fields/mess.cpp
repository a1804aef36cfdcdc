#include "mime/fields/mess.h"

#include <cstring>
#include <stdexcept>

#include "mime/fields/comment.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

Mess::Mess(const char *text, size_t length, const char *stops)
{
    size_t stopCount = std::strlen(stops);
    while (_size < length) {
        char c = text[_size];
        if (std::memchr(stops, c, stopCount)) return;
        try {
            if (c == '(') _size += Comment(text + _size, length - _size).size();
            else if (c == '"') _size += QuotedString(text + _size, length - _size).size();
            else ++_size;
        } catch (const std::runtime_error &) {
            _size = length;
        }
    }
}

}
