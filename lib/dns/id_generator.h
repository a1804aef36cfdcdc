#pragma once
#include <cstddef>
#include <cstdint>

namespace DNS {

/**
 *  Query ids from the kernel's cryptographic source (getrandom), so that an
 *  off-path sender cannot predict them. Safe to use from any thread: each
 *  thread draws from a buffer of its own.
 */
class IdGenerator
{
public:
    IdGenerator() = default;
    virtual ~IdGenerator() = default;

    /** the next id, uniform over 1..65535 */
    uint16_t generate();

    /** the most lookups one resolver lets run at once: half the id space */
    static constexpr size_t capacity() { return 32768; }
};

/** the ids of every query of the process */
extern IdGenerator randomids;

}
