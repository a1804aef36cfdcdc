/*
 * Reads a descriptor's status flags at construction and changes them with fcntl; the temporary
 * kind puts the first ones back when it is destroyed.
 */
#include "network/temp_socket_flags.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>

#include "network/system_error.h"

namespace Zorvane::Network {

SocketFlags::SocketFlags(int fd) : _fd(fd), _flags(fcntl(fd, F_GETFL))
{
    if (_flags < 0) throwSystemError();
}

bool SocketFlags::set(int flags)
{
    if (_fd < 0) return false;
    if (fcntl(_fd, F_SETFL, flags) != 0) {
        // After a failed change the flags are unknown, so nothing more is set or restored.
        _fd = -1;
        return false;
    }
    _flags = flags;
    return true;
}

TempSocketFlags::~TempSocketFlags()
{
    if (_fd >= 0 && _flags != _original) fcntl(_fd, F_SETFL, _original);
}

}
