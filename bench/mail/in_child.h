#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Bench {

/** kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:") */
inline long statusKilobytes(const char *name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(name));
    return 0;
}

/** user and system CPU seconds of this process */
inline double processCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/**
 *  Runs work in a process of its own, so that its CPU and peak memory are
 *  its alone, and returns what it returned (a plain value, passed through
 *  a pipe), or a default value when the process ended without one.
 */
template <class Result, class Work> Result inChild(Work work)
{
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const Result result = work();
        ssize_t written = write(ends[1], &result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(ends[1]);
    Result result{};
    if (child < 0 || read(ends[0], &result, sizeof result) != sizeof result) result = {};
    close(ends[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return result;
}

}
