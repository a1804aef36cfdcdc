#pragma once
#include <cstddef>

namespace Zorvane::Filter {

/**
 *  A number of bytes and a number of characters, used for line limits and
 *  for the text a filter holds.
 */
class BufferSize
{
public:
    size_t bytes = 0;
    size_t characters = 0;

    BufferSize() = default;
    BufferSize(size_t bytes, size_t characters) : bytes(bytes), characters(characters) {}
    virtual ~BufferSize() = default;

    // counts one more byte, and one more character when the byte starts one
    void add(char c)
    {
        bytes++;
        if (startsCharacter(c)) characters++;
    }

    // bytes that start a character: 7-bit bytes and UTF-8 lead bytes
    static bool startsCharacter(char c)
    {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 || byte >= 0xC0;
    }
};

}
