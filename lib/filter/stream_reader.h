#pragma once
#include <cstddef>
#include <istream>

#include "filter/result.h"

namespace Zorvane::Filter {

/**
 *  Reads a stream in blocks of Result::blockSize bytes and hands each block
 *  (the last may be short or empty) to the function until the stream is no
 *  longer good; returns the sum of the function's results, 0 for a stream not
 *  good at the start.
 */
template <typename Function> size_t readBlocks(std::istream &stream, Function &&function)
{
    size_t count = 0;
    char block[Result::blockSize];
    while (stream.good()) {
        stream.read(block, Result::blockSize);
        count += function(block, static_cast<size_t>(stream.gcount()));
    }
    return count;
}

}
