#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/resource.h>
#include "settings.h"

// What both throughput programs print, and how they end.
namespace Bench {

using Clock = std::chrono::steady_clock;

/**
 *  Messages per second over the elapsed time; 0 when no time passed.
 */
inline double rate(uint64_t count, Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? count / seconds : 0;
}

inline long peakMemoryKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/**
 *  Prints both rates and the program's peak memory.
 */
inline void report(double published, double consumed)
{
    std::printf("publish: %.0f msg/s\n", published);
    std::printf("consume: %.0f msg/s\n", consumed);
    std::printf("peak memory: %ld KiB\n", peakMemoryKiB());
}

/**
 *  The whole of main: runs the measurement with the command line's
 *  settings. A bad command line prints the usage and gives 2, any other
 *  failure prints one line and gives 1.
 */
inline int runProgram(int argc, char *argv[], const char *program, void (*run)(const Settings &))
{
    try
    {
        run(parseSettings(argc, argv));
        return EXIT_SUCCESS;
    }
    catch (const UsageError &error)
    {
        std::fprintf(stderr, "%s: %s\nusage: %s --address URL --messages N --size S --window W --prefetch P\n",
                     program, error.what(), program);
        return 2;
    }
    catch (const std::exception &error)
    {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return EXIT_FAILURE;
    }
}

}
