#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

#include "browse/url/url.h"
#include "vestrel/url_stats.h"

namespace Zorvane::Event {
class Loop;
}

/**
 *  The per-URL failure statistics of vestrel: one UrlStats for every URL
 *  met lately, in memory only. A record whose results have all passed the
 *  time-to-live tells the breaker nothing, so such records are swept out
 *  when the map has doubled since the last sweep: the map stays within
 *  about twice the URLs called within the time-to-live, not every URL ever
 *  called. Owned by the Application; the loop is not owned. Main loop only.
 */
class UrlsStats
{
public:
    /** results kept per URL */
    static constexpr uint64_t defaultWindow = 10;

    /** the map is not swept below this many records */
    static constexpr size_t sweepFloor = 64;

private:
    Zorvane::Event::Loop *_loop;
    std::map<Zorvane::Browse::Url, UrlStats> _stats;
    int64_t _ttl;
    uint64_t _window;

    /** the size at which a new record first sweeps the map */
    size_t _sweepAt = sweepFloor;

    /** drops the records with nothing of use left */
    void sweep();

public:
    /** ttl: seconds a result counts ("offline-ttl"); a negative one counts nothing */
    UrlsStats(Zorvane::Event::Loop *loop, int64_t ttl, uint64_t window = defaultWindow);
    UrlsStats(const UrlsStats &) = delete;
    UrlsStats &operator=(const UrlsStats &) = delete;
    virtual ~UrlsStats() = default;

    /**
     *  The URL's record, made empty when the URL has none. The reference is
     *  valid until the next get(), which may sweep other records out.
     */
    UrlStats &get(const Zorvane::Browse::Url &url);

    /** the records held now */
    size_t size() const { return _stats.size(); }
};
