#pragma once
#include <cstdint>

namespace Zorvane::Toolbox {

/**
 *  Random numbers from a per-thread MT19937, seeded once per thread from the
 *  platform's random device. No locking; threads never share state.
 */
class Random
{
public:
    static uint32_t rand();
};

}
