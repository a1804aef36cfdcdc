#include "httpd/server/linger.h"

#include <algorithm>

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

bool Linger::holds(double current, double lastByte, double lastTaken, bool owed, double idle) const
{
    // a client is judged by what it takes: one that takes the last bytes
    // keeps the close, one that takes nothing for two idle periods is
    // given up, so that it frees its place
    const double since = std::max(_since, lastTaken);
    if (!_reading || owed) return current - since < 2 * idle;
    // a linger lasts while the client goes on sending, within bounds
    return current - lastByte < quiet && current - since < longest;
}

}
