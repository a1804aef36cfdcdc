#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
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
 *  when the map has doubled since the last sweep. That alone does not bound
 *  the map: every new URL within the time-to-live counts, and a producer of
 *  many distinct URLs would grow it without end. So the map also holds at
 *  most its maximum of records, and its URLs at most their maximum of
 *  bytes (an instruction may name a URL of megabytes), and a new URL beyond
 *  either pushes out the records used longest ago (asked for or given a
 *  result). Owned by the
 *  Application; the loop is not owned. Main loop only.
 */
class UrlsStats
{
public:
    /** results kept per URL */
    static constexpr uint64_t defaultWindow = 10;

    /** records kept at most: some 60 MB with URLs of a hundred characters */
    static constexpr size_t defaultMaximum = 100000;

    /** bytes of URL text kept at most: a full map of long URLs stays as small */
    static constexpr size_t defaultMaximumBytes = size_t(64) << 20;

    /** the map is not swept below this many records */
    static constexpr size_t sweepFloor = 64;

private:
    struct Record;
    using Map = std::map<Zorvane::Browse::Url, Record>;

    // the keys of the records, the one used longest ago first; a key
    // points into its record's node in the map, which never moves
    using Recency = std::list<const Zorvane::Browse::Url *>;

    struct Record
    {
        UrlStats stats;
        Recency::iterator recency;

        Record(Zorvane::Event::Loop *loop, int64_t ttl, uint64_t window) : stats(loop, ttl, window) {}
    };

    Zorvane::Event::Loop *_loop;
    Map _stats;
    Recency _recency;
    int64_t _ttl;
    uint64_t _window;
    size_t _maximum;
    size_t _maximumBytes;

    /** bytes of URL text held now */
    size_t _bytes = 0;

    /** the size at which a new record first sweeps the map */
    size_t _sweepAt = sweepFloor;

    /** drops the records with nothing of use left */
    void sweep();

    /** drops the record used longest ago */
    void dropOldest();

    /** drops one record */
    void erase(Map::iterator position);

public:
    /**
     *  ttl: seconds a result counts ("offline-ttl"), a negative one counts
     *  nothing; maximum: records kept at most, maximumBytes: their URLs'
     *  bytes kept at most (the latest record is kept whatever its size)
     */
    UrlsStats(Zorvane::Event::Loop *loop, int64_t ttl, uint64_t window = defaultWindow, size_t maximum = defaultMaximum,
              size_t maximumBytes = defaultMaximumBytes);
    UrlsStats(const UrlsStats &) = delete;
    UrlsStats &operator=(const UrlsStats &) = delete;
    virtual ~UrlsStats() = default;

    /**
     *  The URL's record, made empty when the URL has none. The reference is
     *  valid until the next get(), which may drop other records.
     */
    UrlStats &get(const Zorvane::Browse::Url &url);

    /** the records held now */
    size_t size() const { return _stats.size(); }

    /** the records held at most */
    size_t maximum() const { return _maximum; }

    /** the bytes of URL text held now */
    size_t bytes() const { return _bytes; }
};
