#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <sys/resource.h>

#include "settings.h"
#include "system_calls.h"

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
 *  What the process has used so far: user and system CPU time in seconds,
 *  and the times it gave up the processor to wait.
 */
struct Usage
{
    double user = 0;
    double system = 0;
    long waits = 0;

    static Usage now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](const timeval &time) { return time.tv_sec + time.tv_usec / 1e6; };
        return {seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_nvcsw};
    }
};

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
        _usage = Usage::now();
        _calls = SystemCalls::process().count();
    }

    void finish(uint64_t messages)
    {
        messagesPerSecond = rate(messages, Clock::now() - _started);
        if (messages == 0) return;
        const uint64_t calls = SystemCalls::process().count() - _calls;
        const Usage usage = Usage::now();
        const double scale = 1000.0 * cpuPerMessages / messages;
        userMilliseconds = (usage.user - _usage.user) * scale;
        systemMilliseconds = (usage.system - _usage.system) * scale;
        cpuMilliseconds = userMilliseconds + systemMilliseconds;
        waitsPerThousand = static_cast<double>(usage.waits - _usage.waits) * 1000 / messages;
        callsPerThousand = static_cast<double>(calls) * 1000 / messages;
    }

    double messagesPerSecond = 0;
    double cpuMilliseconds = 0;
    double userMilliseconds = 0;
    double systemMilliseconds = 0;
    // voluntary context switches: how often the client slept for input
    double waitsPerThousand = 0;
    // system calls entered, when SystemCalls counts them
    double callsPerThousand = 0;

private:
    Clock::time_point _started;
    Usage _usage;
    uint64_t _calls = 0;
};

inline void printPhase(const char *name, const Phase &phase)
{
    std::printf("%s: %.0f msg/s, cpu: %.0f ms per %llu messages (user %.0f, system %.0f), waits: %.0f per 1000 "
                "messages\n",
                name, phase.messagesPerSecond, phase.cpuMilliseconds, static_cast<unsigned long long>(cpuPerMessages),
                phase.userMilliseconds, phase.systemMilliseconds, phase.waitsPerThousand);
    if (SystemCalls::process().counting())
        std::printf("%s: system calls: %.0f per 1000 messages\n", name, phase.callsPerThousand);
}

/**
 *  Prints both rates with the CPU time beside each, and the program's peak
 *  memory.
 */
inline void report(const Phase &published, const Phase &consumed)
{
    printPhase("publish", published);
    printPhase("consume", consumed);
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
