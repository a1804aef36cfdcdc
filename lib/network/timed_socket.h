#pragma once
#include <cstddef>
#include <cstdint>

#include <poll.h>
#include <sys/types.h>

#include "network/temp_socket_flags.h"

namespace Zorvane::Network {

/**
 *  Blocking reads from a descriptor against one deadline. The descriptor is
 *  non-blocking while the object lives and gets its flags back afterwards.
 */
class TimedSocket
{
private:
    TempSocketFlags _flags;
    pollfd _poll;

    /** milliseconds of the real-time clock */
    int64_t _deadline;

public:
    /** std::runtime_error when the flags cannot be read or "failed to retrieve time" */
    TimedSocket(int fd, double timeout);
    virtual ~TimedSocket() = default;

    /**
     *  Reads exactly size bytes unless the stream ends first; returns the
     *  count read (less than size at the end of the stream), or -1 with
     *  errno set (ETIMEDOUT when the deadline passed).
     */
    ssize_t read(void *data, size_t size);
};

}
