/*
 * Bounds a socket's blocking writes and reads wall-clock seconds for worker threads.
 */
#include "httpd/server/worker_stall.h"

#include <chrono>
#include <cmath>

#include <sys/socket.h>
#include <sys/time.h>

namespace Zorvane::Httpd {

void WorkerStall::bound(int fd, double seconds)
{
    const double whole = std::floor(seconds);
    // For example, 1.25 seconds becomes 1 second and 250000 microseconds.
    timeval limit{static_cast<time_t>(whole), static_cast<suseconds_t>((seconds - whole) * 1e6)};
    // a limit of zero would mean none at all
    if (limit.tv_sec == 0 && limit.tv_usec == 0) limit.tv_usec = 1;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

double WorkerStall::now()
{
    // Seconds since the epoch as a double.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}
