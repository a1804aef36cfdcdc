/*
 * Builds a sparse large file and 4 KiB numbered files, then measures one client fetching new files
 * while many connections download the large file slowly. slowReaders opens the readers with small
 * receive buffers and waits until each has data pending or a shared deadline passes. A trickler
 * thread then takes up to a KiB from each reader every quarter second while the main thread asks
 * for new-<n>.html in order on a keep-alive connection. The trickler is stopped and joined before
 * the readers are closed, since it reads their descriptors.
 */
#include "bench/static/slow_readers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/static/answers.h"
#include "bench/support/loopback.h"

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

/** what a reader takes at a time, and how often */
constexpr size_t trickle = 1024;
// At most 1 KiB per reader every 250 ms, 4 KiB/s each; 64 readers take at most 256 KiB/s together.
constexpr auto trickleInterval = std::chrono::milliseconds(250);

/** a reader's receive buffer: the server cannot hand it the file at once */
constexpr int readerBuffer = 4096;

/** the asker waits this long for an answer before it counts as failed */
constexpr int answerLimit = 60;

/** the readers must each have had bytes within this time, or the measurement goes on without */
constexpr auto readersLimit = std::chrono::seconds(30);

// Content is 'n' bytes with the file's number over the start.
constexpr size_t newFileSize = 4096;

}

void slowFiles(const std::string &directory, off_t large, int files)
{
    if (system(("mkdir -p " + directory).c_str()) != 0) std::exit(1);
    // ftruncate on the fresh, truncated file sets its size without writing data; any failure here
    // exits the process.
    int fd = open((directory + "/large.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, large) != 0) std::exit(1);
    close(fd);
    for (int i = 0; i < files; ++i) {
        std::string content(newFileSize, 'n');
        const std::string number = std::to_string(i);
        content.replace(0, number.size(), number);
        std::ofstream(directory + "/new-" + number + ".html") << content;
    }
}

SlowReaders slowReaders(uint16_t port, const std::string &prefix, int readers, int seconds, int files)
{
    std::vector<int> fds;
    for (int i = 0; i < readers; ++i) {
        int fd = connectTo(port, readerBuffer);
        if (fd < 0) continue;
        sendAll(fd, "GET " + prefix + "/large.bin HTTP/1.1\r\nhost: x\r\n\r\n");
        fds.push_back(fd);
    }
    // each reader is being answered before the asker starts
    const auto readersDeadline = Clock::now() + readersLimit;
    // MSG_PEEK checks for data without taking it; the deadline is shared, so all readers together
    // wait at most 30 s.
    for (int fd : fds) {
        char byte;
        while (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 && Clock::now() < readersDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> trickled{0};
    std::thread trickler([&] {
        char piece[trickle];
        while (!stop.load()) {
            for (int fd : fds) {
                // MSG_DONTWAIT keeps a reader with nothing pending from stalling the others;
                // results of 0 or -1 are ignored.
                ssize_t got = recv(fd, piece, sizeof(piece), MSG_DONTWAIT);
                if (got > 0) trickled += size_t(got);
            }
            std::this_thread::sleep_for(trickleInterval);
        }
    });
    SlowReaders figures;
    std::vector<double> times;
    const auto started = Clock::now(), deadline = started + std::chrono::seconds(seconds);
    int fd = -1;
    // Stops after the last file number or at the deadline, whichever comes first.
    for (int n = 0; n < files && Clock::now() < deadline; ++n) {
        if (fd < 0) {
            fd = connectTo(port);
            const timeval limit{answerLimit, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        }
        const auto start = Clock::now();
        sendAll(fd, "GET " + prefix + "/new-" + std::to_string(n) + ".html HTTP/1.1\r\nhost: x\r\n\r\n");
        const Answer answer = readAnswer(fd);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A failed exchange has status 0 and so counts as refused.
        if (answer.status == 200) ++figures.answered;
        else ++figures.refused;
        if (!answer.kept) {
            close(fd);
            fd = -1;
        }
    }
    // Measured before stopping the trickler, so the rate covers only the asking.
    const double asked = std::chrono::duration<double>(Clock::now() - started).count();
    if (fd >= 0) close(fd);
    stop = true;
    trickler.join();
    for (int reader : fds) close(reader);
    figures.answered /= asked;
    figures.trickled = double(trickled.load());
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        figures.medianMs = times[times.size() / 2];
        figures.maxMs = times.back();
    }
    return figures;
}

}
