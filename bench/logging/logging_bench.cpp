// Logger throughput: producers write 100-byte lines through a Log into a
// log directory, once without rotation and once with vestrel's rotator chain.
// Printed: lines per second from the first line until the log thread has
// written the last, the median time a producer spends on one line, and the
// lines per second the log thread writes from a full queue.
//
//     logging_bench [lines per producer] [directory]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "logging/directory.h"
#include "logging/log.h"
#include "logging/rotator.h"

using namespace Zorvane::Logging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t lineBytes = 100;
// tag, bracketed time, blank and newline around the text
constexpr size_t lineOverhead = 34;
constexpr size_t maximumSize = 10 << 20;
constexpr size_t fileLimit = 20;
constexpr size_t defaultLines = 1000000;
constexpr int mostProducers = 4;

struct Figures
{
    double linesPerSecond;
    double medianNanoseconds;
};

// the producer's cost of one line through a Proxy, as services write
Figures run(Log &log, int producers, size_t lines)
{
    const std::string text(lineBytes - lineOverhead, 'x');
    std::vector<std::vector<double>> costs(producers);
    Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            auto &mine = costs[p];
            mine.reserve(lines);
            for (size_t i = 0; i < lines; ++i) {
                Clock::time_point before = Clock::now();
                log.proxy(1) << text << std::flush;
                mine.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
            }
        });
    }
    for (auto &thread : threads) thread.join();
    log.flush();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto &mine : costs) all.insert(all.end(), mine.begin(), mine.end());
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    return {static_cast<double>(lines) * producers / seconds, all[all.size() / 2]};
}

// the log thread alone: lines queued while it is held, then timed from its
// release until the last line is in the file
double drain(Log &log, size_t lines)
{
    const std::string text(lineBytes - lineOverhead, 'x');
    std::mutex hold;
    hold.lock();
    log.execute([&hold] { std::lock_guard<std::mutex> wait(hold); }, false);
    for (size_t i = 0; i < lines; ++i) log.onMessage(1, std::string(text));
    Clock::time_point start = Clock::now();
    hold.unlock();
    log.flush();
    return static_cast<double>(lines) / std::chrono::duration<double>(Clock::now() - start).count();
}

}

int main(int argc, char *argv[])
{
    size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : defaultLines;
    std::string directory = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    directory += "/logging_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(directory);
    CompressionRotator compression;
    MaxSizeRotator size(maximumSize, &compression);
    LimitedRotator limit(fileLimit, &size);
    struct Setup
    {
        const char *title;
        Rotator *rotator;
    };
    const Setup setups[] = {{"one file, no rotation", nullptr},
                            {"rotation at 10 MiB with gzip, 20 files (vestrel's chain)", &limit}};
    std::printf("lines of %zu bytes, %zu per producer\n", lineBytes, lines);
    for (const auto &setup : setups) {
        std::printf("%s\n", setup.title);
        // a queue that takes every line: what is measured is writing, not dropping
        Log log(0, nullptr, std::max(Log::defaultCapacity, mostProducers * lines));
        Directory file(log, directory, setup.rotator ? "chain.log" : "plain.log", setup.rotator);
        for (int producers : {1, mostProducers}) {
            Figures figures = run(log, producers, lines);
            std::printf("  %d producer%s: %.0f lines/s written, producer median %.0f ns per line\n", producers,
                        producers > 1 ? "s" : " ", figures.linesPerSecond, figures.medianNanoseconds);
        }
        std::printf("  log thread alone: %.0f lines/s written\n", drain(log, lines));
    }
    std::filesystem::remove_all(directory);
    return 0;
}
