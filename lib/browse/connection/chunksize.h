#pragma once
#include <cstddef>
#include <cstdint>

namespace Zorvane::Browse {

/**
 *  The chunk-size line of a chunked body, given without its line end: 1 to
 *  16 hexadecimal digits, optionally followed by white space and a ";" that
 *  begins an extension (ignored, but free of control characters). Anything
 *  else would let a peer make one size mean two things, so it is refused.
 */
class Chunksize
{
private:
    uint64_t _value = 0;

public:
    // enough for every 64-bit size
    static constexpr size_t maximumDigits = 16;

    /** throws "invalid chunk size" */
    Chunksize(const char *data, size_t size);
    virtual ~Chunksize() = default;

    uint64_t value() const { return _value; }
};

}
