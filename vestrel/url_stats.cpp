#include "vestrel/url_stats.h"

#include "event/loop.h"
#include "network/http_success.h"

namespace {

bool failed(int64_t code) { return !Zorvane::Network::httpSuccess(code); }

}

UrlStats::UrlStats(Zorvane::Event::Loop *loop, int64_t ttl, uint64_t window) : _loop(loop), _ttl(ttl), _window(window)
{}

double UrlStats::now() const { return ev_now(_loop->loop()); }

void UrlStats::add(double duration, int64_t code)
{
    if (_window == 0) return;
    while (_codes.size() >= _window) {
        _durations.pop_front();
        _codes.pop_front();
        _times.pop_front();
    }
    _durations.push_back(duration);
    _codes.push_back(code);
    _times.push_back(now());
}

bool UrlStats::postpone() const
{
    double current = now();
    uint64_t failures = 0;
    for (size_t i = 0; i < _codes.size(); ++i)
        if (current <= _times[i] + static_cast<double>(_ttl) && failed(_codes[i])) ++failures;
    return failures > _window / 2;
}

bool UrlStats::expired(double time) const
{
    // the newest result is the last to stop counting
    return _times.empty() || time > _times.back() + static_cast<double>(_ttl);
}
