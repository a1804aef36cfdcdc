/*
 * These tests check that DateTime, built from seconds since 1970 and a zone offset in minutes,
 * writes the RFC 5322 date-time of that instant in that zone through both encode and str. They
 * also check that it refuses any instant whose local time falls outside the years 1900 to 9999,
 * and any offset beyond mostOffset.
 */
#include "mime/fields/date_time.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "mime/fields/to_string.h"

using Zorvane::Mime::Capabilities;
using Zorvane::Mime::DateTime;

namespace {

std::string written(const DateTime &value)
{
    Zorvane::Mime::ToString sink;
    value.encode(Capabilities::standard(), static_cast<Zorvane::Filter::Result *>(&sink), false);
    return sink.text();
}

}

TEST(DateTimeField, WritesAnRfc5322DateTimeInTheZoneGiven)
{
    // Offsets are minutes east: 1700000000 is 22:13:20 UTC, and +330 adds 5:30 to give 03:43:20
    // the next day. -1 at -90 gives 23:59:59 less 1:30, which is 22:29:59. The cases reach both
    // ends of the accepted range and the leap day of 2000, and mostOffset writes as +2359.
    const struct
    {
        int64_t seconds;
        int offset;
        const char *text;
    } cases[] = {
        {1700000000, 0, "Tue, 14 Nov 2023 22:13:20 +0000"},
        {1700000000, 330, "Wed, 15 Nov 2023 03:43:20 +0530"},
        {1700000000, -300, "Tue, 14 Nov 2023 17:13:20 -0500"},
        {0, 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {-1, -90, "Wed, 31 Dec 1969 22:29:59 -0130"},
        {951782400, 0, "Tue, 29 Feb 2000 00:00:00 +0000"},
        {-2208988800, 0, "Mon, 01 Jan 1900 00:00:00 +0000"},
        {253402300799, 0, "Fri, 31 Dec 9999 23:59:59 +0000"},
        {0, DateTime::mostOffset, "Thu, 01 Jan 1970 23:59:00 +2359"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        DateTime date(c.seconds, c.offset);
        EXPECT_EQ(written(date), c.text);
        EXPECT_EQ(date.str(false), c.text);
        EXPECT_EQ(date.seconds(), c.seconds);
        EXPECT_EQ(date.offset(), c.offset);
    }
}

// The range applies to local time: 1900-01-01 00:00 UTC at one minute west is 23:59 on the last
// day of 1899, and the last second of 9999 at one minute east falls in 10000, so both are refused.
TEST(DateTimeField, YearsOutsideFourDigitsAndZonesBeyondADayAreRefused)
{
    const struct
    {
        int64_t seconds;
        int offset;
        const char *error;
    } cases[] = {
        {-2208988801, 0, "date out of range"},
        {-2208988800, -1, "date out of range"},
        {253402300800, 0, "date out of range"},
        {253402300799, 1, "date out of range"},
        {INT64_MAX, 0, "date out of range"},
        {INT64_MIN, 0, "date out of range"},
        {0, DateTime::mostOffset + 1, "zone offset out of range"},
        {0, -DateTime::mostOffset - 1, "zone offset out of range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " " + std::to_string(c.offset));
        try {
            DateTime date(c.seconds, c.offset);
            // Reaching this line means nothing was thrown; the written text is shown.
            FAIL() << date.text();
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}
