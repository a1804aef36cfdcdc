#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The command line shared by both throughput programs:
//     --address URL --messages N --size S --window W --prefetch P
namespace Bench {

constexpr uint16_t maxPrefetch = UINT16_MAX;

struct Settings
{
    std::string address = "amqp://guest:guest@127.0.0.1:5672/";
    uint64_t messages = 100000;
    uint64_t size = 1024;
    uint64_t window = 1000;
    uint64_t prefetch = 100;
};

/**
 *  A bad command line: reported with the usage text.
 */
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline uint64_t parseCount(const char *name, const char *text, uint64_t minimum, uint64_t maximum)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < minimum || value > maximum) {
        throw UsageError(std::string(name) + " takes a number from " + std::to_string(minimum) + " to " +
                         std::to_string(maximum) + ", not \"" + text + "\"");
    }
    return value;
}

inline Settings parseSettings(int argc, char *argv[])
{
    Settings settings;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) throw UsageError(name + " needs a value");
        const char *value = argv[i + 1];
        if (name == "--address") settings.address = value;
        else if (name == "--messages") settings.messages = parseCount("--messages", value, 1, UINT32_MAX);
        else if (name == "--size") settings.size = parseCount("--size", value, 0, UINT32_MAX);
        else if (name == "--window") settings.window = parseCount("--window", value, 1, UINT32_MAX);
        else if (name == "--prefetch") settings.prefetch = parseCount("--prefetch", value, 1, maxPrefetch);
        else throw UsageError("unknown option " + name);
    }
    return settings;
}

}
