/*
 * Measures an RFC 5322 comment, tracking its nesting and escapes; the constructor throws whatever
 * fault measure() sets.
 */
#include "mime/fields/comment.h"

#include <stdexcept>

namespace Zorvane::Mime {

Comment::Comment(const char *text, size_t length)
{
    const char *fault = nullptr;
    _size = measure(text, length, fault);
    if (fault != nullptr) throw std::runtime_error(fault);
}

size_t Comment::measure(const char *text, size_t length, const char *&fault)
{
    // A missing opening parenthesis is no error: the result is 0 with fault left null.
    if (length == 0 || text[0] != '(') return 0;
    size_t depth = 1;
    for (size_t i = 1; i < length; ++i) {
        switch (text[i]) {
        case '\\':
            if (i + 1 == length) {
                fault = "invalid comment (escaped character missing after backslash)";
                return 0;
            }
            ++i;
            break;
        case '(': ++depth; break;
        case ')':
            // For (a(b)c) the depth goes 1, 2, 1, 0 at index 6, giving 7 bytes.
            if (--depth == 0) return i + 1;
            break;
        default: break;
        }
    }
    fault = "unfinished comment";
    return 0;
}

}
