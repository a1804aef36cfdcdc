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
 *  The CPU time the process has used so far, user and system, in seconds.
 */
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/**
 *  The messages the CPU time is reported per: the client's own cost, which
 *  is what is left to compare when the broker sets the pace.
 */
constexpr uint64_t cpuPerMessages = 100000;

/**
 *  One measured phase (publishing or consuming): started, then finished
 *  for the messages it handled, after which it holds the rate and the CPU
 *  time per cpuPerMessages messages in milliseconds.
 */
class Phase
{
public:
    void start()
    {
        _started = Clock::now();
        _cpu = cpuSeconds();
    }

    void finish(uint64_t messages)
    {
        messagesPerSecond = rate(messages, Clock::now() - _started);
        cpuMilliseconds = messages > 0 ? (cpuSeconds() - _cpu) * 1000 * cpuPerMessages / messages : 0;
    }

    double messagesPerSecond = 0;
    double cpuMilliseconds = 0;

private:
    Clock::time_point _started;
    double _cpu = 0;
};

/**
 *  Prints both rates with the CPU time beside each, and the program's peak
 *  memory.
 */
inline void report(const Phase &published, const Phase &consumed)
{
    const unsigned long long per = cpuPerMessages;
    std::printf("publish: %.0f msg/s, cpu: %.0f ms per %llu messages\n", published.messagesPerSecond,
                published.cpuMilliseconds, per);
    std::printf("consume: %.0f msg/s, cpu: %.0f ms per %llu messages\n", consumed.messagesPerSecond,
                consumed.cpuMilliseconds, per);
    std::printf("peak memory: %ld KiB\n", peakMemoryKiB());
}

/**
 *  The whole of main: runs the measurement with the command line's
 *  settings. A bad command line prints the usage and gives 2, any other
 *  failure prints one line and gives 1.
 */
inline int runProgram(int argc, char *argv[], const char *program, void (*run)(const Settings &))
{
    try {
        run(parseSettings(argc, argv));
        return EXIT_SUCCESS;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "%s: %s\nusage: %s --address URL --messages N --size S --window W --prefetch P\n", program,
                     error.what(), program);
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return EXIT_FAILURE;
    }
}

}
