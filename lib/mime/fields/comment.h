#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  An RFC 5322 comment read from the start of a text, nested parentheses and
 *  backslash escapes included. A text that does not start with "(" gives an
 *  empty comment; a broken one throws.
 */
class Comment
{
private:
    size_t _size = 0;

public:
    Comment(const char *text, size_t length);
    virtual ~Comment() = default;

    // the bytes consumed, parentheses included
    size_t size() const { return _size; }

    // the same without a throw: a broken comment gives 0 with fault set to
    // the error the constructor throws (for readers that skip broken items)
    static size_t measure(const char *text, size_t length, const char *&fault);
};

}
