/*
 * Tests one descriptor for reading or writing readiness with a zero-timeout poll, never blocking.
 */
#pragma once
#include <poll.h>

namespace AMQP {

// Instant readiness tests of one descriptor: poll without waiting.
class Poll
{
public:
    explicit Poll(int descriptor) : _descriptor{descriptor, 0, 0} {}
    virtual ~Poll() = default;

    bool readable() { return ready(POLLIN); }
    bool writable() { return ready(POLLOUT); }

private:
    bool ready(short events)
    {
        _descriptor.events = events;
        _descriptor.revents = 0;
        // revents must contain the asked event: poll can count a descriptor on POLLERR or POLLHUP
        // alone.
        return ::poll(&_descriptor, 1, 0) > 0 && (_descriptor.revents & events) != 0;
    }

    struct pollfd _descriptor;
};

}
