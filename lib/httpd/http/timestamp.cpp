#include "httpd/http/timestamp.h"

#include <cstdio>
#include <cstring>

namespace Zorvane::Httpd {

namespace {

// spelled out rather than taken from the locale: HTTP dates are English
constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}

Timestamp::Timestamp(time_t time)
{
    // a response names the time now and a file's time, and the next response mostly the same two again
    struct Formatted
    {
        bool made = false;
        time_t time = 0;
        char text[bufferSize];
        size_t size = 0;
    };
    static thread_local Formatted recent[2];
    static thread_local size_t older = 0;
    for (const Formatted &known : recent)
        if (known.made && known.time == time) {
            memcpy(_text, known.text, known.size + 1);
            _size = known.size;
            return;
        }
    format(time);
    Formatted &replaced = recent[older];
    older ^= 1;
    replaced.made = true;
    replaced.time = time;
    memcpy(replaced.text, _text, _size + 1);
    replaced.size = _size;
}

void Timestamp::format(time_t time)
{
    struct tm parts;
    if (gmtime_r(&time, &parts) == nullptr) return;
    int length =
        snprintf(_text, bufferSize, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday % 7], parts.tm_mday,
                 months[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    _size = length > 0 && static_cast<size_t>(length) < bufferSize ? static_cast<size_t>(length) : 0;
    if (_size == 0) _text[0] = '\0';
}

}
