#pragma once
#include <cstddef>
#include <cstdint>

namespace DNS {

/** a growing byte buffer that record data is appended to */
class Canonicalizer
{
private:
    unsigned char *_data = nullptr;
    size_t _capacity = 0;
    size_t _size = 0;

public:
    Canonicalizer() = default;
    Canonicalizer(const Canonicalizer &) = delete;
    Canonicalizer &operator=(const Canonicalizer &) = delete;
    virtual ~Canonicalizer();

    /** grows by the larger of n and 4096 bytes; false when memory cannot be had (the old buffer stays) */
    bool reserve(size_t n);
    bool add32(uint32_t value);
    bool add(const unsigned char *data, size_t size);

    const unsigned char *data() const { return _data; }
    size_t size() const { return _size; }
};

}
