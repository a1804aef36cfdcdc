#include "toolbox/unique_key.h"

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>

#include "toolbox/random.h"
#include "toolbox/uuid.h"

namespace Zorvane::Toolbox {

namespace {

constexpr size_t uuidBytes = 16;
constexpr size_t uuidText = 37;
constexpr size_t randomLength = 32;
constexpr const char *hexDigits = "0123456789abcdef";

/** libuuid's text form, or false when libuuid is missing or broken */
bool fromUuid(std::string &key)
{
    if (!Uuid::valid()) return false;
    try {
        unsigned char uuid[uuidBytes];
        char text[uuidText];
        Uuid::generate(uuid);
        Uuid::unparse(uuid, text);
        key.assign(text);
        return true;
    } catch (const std::runtime_error &) {
        // a libuuid without one of the functions: the random form serves
        return false;
    }
}

/**
 *  A number for the random form: from Random, or, when the platform's random
 *  device fails, from a generator seeded by the clock and a process-wide
 *  count, so that keys still differ.
 */
uint32_t number()
{
    try {
        return Random::rand();
    } catch (const std::exception &) {
        static std::atomic<uint64_t> count{0};
        thread_local std::mt19937 fallback(
            uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^ uint32_t(++count));
        return fallback();
    }
}

}

UniqueKey::UniqueKey(Source source)
{
    if (source == Source::automatic && fromUuid(*this)) return;
    while (size() < randomLength) {
        uint32_t value = number();
        // the bytes in memory order, least significant first
        for (int byte = 0; byte < 4; ++byte, value >>= 8) {
            push_back(hexDigits[(value >> 4) & 0xF]);
            push_back(hexDigits[value & 0xF]);
        }
    }
}

}
