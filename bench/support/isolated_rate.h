#pragma once
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

/** CPU seconds of this process, user and system */
inline double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/** operations per CPU second of count runs of the operation */
template <typename Operation> double rate(size_t count, Operation operation)
{
    const double start = cpuSeconds();
    for (size_t i = 0; i < count; ++i) operation();
    return static_cast<double>(count) / (cpuSeconds() - start);
}

/**
 *  The rate of one contender measured in a process of its own, warmed up
 *  there first: no side inherits another's heap, caches or page faults.
 *  The child's figure comes back through a pipe; 0 when it did not.
 */
template <typename Operation> double isolatedRate(size_t count, Operation operation)
{
    int ends[2];
    if (pipe(ends) != 0) return 0;
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        rate(std::max<size_t>(count / 10, 1), operation);
        double measured = rate(count, operation);
        ssize_t written = write(ends[1], &measured, sizeof measured);
        _exit(written == sizeof measured ? 0 : 1);
    }
    close(ends[1]);
    double measured = 0;
    if (child < 0 || read(ends[0], &measured, sizeof measured) != sizeof measured) measured = 0;
    close(ends[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return measured;
}

inline double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/** the first three figures of /proc/loadavg */
inline std::string load()
{
    std::string text;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        char buffer[64] = {};
        if (std::fgets(buffer, sizeof buffer, file)) text = buffer;
        std::fclose(file);
    }
    size_t cut = 0;
    for (int fields = 0; fields < 3 && cut != std::string::npos; ++fields) cut = text.find(' ', cut + 1);
    return text.substr(0, cut);
}

}
