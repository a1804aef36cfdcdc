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
    if (_results.empty()) _results.reserve(_window);
    // at most the window's few entries move down: cheaper than any queue
    if (_results.size() >= _window) _results.erase(_results.begin());
    _results.push_back(Result{duration, code, now()});
}

bool UrlStats::postpone() const
{
    double current = now();
    uint64_t failures = 0;
    for (const Result &result : _results)
        if (current <= result.time + static_cast<double>(_ttl) && failed(result.code)) ++failures;
    return failures > _window / 2;
}

bool UrlStats::expired(double time) const
{
    // the newest result is the last to stop counting
    return _results.empty() || time > _results.back().time + static_cast<double>(_ttl);
}
