#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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
public:
    /** one attempt's outcome */
    struct Result
    {
        double duration;
        int64_t code;
        double time;
    };

private:
    Zorvane::Event::Loop *_loop;

    // one small block per URL, reserved once at the window's size: three
    // double-ended queues cost more than half a kilobyte each even when
    // they hold a single result, and vestrel keeps a record per URL
    std::vector<Result> _results;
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

    size_t size() const { return _results.size(); }

    /** the results kept, the oldest first */
    const std::vector<Result> &results() const { return _results; }
};
