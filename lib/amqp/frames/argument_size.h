#pragma once
#include <cstdint>
#include <string>

#include "amqp/fields/table.h"

namespace AMQP {

// Encoded sizes of method arguments, so that a frame knows its payload size
// before anything is written. A string too long for its kind is refused by
// its field when the frame stores it.
inline uint32_t shortStringSize(const std::string &value)
{
    return static_cast<uint32_t>(sizeof(uint8_t) + value.size());
}

inline uint32_t longStringSize(const std::string &value)
{
    return static_cast<uint32_t>(sizeof(uint32_t) + value.size());
}

inline uint32_t tableSize(const Table &table) { return static_cast<uint32_t>(table.size()); }

}
