#pragma once
#include <cstdint>

namespace Zorvane::Httpd {

/**
 *  How fast a request head or body comes in: the bytes of the last window
 *  and of the one before it, so that a client that sent much at first and
 *  trickles since is judged by what it sends now. A head or a body is slow
 *  once it is older than the grace and its rate over the recent windows is
 *  below the minimum (as Kestrel's 240 bytes a second after 5 s): a
 *  connection that makes so little progress may be closed when a live
 *  client needs its place, slowest first. One per connection, for the part
 *  of the request being read; loop thread only.
 */
class Progress
{
public:
    /** the default rate below which a head or a body is slow, in bytes a second */
    static constexpr double defaultMinimum = 240.;

    /** the default time a head or a body is given before its rate is judged, and the window's length */
    static constexpr double defaultGrace = 5.;

private:
    /** when the part began, and when the current window and the one before it did */
    double _start = 0, _window = 0, _previousStart = 0;

    /** bytes of the current window and of the one before it */
    uint64_t _current = 0, _previous = 0;

    bool _running = false;

public:
    /** a head or a body begins at the loop time `now` */
    void begin(double now);

    /** nothing is being read: nothing is slow */
    void end() { _running = false; }

    bool running() const { return _running; }

    /** loop time at which the part began */
    double start() const { return _start; }

    /** bytes of the part arrived at `now`; windows of `window` seconds */
    void add(uint64_t bytes, double now, double window);

    /** bytes a second over the last one or two windows, with `extra` bytes not added yet */
    double rate(double now, double window, uint64_t extra = 0) const;

    /** running, older than the grace, and below the minimum rate (windows as long as the grace) */
    bool slow(double now, double grace, double minimum, uint64_t extra = 0) const;
};

}
