/*
 * Formats one stored time through a single routine that writes a strftime pattern into the
 * object's buffer and records which kind and width the buffer holds; repeating a call returns the
 * cached text, while a call of another kind overwrites it.
 */
#include "toolbox/date_time.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Zorvane::Toolbox {

namespace {

constexpr const char *sqlFormat = "%Y-%m-%d %H:%M:%S";
constexpr int maxWidth = 6;
constexpr double decimal = 10.;

}

const char *DateTime::format(const char *format, state kind, bool local, int width) const
{
    // Dropping the cache first means a call that returns null leaves no stale kind behind for a
    // later call to trust.
    if (_state == kind && _width == width) return _buffer;
    _state = none;
    _width = -1;

    time_t seconds = static_cast<time_t>(std::trunc(_time));
    struct tm parts;
    if (!(local ? localtime_r(&seconds, &parts) : gmtime_r(&seconds, &parts))) return nullptr;
    // strftime returns 0 when the text and its NUL need more than 30 bytes.
    size_t length = strftime(_buffer, textLimit, format, &parts);
    if (length == 0) return nullptr;

    if ((kind == completeUtc || kind == completeLocal) && width > 0) {
        // length + width + 2 counts the dot and the terminating NUL: the 19-character sql text
        // with six digits needs 27 of the 30 bytes.
        if (width > maxWidth || static_cast<int>(length) + width + 2 > textLimit) return nullptr;
        double fraction = std::round((_time - std::trunc(_time)) * std::pow(decimal, width));
        // a fraction that rounds up to a whole second is shown as the largest
        // fraction of that width rather than overflowing into another digit
        double largest = std::pow(decimal, width) - 1;
        if (fraction > largest) fraction = largest;
        // A time before 1970 leaves a negative remainder after trunc, which is shown as zeros.
        if (fraction < 0) fraction = 0;
        snprintf(_buffer + length, bufferSize - length, ".%0*u", width, static_cast<unsigned>(fraction));
    }
    _state = kind;
    _width = width;
    return _buffer;
}

const char *DateTime::sql(bool local) const { return format(sqlFormat, local ? sqlLocal : sqlUtc, local, 0); }

const char *DateTime::complete(int width, bool local) const
{
    return format(sqlFormat, local ? completeLocal : completeUtc, local, width);
}

const char *DateTime::iso8601(bool local) const
{
    return format("%FT%T%z", local ? iso8601Local : iso8601Utc, local, 0);
}

const char *DateTime::rfc822(bool local) const
{
    return format("%a, %d %b %y %H:%M:%S %z", local ? rfc822Local : rfc822Utc, local, 0);
}

const char *DateTime::ansi(bool local) const { return format("%c", local ? ansiLocal : ansiUtc, local, 0); }

}
