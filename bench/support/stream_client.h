#pragma once
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/process.h"

namespace Bench {

/**
 *  A fast client that also reads: one thread sends the unit back to back
 *  over the connected descriptor for the seconds, another reads and counts
 *  what comes back meanwhile. The bytes received.
 */
inline uint64_t streamFor(int fd, const std::string &unit, double seconds)
{
    // the threads look at the clock at least this often
    const timeval look{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &look, sizeof(look));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &look, sizeof(look));
    std::string run;
    while (run.size() < 262144) run += unit;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::atomic<uint64_t> received{0};
    std::thread reader([&] {
        std::vector<char> chunk(1 << 20);
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t got = recv(fd, chunk.data(), chunk.size(), 0);
            if (got > 0) received += uint64_t(got);
            else if (got == 0 || (errno != EAGAIN && errno != EINTR)) break;
        }
    });
    size_t offset = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t sent = send(fd, run.data() + offset, run.size() - offset, MSG_NOSIGNAL);
        if (sent > 0) offset = (offset + size_t(sent)) % unit.size();
        else if (sent == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    reader.join();
    return received;
}

/** what streamFor got through a server process, and the server's resident memory before and after (KiB) */
struct ServerStream
{
    uint64_t received = 0;
    size_t before = 0, after = 0;
};

/** streamFor over the descriptor to the server process; the descriptor is closed and the server stopped afterwards */
inline ServerStream streamThrough(pid_t server, int fd, const std::string &unit, double seconds)
{
    ServerStream figures;
    figures.before = processStatusKiB(server, "VmRSS");
    figures.received = streamFor(fd, unit, seconds);
    figures.after = processStatusKiB(server, "VmRSS");
    close(fd);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return figures;
}

}
