#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  A run of text that could not be parsed, up to the first stop character
 *  (a C string, not copied) outside comments and quoted strings. A broken
 *  comment or quoted string makes the run take the rest of the text; it never
 *  throws.
 */
class Mess
{
private:
    size_t _size = 0;

public:
    Mess(const char *text, size_t length, const char *stops);
    virtual ~Mess() = default;

    size_t size() const { return _size; }
};

}
