/*
 * Creates numbered 1 KiB files and drives two client patterns against a server on a loopback port,
 * turning per-request times and answer counts into NewFiles figures. floodOfNewFiles runs client
 * threads that share one counter, so each number is asked for once, and each thread keeps its
 * connection while answers allow it. newFilesBesideLargeOnes first opens connections that request
 * large files and never read, then asks for one new file per interval on a fresh connection each
 * time. Both gather times locally and merge them into a Tally, whose figures() sorts the times and
 * turns the 200 count into a rate; cpuUs stays zero here.
 */
#include "bench/static/new_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bench/static/answers.h"
#include "bench/support/loopback.h"

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

/** an answer not come within this many seconds counts as failed */
constexpr int answerLimit = 60;

// Each file is this many 'f' bytes with its number written over the start, so no two files are
// alike; file 7 is "7" then 1023 'f'.
constexpr size_t fileSize = 1024;

// A recv in readAnswer that waits past answerLimit fails, so the exchange counts as refused
// instead of blocking the asker; a negative descriptor comes back unchanged, without the option.
int connectLimited(uint16_t port)
{
    const int fd = connectTo(port);
    const timeval limit{answerLimit, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return fd;
}

/** times and counts of many askers */
struct Tally
{
    // Guards all three tallies, since every asker thread calls add as it ends.
    std::mutex mutex;
    std::vector<double> times;
    double answered = 0, refused = 0;

    // Askers call this once at their end, so the lock is taken once per thread, not per request.
    void add(const std::vector<double> &some, double good, double bad)
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.insert(times.end(), some.begin(), some.end());
        answered += good;
        refused += bad;
    }

    // Called after all askers have joined, so it takes no lock. With 5 times the median is the
    // third smallest; with 4 it is the third, the upper of the middle two. Failed exchanges' times
    // are included.
    NewFiles figures(double seconds)
    {
        NewFiles result;
        result.answered = seconds > 0 ? answered / seconds : 0;
        result.refused = refused;
        result.total = answered;
        if (!times.empty()) {
            std::sort(times.begin(), times.end());
            result.medianMs = times[times.size() / 2];
            result.maxMs = times.back();
        }
        return result;
    }
};

}

// Exits the process if mkdir fails; a count of 0 makes only the directory.
void newFiles(const std::string &directory, const std::string &suffix, int count)
{
    if (system(("mkdir -p " + directory).c_str()) != 0) std::exit(1);
    for (int i = 0; i < count; ++i) {
        std::string content(fileSize, 'f');
        const std::string number = std::to_string(i);
        content.replace(0, number.size(), number);
        std::ofstream(directory + "/new-" + number + suffix) << content;
    }
}

NewFiles floodOfNewFiles(uint16_t port, const std::string &prefix, const std::string &suffix, int clients, int seconds,
                         int count)
{
    // next++ hands each thread a distinct number; once numbers reach count, every loop ends.
    std::atomic<int> next{0};
    Tally tally;
    const auto started = Clock::now(), deadline = started + std::chrono::seconds(seconds);
    std::vector<std::thread> askers;
    for (int c = 0; c < clients; ++c)
        askers.emplace_back([&] {
            std::vector<double> times;
            double good = 0, bad = 0;
            int fd = -1;
            for (int n; Clock::now() < deadline && (n = next++) < count;) {
                if (fd < 0) fd = connectLimited(port);
                const auto start = Clock::now();
                sendAll(fd, "GET " + prefix + "/new-" + std::to_string(n) + suffix + " HTTP/1.1\r\nhost: x\r\n\r\n");
                const Answer answer = readAnswer(fd);
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                ++(answer.status == 200 ? good : bad);
                // readAnswer marks an answer kept only for a 200 without connection: close, so
                // after any other answer the next request opens a new connection.
                if (!answer.kept) {
                    close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) close(fd);
            tally.add(times, good, bad);
        });
    for (std::thread &asker : askers) asker.join();
    // The rate is over the wall time until the last asker has joined.
    return tally.figures(std::chrono::duration<double>(Clock::now() - started).count());
}

NewFiles newFilesBesideLargeOnes(uint16_t port, const std::string &prefix, const std::string &suffix, int holders,
                                 int seconds, double interval)
{
    std::vector<int> fds;
    for (int i = 0; i < holders; ++i) {
        // A 4096-byte receive buffer and no reads keep the server from finishing these large files
        // during the measurement; a failed connect holds nothing.
        const int fd = connectTo(port, 4096);
        if (fd < 0) continue;
        sendAll(fd, "GET " + prefix + "/large-" + std::to_string(i) + ".bin HTTP/1.1\r\nhost: x\r\n\r\n");
        fds.push_back(fd);
    }
    // the requests for large files are in before the first new file is asked for
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Tally tally;
    std::vector<double> times;
    double good = 0, bad = 0;
    const auto started = Clock::now(), deadline = started + std::chrono::seconds(seconds);
    for (int n = 0; Clock::now() < deadline; ++n) {
        const auto start = Clock::now();
        const int fd = connectLimited(port);
        sendAll(fd, "GET " + prefix + "/new-" + std::to_string(n) + suffix + " HTTP/1.1\r\nhost: x\r\n\r\n");
        const Answer answer = readAnswer(fd);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ++(answer.status == 200 ? good : bad);
        close(fd);
        // Paces requests from each one's start: if an exchange took longer than interval, this
        // returns at once and the next starts immediately.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval)));
    }
    // Taken before the holders are closed, so only the asking time divides the count.
    const double asked = std::chrono::duration<double>(Clock::now() - started).count();
    for (int fd : fds) close(fd);
    tally.add(times, good, bad);
    return tally.figures(asked);
}

}
