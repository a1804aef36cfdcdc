#pragma once
#include <cstddef>

namespace Zorvane::Mime {

/**
 *  White space read from the start of a text; with comments set, comments in
 *  between are consumed too (CFWS). A broken comment throws.
 */
class Whitespace
{
private:
    size_t _size = 0;

public:
    Whitespace(const char *text, size_t length, bool comments);
    virtual ~Whitespace() = default;

    size_t size() const { return _size; }

    // the same without a throw: a broken comment gives what came before it,
    // with fault set to the error the constructor throws
    static size_t measure(const char *text, size_t length, bool comments, const char *&fault);

    // whether the byte is white space as isspace has it in the C locale (space,
    // and tab to CR, which stand together), without a call: lists of millions of
    // items ask it per byte
    static constexpr bool white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
};
}
