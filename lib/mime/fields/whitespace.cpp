/*
 * Measures the white space at the start of a text and, with comments set, any comments among it,
 * stopping at the first other byte; the constructor turns a fault into a throw.
 */
#include "mime/fields/whitespace.h"

#include <stdexcept>

#include "mime/fields/comment.h"

namespace Zorvane::Mime {

Whitespace::Whitespace(const char *text, size_t length, bool comments)
{
    const char *fault = nullptr;
    _size = measure(text, length, comments, fault);
    if (fault != nullptr) throw std::runtime_error(fault);
}

size_t Whitespace::measure(const char *text, size_t length, bool comments, const char *&fault)
{
    size_t size = 0;
    while (size < length) {
        if (white(text[size])) {
            ++size;
        } else if (comments && text[size] == '(') {
            const size_t comment = Comment::measure(text + size, length - size, fault);
            // A broken comment ends the count before its opening parenthesis.
            if (fault != nullptr) return size;
            size += comment;
        } else {
            break;
        }
    }
    return size;
}

}
