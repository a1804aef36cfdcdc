#include "mime/fields/comment.h"

#include <stdexcept>

namespace Zorvane::Mime {

Comment::Comment(const char *text, size_t length)
{
    if (length == 0 || text[0] != '(') return;
    size_t depth = 1;
    for (size_t i = 1; i < length; ++i) {
        switch (text[i]) {
        case '\\':
            if (i + 1 == length)
                throw std::runtime_error("invalid comment (escaped character missing after backslash)");
            ++i;
            break;
        case '(': ++depth; break;
        case ')':
            if (--depth == 0) {
                _size = i + 1;
                return;
            }
            break;
        default: break;
        }
    }
    throw std::runtime_error("unfinished comment");
}

}
