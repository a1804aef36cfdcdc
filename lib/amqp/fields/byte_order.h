#pragma once
#include <bit>
#include <cstdint>

namespace AMQP {

// Converts between host order and network order (big-endian); the same
// swap serves both directions.
inline uint8_t bigEndian(uint8_t value) { return value; }
inline uint16_t bigEndian(uint16_t value)
{
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(value);
    return value;
}
inline uint32_t bigEndian(uint32_t value)
{
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(value);
    return value;
}
inline uint64_t bigEndian(uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(value);
    return value;
}

}
