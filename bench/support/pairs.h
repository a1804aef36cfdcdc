#pragma once
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Paired measurements of our side and a peer: interleaved, in alternating
// order, each side in a fresh process, judged on the median ratio.
namespace Bench {

/** the first three fields of /proc/loadavg */
inline std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

/**
 *  Runs the measurement in a forked child, so that it meets a fresh heap
 *  and nothing of an earlier measurement, and returns its figures. A child
 *  that fails ends the benchmark.
 */
inline std::vector<double> inChild(size_t figures, const std::function<std::vector<double>()> &measure)
{
    std::fflush(stdout);
    int pipes[2];
    if (pipe(pipes) != 0) std::exit(1);
    pid_t child = fork();
    if (child < 0) std::exit(1);
    if (child == 0) {
        close(pipes[0]);
        std::vector<double> result = measure();
        result.resize(figures);
        const auto bytes = static_cast<ssize_t>(result.size() * sizeof(double));
        bool written = write(pipes[1], result.data(), static_cast<size_t>(bytes)) == bytes;
        std::fflush(stdout);
        _exit(written ? 0 : 1);
    }
    close(pipes[1]);
    std::vector<double> result(figures);
    const auto bytes = static_cast<ssize_t>(figures * sizeof(double));
    ssize_t got = read(pipes[0], result.data(), static_cast<size_t>(bytes));
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != bytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measurement failed\n");
        std::exit(1);
    }
    return result;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/**
 *  Runs count pairs of the two measurements, ours first in the odd pairs
 *  and the peer first in the even ones; prints each pair with the load
 *  before it and each figure's ratio ours/peer, then each figure's median
 *  ratio and range. Returns the ratios, one list per figure.
 */
inline std::vector<std::vector<double>> runPairs(int count, const std::vector<std::string> &names,
                                                 const std::function<std::vector<double>()> &ours,
                                                 const std::function<std::vector<double>()> &peer)
{
    std::vector<std::vector<double>> ratios(names.size());
    for (int pair = 1; pair <= count; ++pair) {
        const bool oursFirst = pair % 2 == 1;
        const std::string load = loadAverage();
        std::vector<double> first = oursFirst ? ours() : peer();
        std::vector<double> second = oursFirst ? peer() : ours();
        const std::vector<double> &mine = oursFirst ? first : second;
        const std::vector<double> &theirs = oursFirst ? second : first;
        std::printf("pair %d (%s first), load %s:", pair, oursFirst ? "ours" : "peer", load.c_str());
        for (size_t i = 0; i < names.size(); ++i) {
            double ratio = theirs[i] != 0 ? mine[i] / theirs[i] : 0;
            ratios[i].push_back(ratio);
            std::printf("%s %s ours %.2f peer %.2f ratio %.2f", i ? ";" : "", names[i].c_str(), mine[i], theirs[i],
                        ratio);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        auto [low, high] = std::minmax_element(ratios[i].begin(), ratios[i].end());
        std::printf("%s: median ratio ours/peer %.2f (range %.2f-%.2f, %d pairs)\n", names[i].c_str(),
                    median(ratios[i]), *low, *high, count);
    }
    return ratios;
}

/** stops a contender's process with the signal and returns its CPU seconds (user and system, its children too) */
inline double stopAndMeasure(pid_t pid, int signal)
{
    kill(pid, signal);
    int status = 0;
    struct rusage usage
    {};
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
