/*
 * Appends bytes to a buffer that realloc grows in steps of at least 4096 bytes, and frees it on
 * destruction.
 */
#include "dns/canonicalizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace DNS {

namespace {
constexpr size_t least = 4096;
}

Canonicalizer::~Canonicalizer() { free(_data); }

bool Canonicalizer::reserve(size_t n)
{
    size_t grown = _capacity + std::max(n, least);
    auto *data = static_cast<unsigned char *>(realloc(_data, grown));
    if (!data) return false;
    _data = data;
    _capacity = grown;
    return true;
}

bool Canonicalizer::add(const unsigned char *data, size_t size)
{
    // It grows only when the remaining room is too short; on failure the data and size stay as
    // they were.
    if (_capacity - _size < size && !reserve(size)) return false;
    if (size > 0) memcpy(_data + _size, data, size);
    _size += size;
    return true;
}

bool Canonicalizer::add32(uint32_t value)
{
    // Most significant byte first: 0x01020304 is added as 01 02 03 04.
    unsigned char bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return add(bytes, sizeof bytes);
}

}
