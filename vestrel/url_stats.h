#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

namespace Zorvane::Event {
class Loop;
}

/**
 *  The outcomes of the latest attempts on one URL (at most the window, the
 *  oldest first), each with its duration, status code and the loop time it
 *  was recorded at, and the breaker test on them. Owned by the UrlsStats;
 *  the loop is not owned. Main loop only.
 */
class UrlStats
{
private:
    Zorvane::Event::Loop *_loop;
    std::deque<double> _durations;
    std::deque<int64_t> _codes;
    std::deque<double> _times;
    int64_t _ttl;
    uint64_t _window;

    double now() const;

public:
    /** ttl: seconds a result counts for the breaker; window: results kept */
    UrlStats(Zorvane::Event::Loop *loop, int64_t ttl, uint64_t window);
    virtual ~UrlStats() = default;

    /** records an attempt at the loop's current time; the oldest goes when the window is full */
    void add(double duration, int64_t code);

    /**
     *  The URL is to be postponed: more than half the window of its results
     *  within the time-to-live are failures (a code outside 200 to 299; 0
     *  for a call that got no answer). Results past the time-to-live do not
     *  count, and successes do not undo failures: they only take their
     *  place in the window.
     */
    bool postpone() const;

    /** no result counts any longer at the given loop time: the record holds nothing of use */
    bool expired(double time) const;

    size_t size() const { return _codes.size(); }
    const std::deque<double> &durations() const { return _durations; }
    const std::deque<int64_t> &codes() const { return _codes; }
    const std::deque<double> &times() const { return _times; }
};
