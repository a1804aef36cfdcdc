/*
 * Checks CachePolicy, which reads the caching fields of a response head at a fixed moment, now,
 * and tells whether the response may be stored, for how many seconds, and whether a stored copy is
 * still fresh.
 */
#include "browse/download/cache_policy.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "browse/connection/header.h"

using Zorvane::Browse::CachePolicy;
using Zorvane::Browse::Header;

namespace {

// 2026-01-01 00:00:00 UTC and texts for times around it
constexpr time_t now = 1767225600;
constexpr char past[] = "Wed, 31 Dec 2025 23:00:00 GMT";
constexpr char future[] = "Thu, 01 Jan 2026 00:00:30 GMT";

CachePolicy policy(const std::string &fields)
{
    std::string text = "HTTP/1.1 200 OK\r\n" + fields + "\r\n";
    return CachePolicy(Header(text.data(), text.size(), false, true), now);
}

}

// past lies 3600 seconds before now and future 30 seconds after, hence -3600 and 30. An ETag alone
// gives 31536000, and the shorter of max-age and Expires wins. private, no-store, max-age=0, a
// malformed max-age or a past or unreadable Expires forbid storing, and directives count across
// repeated fields. Lifetimes are capped at the largest 32-bit signed value.
TEST(CachePolicy, StoringAndLifetimeFollowTheCachingFields)
{
    struct Case
    {
        std::string fields;
        bool storable;
        int64_t lifetime;
    };
    const Case cases[] = {
        {"ETag: \"a\"\r\n", true, 31536000},
        {"ETag: \"a\"\r\nExpires: " + std::string(past) + "\r\n", true, 31536000},
        {"Cache-Control: max-age=60\r\n", true, 60},
        {"Cache-Control: public, max-age=60, s-maxage=120\r\n", true, 120},
        {"Cache-Control: s-maxage=0,max-age=60\r\n", true, 60},
        {"Cache-Control: max-age=60\r\nExpires: " + std::string(future) + "\r\n", true, 30},
        {"Expires: " + std::string(future) + "\r\n", true, 30},
        {"Expires: " + std::string(past) + "\r\n", false, -3600},
        {"Expires: not a date\r\n", false, 0},
        {"", true, -1},
        {"Cache-Control: max-age=0\r\n", false, 0},
        {"Cache-Control: max-age\r\n", false, -1},
        {"Cache-Control: max-age=x\r\n", false, -1},
        {"Cache-Control: private, max-age=60\r\n", false, 60},
        {"ETag: \"a\"\r\nCache-Control: no-store\r\n", false, 31536000},
        {"Cache-Control: NO-STORE\r\n", false, -1},
        {"Cache-Control: no-store-ish, max-age=5\r\n", true, 5},
        {"Cache-Control: max-age=99999999999\r\n", true, 2147483647},
        {"Cache-Control: max-age=7\r\nCache-Control: private\r\n", false, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        CachePolicy rules = policy(c.fields);
        EXPECT_EQ(rules.storable(now), c.storable);
        EXPECT_EQ(rules.lifetime(now), c.lifetime);
    }
}

// Age is now minus Date: 30 or 60 seconds pass for max-age=60, but 90 seconds do not. A past
// Expires outweighs a long max-age, and max-age without Date gives no fresh copy.
TEST(CachePolicy, StoredCopyIsFreshByExpiresOrByDateAndAge)
{
    struct Case
    {
        std::string fields;
        bool fresh;
    };
    const Case cases[] = {
        {"ETag: \"a\"\r\nCache-Control: max-age=60\r\nDate: Wed, 31 Dec 2025 23:59:30 GMT\r\n", true},
        {"ETag: \"a\"\r\nCache-Control: max-age=60\r\nDate: Wed, 31 Dec 2025 23:58:30 GMT\r\n", false},
        {"Cache-Control: max-age=60\r\nDate: Wed, 31 Dec 2025 23:59:00 GMT\r\n", true},
        {"Expires: " + std::string(future) + "\r\n", true},
        {"Expires: " + std::string(past) + "\r\nCache-Control: max-age=999999\r\n", false},
        {"Cache-Control: max-age\r\nDate: Thu, 01 Jan 2026 00:00:00 GMT\r\n", true},
        {"ETag: \"a\"\r\n", false},
        {"Cache-Control: max-age=60\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(policy(c.fields).fresh(now), c.fresh);
    }
}
