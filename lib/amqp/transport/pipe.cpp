/*
 * Creates, signals and closes a close-on-exec pipe that wakes an event loop.
 */
#include "amqp/transport/pipe.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace AMQP {

Pipe::Pipe()
{
    if (pipe2(_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
}

Pipe::~Pipe()
{
    close(_fds[readEnd]);
    // notify() may already have closed the write end and stored -1, so it is closed only while
    // still open.
    if (_fds[writeEnd] >= 0) close(_fds[writeEnd]);
}

bool Pipe::notify()
{
    const char byte = 0;
    ssize_t written;
    do written = write(_fds[writeEnd], &byte, sizeof byte);
    while (written < 0 && errno == EINTR);
    if (written == sizeof byte) return true;
    if (_fds[writeEnd] >= 0) close(_fds[writeEnd]);
    _fds[writeEnd] = -1;
    return false;
}

}
