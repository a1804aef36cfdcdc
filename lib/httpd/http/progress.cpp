#include "httpd/http/progress.h"

namespace Zorvane::Httpd {

void Progress::begin(double now)
{
    _start = _window = _previousStart = now;
    _current = _previous = 0;
    _running = true;
}

void Progress::add(uint64_t bytes, double now, double window)
{
    if (!_running) return;
    if (now - _window >= window) {
        // a window with nothing in it between lets the older one go too
        _previous = now - _window < 2 * window ? _current : 0;
        _previousStart = now - _window < 2 * window ? _window : now - window;
        _current = 0;
        _window = now;
    }
    _current += bytes;
}

double Progress::rate(double now, double window, uint64_t extra) const
{
    uint64_t bytes = _previous + _current + extra;
    double since = _previousStart;
    if (now - _window >= window) {
        // the current window is over: it is the previous one now
        bytes = (now - _window < 2 * window ? _current : 0) + extra;
        since = _window;
    }
    const double span = now - since;
    return span > 0 ? static_cast<double>(bytes) / span : static_cast<double>(bytes);
}

bool Progress::slow(double now, double grace, double minimum, uint64_t extra) const
{
    return _running && now - _start >= grace && rate(now, grace, extra) < minimum;
}

}
