/*
 * Tests DateTime's text formats for one fixed instant, in UTC and in a local zone set through TZ;
 * the rounding of fractional seconds; and the one text buffer the formatting calls share, which
 * each call overwrites.
 */
#include "toolbox/date_time.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

using namespace Zorvane::Toolbox;

namespace {

// 2023-11-14 22:13:20.25 UTC
constexpr double fixedTime = 1700000000.25;

class Zone
{
public:
    // Setting TZ and calling tzset makes the C library's local-time conversion use this zone at
    // once; the destructor unsets TZ, so later tests see the system zone, not any TZ set before.
    explicit Zone(const char *zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone()
    {
        unsetenv("TZ");
        tzset();
    }
};

// Turns a null result into "(null)" so EXPECT_EQ can compare it as text.
std::string text(const char *result) { return result ? result : "(null)"; }

}

TEST(DateTime, FormatsInUtcAndAnotherZone)
{
    // a zone without tzdata: five and a half hours east of UTC
    Zone zone("XYZ-5:30");
    DateTime time(fixedTime);
    struct Case
    {
        const char *name;
        // Captureless lambdas convert to this plain function pointer type.
        const char *(*format)(const DateTime &, bool);
        bool local;
        const char *expected;
    };
    // In POSIX TZ syntax the offset sign is reversed: "XYZ-5:30" is 5:30 east, so 22:13:20 UTC on
    // the 14th becomes 03:43:20 on the 15th and the weekday moves from Tue to Wed.
    const Case cases[] = {
        {"sql", [](const DateTime &t, bool l) { return t.sql(l); }, false, "2023-11-14 22:13:20"},
        {"sql", [](const DateTime &t, bool l) { return t.sql(l); }, true, "2023-11-15 03:43:20"},
        {"complete", [](const DateTime &t, bool l) { return t.complete(3, l); }, false, "2023-11-14 22:13:20.250"},
        {"complete", [](const DateTime &t, bool l) { return t.complete(2, l); }, true, "2023-11-15 03:43:20.25"},
        {"iso8601", [](const DateTime &t, bool l) { return t.iso8601(l); }, false, "2023-11-14T22:13:20+0000"},
        {"iso8601", [](const DateTime &t, bool l) { return t.iso8601(l); }, true, "2023-11-15T03:43:20+0530"},
        {"rfc822", [](const DateTime &t, bool l) { return t.rfc822(l); }, false, "Tue, 14 Nov 23 22:13:20 +0000"},
        {"rfc822", [](const DateTime &t, bool l) { return t.rfc822(l); }, true, "Wed, 15 Nov 23 03:43:20 +0530"},
        {"ansi", [](const DateTime &t, bool l) { return t.ansi(l); }, false, "Tue Nov 14 22:13:20 2023"},
        {"ansi", [](const DateTime &t, bool l) { return t.ansi(l); }, true, "Wed Nov 15 03:43:20 2023"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.local ? " local" : " utc"));
        EXPECT_EQ(text(c.format(time, c.local)), c.expected);
    }
}

TEST(DateTime, FractionsRoundHalvesAwayFromZero)
{
    struct Case
    {
        double time;
        int width;
        const char *expected;
    };
    // Halves round up (1.25 at one digit gives .3, 1.125 at two gives .13) but never into the next
    // second: 1.9996 at three digits gives .999 and 0.5 with no digits keeps second 00. A width of
    // 7 gives null.
    const Case cases[] = {
        {0.5, 0, "1970-01-01 00:00:00"},
        {1.25, 3, "1970-01-01 00:00:01.250"},
        {1.25, 1, "1970-01-01 00:00:01.3"},
        {1.125, 2, "1970-01-01 00:00:01.13"},
        {1.0000004, 6, "1970-01-01 00:00:01.000000"},
        {1.9996, 3, "1970-01-01 00:00:01.999"},
        {1.25, 7, "(null)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(text(DateTime(c.time).complete(c.width, false)), c.expected);
    }
    // sql() shows whole seconds and does not round 0.5 up either.
    EXPECT_EQ(text(DateTime(0.5).sql(false)), "1970-01-01 00:00:00");
}

TEST(DateTime, CachesOneText)
{
    Zone zone("XYZ-5:30");
    DateTime time(fixedTime);
    // Both calls return the same buffer; sql(true) then overwrites it, so a caller must copy the
    // text before the next call.
    const char *first = time.sql(false);
    EXPECT_EQ(time.sql(false), first);
    EXPECT_EQ(text(time.sql(true)), "2023-11-15 03:43:20");
    // the earlier pointer now shows the new text
    EXPECT_EQ(text(first), "2023-11-15 03:43:20");
}
