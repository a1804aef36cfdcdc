/*
 * Parses a certificate time's digits by hand, UTCTime or GeneralizedTime, into a broken-down time
 * and a UTC point in time; an unreadable time leaves both zero.
 */
#include "openssl/asn1_time.h"

#include <stdexcept>

#include "openssl/asn1_layout.h"

namespace Zorvane::OpenSSL {

namespace {

constexpr int utcTime = 23;
constexpr int generalizedTime = 24;
constexpr int utcYearDigits = 2;
constexpr int generalizedYearDigits = 4;
constexpr int pairs = 5;
constexpr int utcPivot = 70;

/** a number of count digits, or -1 when a character is no digit */
int digits(const unsigned char *text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}

Asn1Time::Asn1Time(ASN1_TIME *time) : _time(time)
{
    if (time == nullptr) throw std::invalid_argument("nullptr is not allowed");
    _valid = parse();
    // An invalid time is cleared, so tm() and when() read as zero.
    if (!_valid) _tm = {}, _when = 0;
}

bool Asn1Time::parse()
{
    const Asn1StringLayout *string = layout(_time);
    int yearDigits = string->type == utcTime           ? utcYearDigits
                     : string->type == generalizedTime ? generalizedYearDigits
                                                       : 0;
    // The text needs the year plus five two-digit fields: 12 characters for UTCTime, 14 for
    // GeneralizedTime; whatever follows the seconds is not read.
    if (yearDigits == 0 || string->data == nullptr || string->length < yearDigits + 2 * pairs) return false;
    const unsigned char *text = string->data;
    int year = digits(text, yearDigits);
    int fields[pairs];
    for (int i = 0; i < pairs; ++i) fields[i] = digits(text + yearDigits + 2 * i, 2);
    if (year < 0) return false;
    for (int field : fields)
        if (field < 0) return false;
    // Two-digit years below 70 fall in the 2000s: 69 becomes 2069, 70 becomes 1970.
    if (yearDigits == utcYearDigits) year += year < utcPivot ? 2000 : 1900;
    auto [month, day, hour, minute, second] = fields;
    // Seconds up to 60 pass, and day 31 passes for every month.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    _tm.tm_year = year - 1900;
    _tm.tm_mon = month - 1;
    _tm.tm_mday = day;
    _tm.tm_hour = hour;
    _tm.tm_min = minute;
    _tm.tm_sec = second;
    // read as UTC, whatever the process's time zone
    _when = timegm(&_tm);
    return true;
}

}
