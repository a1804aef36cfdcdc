#pragma once
#include <algorithm>

/**
 *  The wait before a failed request to the broker is made again: it
 *  doubles at each failure up to the longest, and starts over once the
 *  request holds.
 */
class RetryWait
{
public:
    constexpr RetryWait(double first, double last) : _first(first), _last(last), _next(first) {}

    /** the wait for this failure; the next one waits twice as long, at most the longest */
    double take()
    {
        double wait = _next;
        _next = std::min(2 * _next, _last);
        return wait;
    }
    /** what the next failure waits */
    double next() const { return _next; }
    void reset() { _next = _first; }

private:
    double _first;
    double _last;
    double _next;
};
