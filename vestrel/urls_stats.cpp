#include "vestrel/urls_stats.h"

#include <algorithm>

#include "event/loop.h"

UrlsStats::UrlsStats(Zorvane::Event::Loop *loop, int64_t ttl, uint64_t window) : _loop(loop), _ttl(ttl), _window(window)
{}

UrlStats &UrlsStats::get(const Zorvane::Browse::Url &url)
{
    auto found = _stats.find(url);
    if (found != _stats.end()) return found->second;
    if (_stats.size() >= _sweepAt) {
        sweep();
        // the next sweep waits until the map has doubled: amortised, each
        // new record pays for about one look at an old one
        _sweepAt = std::max(sweepFloor, 2 * _stats.size());
    }
    return _stats.try_emplace(url, _loop, _ttl, _window).first->second;
}

void UrlsStats::sweep()
{
    double now = ev_now(_loop->loop());
    std::erase_if(_stats, [now](const auto &entry) { return entry.second.expired(now); });
}
