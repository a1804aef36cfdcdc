#pragma once

namespace Zorvane::Toolbox {

/**
 *  Formats one point in time (seconds since 1970 UTC, with fraction) in UTC
 *  or local time. Each call returns text held in the object until its next
 *  format call, or null when the text does not fit in 30 bytes. One thread
 *  at a time: the cache is written by the const calls.
 */
class DateTime
{
public:
    enum state : int {
        none = 0,
        sqlUtc,
        completeUtc,
        iso8601Utc,
        rfc822Utc,
        ansiUtc,
        sqlLocal,
        completeLocal,
        iso8601Local,
        rfc822Local,
        ansiLocal,
    };

private:
    static constexpr int bufferSize = 32;
    static constexpr int textLimit = 30;

    mutable char _buffer[bufferSize] = {};
    mutable state _state = none;
    mutable int _width = -1;
    double _time;

    const char *format(const char *format, state kind, bool local, int width) const;

public:
    explicit DateTime(double time) : _time(time) {}
    virtual ~DateTime() = default;

    // "%Y-%m-%d %H:%M:%S"
    const char *sql(bool local) const;
    // sql with "." and width digits of fraction (1 to 6; 0 gives the sql form)
    const char *complete(int width, bool local) const;
    // "%FT%T%z"
    const char *iso8601(bool local) const;
    // "%a, %d %b %y %H:%M:%S %z"
    const char *rfc822(bool local) const;
    // "%c"
    const char *ansi(bool local) const;
};

}
