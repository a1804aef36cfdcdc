#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  A run of text that could not be parsed, up to the first stop character
 *  (a C string, not copied) outside comments and quoted strings. A broken
 *  comment or quoted string makes the run take the rest of the text; it never
 *  throws, so a reader that skips millions of broken items pays none.
 */
class Mess
{
private:
    size_t _size = 0;
    size_t _broken = npos;

public:
    static constexpr size_t npos = size_t(-1);

    Mess(const char *text, size_t length, const char *stops);
    virtual ~Mess() = default;

    size_t size() const { return _size; }
    // where the broken comment or quoted string that ran the run to the end
    // of the text starts, or npos
    size_t broken() const { return _broken; }
};

}
