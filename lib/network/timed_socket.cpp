/*
 * Reads a set count of bytes from a descriptor made non-blocking, waiting in poll before each part
 * against one real-time deadline fixed at construction.
 */
#include "network/timed_socket.h"

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace Zorvane::Network {

namespace {

/** the real-time clock in milliseconds, -1 when it cannot be read */
int64_t now()
{
    timespec time;
    if (clock_gettime(CLOCK_REALTIME, &time) != 0) return -1;
    return int64_t(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

}

TimedSocket::TimedSocket(int fd, double timeout) : _flags(fd), _poll{fd, POLLIN, 0}
{
    int64_t start = now();
    if (start < 0) throw std::runtime_error("failed to retrieve time");
    // A timeout of 2.5 seconds puts the deadline 2500 milliseconds after the start.
    _deadline = start + static_cast<int64_t>(timeout * 1000);
    if (!(_flags.flags() & O_NONBLOCK)) _flags.set(_flags.flags() | O_NONBLOCK);
}

ssize_t TimedSocket::read(void *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        int64_t current = now();
        if (current < 0) return -1;
        if (current > _deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Poll waits no longer than the milliseconds left, so a silent peer ends the read at the
        // deadline.
        int ready = poll(&_poll, 1, static_cast<int>(_deadline - current));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        ssize_t result = ::read(_poll.fd, static_cast<char *>(data) + done, size - done);
        // A spurious wakeup or a signal goes back to the clock check and poll.
        if (result < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (result < 0) return -1;
        // End of stream returns the partial count instead of an error.
        if (result == 0) break;
        done += static_cast<size_t>(result);
    }
    return static_cast<ssize_t>(done);
}

}
