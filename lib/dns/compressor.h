#pragma once
#include <cstddef>

namespace DNS {

/**
 *  The table of earlier names that ns_name_compress points back to: the
 *  message start, then up to 18 names written so far, then a null pointer.
 */
class Compressor
{
private:
    static constexpr size_t slots = 20;
    const unsigned char *_pointers[slots] = {};

public:
    explicit Compressor(const unsigned char *message) { _pointers[0] = message; }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;
    virtual ~Compressor() = default;

    /** writes the name at the destination; the bytes written, or negative when it does not fit or is invalid */
    int add(const char *name, unsigned char *destination, size_t room);

    /** forgets the names written at or after the position (bytes that are given back) */
    void forget(const unsigned char *position);
};

}
