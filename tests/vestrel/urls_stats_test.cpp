#include "vestrel/urls_stats.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/url/url.h"
#include "event/loop.h"

using Zorvane::Browse::Url;

// The loop does not run in these tests, so its clock stands still: every
// result is stamped with the same time, the time of every postpone test.

namespace {

constexpr int64_t ttl = 900;

Url url(const std::string &text) { return Url(text); }

}

TEST(UrlStats, PostponeCountsFailuresAmongTheLatestResults)
{
    // results in the order recorded; postpone: the breaker's answer after them
    struct Case
    {
        const char *name;
        std::vector<int64_t> codes;
        bool postpone;
    };
    const Case cases[] = {
        {"no result", {}, false},
        {"five failures", {500, 500, 500, 500, 500}, false},
        {"six failures", {500, 500, 500, 500, 500, 500}, true},
        {"five failures among ten", {200, 500, 200, 500, 200, 500, 200, 500, 200, 500}, false},
        {"six failures among ten", {500, 200, 500, 200, 500, 200, 500, 200, 500, 500}, true},
        {"code 0 is a failure", {0, 0, 0, 0, 0, 0}, true},
        {"301 is a failure", {301, 301, 301, 301, 301, 301}, true},
        {"199 and 300 are failures", {199, 300, 199, 300, 199, 300}, true},
        {"negative codes are failures", {-1, -1, -1, -1, -1, -1}, true},
        {"200 and 299 are successes", {200, 299, 200, 299, 200, 299, 500, 500, 500, 500}, false},
        {"successes only", {200, 200, 200, 200, 200, 200, 200, 200, 200, 200}, false},
        // the eleventh result pushes out the first failure: five are left
        {"eleventh pushes out the first", {500, 500, 500, 500, 500, 500, 200, 200, 200, 200, 200}, false},
        {"failures after successes",
         {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 500, 500, 500, 500, 500, 500},
         true},
        {"successes do not reset", {500, 500, 500, 500, 500, 200, 200, 200, 200, 500}, true},
    };
    Zorvane::Event::ThreadLoop loop;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UrlsStats stats(&loop, ttl);
        Url target = url("https://hook.example/calls");
        for (int64_t code : c.codes) stats.get(target).add(0.25, code);
        EXPECT_EQ(stats.get(target).postpone(), c.postpone);
    }
}

TEST(UrlStats, WindowKeepsTheTenLatestResultsInOrder)
{
    Zorvane::Event::ThreadLoop loop;
    UrlStats stats(&loop, ttl, UrlsStats::defaultWindow);
    for (int64_t i = 1; i <= 11; ++i) stats.add(double(i) / 10, 200 + i);
    ASSERT_EQ(stats.size(), 10u);
    EXPECT_EQ(stats.codes().front(), 202);
    EXPECT_EQ(stats.codes().back(), 211);
    EXPECT_DOUBLE_EQ(stats.durations().front(), 0.2);
    EXPECT_DOUBLE_EQ(stats.durations().back(), 1.1);
    ASSERT_EQ(stats.times().size(), 10u);
    for (double time : stats.times()) EXPECT_DOUBLE_EQ(time, ev_now(loop.loop()));
}

TEST(UrlStats, TimeToLiveOfZeroAndBelow)
{
    // with the clock standing still, a ttl of 0 still counts results of
    // this very moment; a negative one never counts anything
    struct Case
    {
        int64_t ttl;
        bool postpone;
    };
    const Case cases[] = {{0, true}, {-1, false}, {INT32_MIN, false}, {1, true}, {INT32_MAX, true}};
    Zorvane::Event::ThreadLoop loop;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ttl);
        UrlStats stats(&loop, c.ttl, UrlsStats::defaultWindow);
        for (int i = 0; i < 6; ++i) stats.add(1., 503);
        EXPECT_EQ(stats.postpone(), c.postpone);
    }
}

TEST(UrlStats, EmptyWindowKeepsNothing)
{
    Zorvane::Event::ThreadLoop loop;
    UrlStats stats(&loop, ttl, 0);
    stats.add(1., 500);
    EXPECT_EQ(stats.size(), 0u);
    EXPECT_FALSE(stats.postpone());
}

TEST(UrlsStats, EveryDistinctUrlHasItsOwnRecord)
{
    Zorvane::Event::ThreadLoop loop;
    UrlsStats stats(&loop, ttl);
    const char *urls[] = {"https://hook.example/a", "https://hook.example/b", "http://hook.example/a",
                          "https://hook.example/a?x=1", "https://other.example/a"};
    for (const char *text : urls)
        for (int i = 0; i < 6; ++i) stats.get(url(text)).add(0.1, 500);
    EXPECT_EQ(stats.size(), 5u);
    for (const char *text : urls) {
        SCOPED_TRACE(text);
        EXPECT_EQ(stats.get(url(text)).size(), 6u);
        EXPECT_TRUE(stats.get(url(text)).postpone());
    }
    // a new URL: an empty record, not postponed
    EXPECT_FALSE(stats.get(url("https://new.example/")).postpone());
    EXPECT_EQ(stats.get(url("https://new.example/")).size(), 0u);
    EXPECT_EQ(stats.size(), 6u);
    // the fragment is no part of the URL
    EXPECT_EQ(stats.get(url("https://hook.example/a#top")).size(), 6u);
}

// records with results that still count are never swept, however many
TEST(UrlsStats, RecordsThatCountSurviveTheSweeps)
{
    Zorvane::Event::ThreadLoop loop;
    UrlsStats stats(&loop, ttl);
    constexpr int count = 1000;
    for (int i = 0; i < count; ++i) stats.get(url("https://hook.example/" + std::to_string(i))).add(0.1, 500);
    EXPECT_EQ(stats.size(), size_t(count));
    EXPECT_EQ(stats.get(url("https://hook.example/0")).size(), 1u);
}

// records that never got a result (the call is still running, or never
// ran) tell nothing and do not pile up
TEST(UrlsStats, RecordsWithoutResultsAreSwept)
{
    Zorvane::Event::ThreadLoop loop;
    UrlsStats stats(&loop, ttl);
    for (int i = 0; i < 10000; ++i) stats.get(url("https://hook.example/" + std::to_string(i)));
    EXPECT_LE(stats.size(), UrlsStats::sweepFloor + 1);
}
