/*
 * Draws numbers from a thread_local MT19937 that each thread seeds from the random device on its
 * first call.
 */
#include "toolbox/random.h"

#include <random>

namespace Zorvane::Toolbox {

uint32_t Random::rand()
{
    thread_local std::random_device device("default");
    thread_local std::mt19937 generator(device());
    return generator();
}

}
