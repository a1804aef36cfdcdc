/*
 * Keeps one UrlStats per URL in an ordered map, with a list that orders the URLs from least to
 * most recently used. get() either moves a known URL to the list's end, or sweeps out expired
 * records when the map reaches the sweep size, drops the oldest records until the new URL fits,
 * and then inserts it. erase() updates the map, the list and the byte count together.
 */
#include "vestrel/urls_stats.h"

#include <algorithm>

#include "event/loop.h"

UrlsStats::UrlsStats(Zorvane::Event::Loop *loop, int64_t ttl, uint64_t window, size_t maximum, size_t maximumBytes)
    : _loop(loop), _ttl(ttl), _window(window), _maximum(std::max<size_t>(maximum, 1)), _maximumBytes(maximumBytes)
{}

UrlStats &UrlsStats::get(const Zorvane::Browse::Url &url)
{
    auto found = _stats.find(url);
    if (found != _stats.end()) {
        // used now: the last to go
        _recency.splice(_recency.end(), _recency, found->second.recency);
        return found->second.stats;
    }
    if (_stats.size() >= _sweepAt) {
        sweep();
        // the next sweep waits until the map has doubled: amortised, each
        // new record pays for about one look at an old one
        _sweepAt = std::max(sweepFloor, 2 * _stats.size());
    }
    while (!_stats.empty() && (_stats.size() >= _maximum || _bytes + url.length() > _maximumBytes)) dropOldest();
    // The drops above stop once the map is empty, so a lone URL longer than the byte limit is
    // still kept.
    auto made = _stats.try_emplace(url, _loop, _ttl, _window).first;
    // The list stores a pointer to the map's own key, which stays valid because map nodes never
    // move.
    made->second.recency = _recency.insert(_recency.end(), &made->first);
    _bytes += url.length();
    return made->second.stats;
}

void UrlsStats::sweep()
{
    double now = ev_now(_loop->loop());
    for (auto position = _stats.begin(); position != _stats.end();) {
        // Take the successor before erasing, since erasing invalidates only the erased iterator.
        auto next = std::next(position);
        if (position->second.stats.expired(now)) erase(position);
        position = next;
    }
}

void UrlsStats::dropOldest() { erase(_stats.find(*_recency.front())); }

void UrlsStats::erase(Map::iterator position)
{
    // The key and the list iterator are read before the map node that holds them is destroyed.
    _bytes -= position->first.length();
    _recency.erase(position->second.recency);
    _stats.erase(position);
}
