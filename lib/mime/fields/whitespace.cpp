#include "mime/fields/whitespace.h"

#include <cctype>

#include "mime/fields/comment.h"

namespace Zorvane::Mime {

Whitespace::Whitespace(const char *text, size_t length, bool comments)
{
    while (_size < length) {
        if (std::isspace(static_cast<unsigned char>(text[_size]))) {
            ++_size;
        } else if (comments && text[_size] == '(') {
            _size += Comment(text + _size, length - _size).size();
        } else {
            break;
        }
    }
}

}
