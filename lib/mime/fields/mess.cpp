#include "mime/fields/mess.h"

#include <cstring>

#include "mime/fields/comment.h"
#include "mime/fields/quoted_string.h"

namespace Zorvane::Mime {

Mess::Mess(const char *text, size_t length, const char *stops)
{
    size_t stopCount = std::strlen(stops);
    while (_size < length) {
        char c = text[_size];
        if (std::memchr(stops, c, stopCount)) return;
        const char *fault = nullptr;
        size_t size = 1;
        if (c == '(') size = Comment::measure(text + _size, length - _size, fault);
        else if (c == '"') size = QuotedString::measure(text + _size, length - _size, fault);
        if (fault != nullptr) {
            _broken = _size;
            _size = length;
            return;
        }
        _size += size;
    }
}

}
