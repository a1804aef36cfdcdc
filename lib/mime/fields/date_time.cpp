/*
 * Formats a point in time with a zone offset as the text of a Date field, once, when the value is
 * made. The constructor checks the offset, then written shifts the seconds by it. It splits them
 * with gmtime_r so the local zone plays no part, and checks the year in that zone. encode only
 * appends the stored text.
 */
#include "mime/fields/date_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace Zorvane::Mime {

namespace {

constexpr const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int firstYear = 1900;
constexpr int lastYear = 9999;
constexpr int minutesPerHour = 60;
constexpr int64_t secondsPerMinute = 60;
// a day beyond 1900-01-01 and 9999-12-31 (UTC) on either side: no zone's year is of four digits there
constexpr int64_t earliest = -2208988800 - 86400;
constexpr int64_t latest = 253402300799 + 86400;

std::string written(int64_t seconds, int offset)
{
    // A first rough cut on the UTC seconds, a day wider than the allowed years, made before any
    // shift.
    if (seconds < earliest || seconds > latest) throw std::runtime_error("date out of range");
    // the local time of the zone is UTC shifted by its offset
    auto local = static_cast<time_t>(seconds + offset * secondsPerMinute);
    struct tm parts;
    // The year checked is the one in the offset's zone, so 9999-12-31 23:00 UTC at +0100 falls in
    // 10000 and is refused.
    if (!gmtime_r(&local, &parts) || parts.tm_year + 1900 < firstYear || parts.tm_year + 1900 > lastYear)
        throw std::runtime_error("date out of range");
    // The sign is written apart, and the hours and minutes come from the absolute offset: -330
    // gives "-0530".
    int zone = std::abs(offset);
    char text[40];
    // The longest text, "Wed, 31 Dec 9999 23:59:59 +2359", is 31 bytes, which fits the buffer.
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", days[parts.tm_wday], parts.tm_mday,
             months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec,
             offset < 0 ? '-' : '+', zone / minutesPerHour, zone % minutesPerHour);
    return text;
}

}

DateTime::DateTime(int64_t seconds, int offset) : _seconds(seconds), _offset(offset)
{
    // The allowed offsets are -1439 to 1439, a minute short of a day either way.
    if (offset < -mostOffset || offset > mostOffset) throw std::runtime_error("zone offset out of range");
    _text = written(seconds, offset);
}

size_t DateTime::encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const
{
    (void)capabilities;
    return result->append(_text.data(), _text.size(), persistent);
}

}
