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

bool Linger::holds(double current, double lastByte, double lastTaken, bool owed, double idle, double stall) const
{
    // a client is judged by what it takes: one that takes the last bytes
    // keeps the close, one that takes nothing for the stall limit is given
    // up, so that it frees its place. A client whose receive buffer is
    // large acknowledges nothing until its window opens again, which takes
    // a slow reader well beyond the idle limit: only the stall limit tells
    // such a reader from one that stopped.
    // An answer still owed is judged as on a kept-alive connection, from
    // the last byte the client took: the close's beginning gives it no
    // second stall limit.
    if (owed) return current - lastTaken < stall;
    const double since = std::max(_since, lastTaken);
    if (!_reading) return current - since < 2 * idle;
    // a linger lasts while the client goes on sending, within bounds
    return current - lastByte < quiet && current - since < longest;
}

}
