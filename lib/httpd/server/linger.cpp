#include "httpd/server/linger.h"

namespace Zorvane::Httpd {

void Linger::begin(bool reading, double now)
{
    _reading = reading;
    _since = now;
}

bool Linger::drop(size_t bytes)
{
    _dropped += bytes;
    return _dropped <= limit;
}

bool Linger::holds(double current, double lastByte, bool queued, double idle) const
{
    // a client that does not take the last bytes is given up after one
    // more idle period, so that it frees its place
    if (!_reading || queued) return current - _since < 2 * idle;
    // a linger lasts while the client goes on sending, within bounds
    return current - lastByte < quiet && current - _since < longest;
}

}
