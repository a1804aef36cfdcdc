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
};

}
