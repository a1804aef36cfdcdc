#pragma once
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Bench {

/** the machine's load averages, as /proc/loadavg writes them */
inline std::string load()
{
    std::string one, five, fifteen;
    std::ifstream("/proc/loadavg") >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

/** stops a contender's process with the signal and returns its CPU seconds (user and system, its children too) */
inline double stopAndMeasure(pid_t pid, int signal)
{
    kill(pid, signal);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return 0.;
    auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

/** the median and the range of ratios */
struct Ratios
{
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    double median() const
    {
        if (values.empty()) return 0.;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.;
    }
    double lowest() const { return values.empty() ? 0. : *std::min_element(values.begin(), values.end()); }
    double highest() const { return values.empty() ? 0. : *std::max_element(values.begin(), values.end()); }
};

}
