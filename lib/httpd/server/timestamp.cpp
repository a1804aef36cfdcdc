/*
 * Formats a time_t as an HTTP date in GMT into the fixed buffer _text, with its length in _size.
 */
#include "httpd/server/timestamp.h"

#include <cstdio>

namespace Zorvane::Httpd {

namespace {

// spelled out rather than taken from the locale: HTTP dates are English
constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}

Timestamp::Timestamp(time_t time)
{
    struct tm parts;
    if (gmtime_r(&time, &parts) == nullptr) return;
    // The % 7 and % 12 keep the table indices in range whatever gmtime_r fills in.
    int length =
        snprintf(_text, bufferSize, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday % 7], parts.tm_mday,
                 months[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    // A negative result (an error) or one of bufferSize or more (truncated output) gives size 0
    // and an empty text.
    _size = length > 0 && static_cast<size_t>(length) < bufferSize ? static_cast<size_t>(length) : 0;
    if (_size == 0) _text[0] = '\0';
}

}
