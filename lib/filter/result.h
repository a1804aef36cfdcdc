#pragma once
#include <cstddef>
#include <istream>
#include <string>

namespace Zorvane::Filter {

/**
 *  Anything that takes bytes: the sinks and, through Filter, every element of
 *  a chain. Each call returns the number of bytes the sink end took.
 *
 *  The persistent flag of append: true promises that the bytes stay valid and
 *  unchanged as long as the chain exists (a sink may keep a pointer to them),
 *  false that they must be copied before the call returns.
 */
class Result
{
public:
    // input streams are read in blocks of this size
    static constexpr size_t blockSize = 4096;

    virtual ~Result() = default;

    virtual size_t append(const char *data, size_t size, bool persistent) = 0;
    virtual size_t append(const std::string &data) { return append(data.data(), data.size(), false); }
    virtual size_t append(std::istream &stream);
    virtual size_t append(char c) { return append(&c, 1, false); }

    // pushes out what the element holds; a sink has nothing to push
    virtual size_t flush() { return 0; }
};

}
