#include "vestrel/urls_stats.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/url/url.h"
#include "event/loop.h"
#include "support/fixtures/heap_in_use.h"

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
    ASSERT_EQ(stats.results().size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stats.results()[i].code, int64_t(202 + i));
        EXPECT_DOUBLE_EQ(stats.results()[i].duration, double(i + 2) / 10);
        EXPECT_DOUBLE_EQ(stats.results()[i].time, ev_now(loop.loop()));
    }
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

// A producer of ever new URLs must not grow the map without end: it holds
// at most its maximum, and a new URL pushes out the one used longest ago.
// A URL that is still asked for stays postponed however many come after it.
TEST(UrlsStats, ManyDistinctUrlsKeepAtMostTheMaximumTheOldestGoingFirst)
{
    Zorvane::Event::ThreadLoop loop;
    constexpr size_t maximum = 100;
    UrlsStats stats(&loop, ttl, UrlsStats::defaultWindow, maximum);
    auto numbered = [](int i) { return url("https://hook.example/" + std::to_string(i)); };
    const Url failing = url("https://down.example/hook");
    for (int i = 0; i < 6; ++i) stats.get(failing).add(0.1, 503);

    // as many new URLs as fit beside it: all of them kept
    for (int i = 0; i < int(maximum) - 1; ++i) stats.get(numbered(i)).add(0.1, 500);
    EXPECT_EQ(stats.size(), maximum);
    EXPECT_TRUE(stats.get(failing).postpone());
    EXPECT_EQ(stats.get(numbered(0)).size(), 1u);

    // ten times as many more, the failing URL asked for between them as its
    // instructions would: the bound holds, and it stays postponed
    for (int i = int(maximum); i < 11 * int(maximum); ++i) {
        stats.get(numbered(i)).add(0.1, 500);
        ASSERT_LE(stats.size(), maximum);
        if (i % 10 == 0) {
            ASSERT_TRUE(stats.get(failing).postpone()) << i;
        }
    }

    // the latest ones are kept, the earlier ones went in the order they came
    for (int i = 11 * int(maximum) - 50; i < 11 * int(maximum); ++i) EXPECT_EQ(stats.get(numbered(i)).size(), 1u) << i;
    EXPECT_EQ(stats.get(numbered(int(maximum))).size(), 0u);

    // not asked for while the maximum of others came: the failing URL went
    for (int i = 0; i < int(maximum); ++i) stats.get(numbered(20 * int(maximum) + i)).add(0.1, 500);
    EXPECT_EQ(stats.get(failing).size(), 0u);
    EXPECT_FALSE(stats.get(failing).postpone());
}

// What one record costs decides what the maximum holds: a few hundred bytes
// with a URL of some eighty characters and a result that still counts
TEST(UrlsStats, ARecordCostsWellBelowAKilobyte)
{
    Zorvane::Event::ThreadLoop loop;
    constexpr size_t count = 5000;
    size_t before = Support::heapInUse();
    UrlsStats stats(&loop, ttl);
    for (size_t i = 0; i < count; ++i)
        stats.get(url("https://hooks.example.com/deliveries/customer-" + std::to_string(i) + "/events?source=calls"))
            .add(0.1, 500);
    ASSERT_EQ(stats.size(), count);
    size_t held = Support::heapInUse() - before;
    EXPECT_LT(held, count * 1024) << held / count << " bytes per record";
}

// An instruction may name a URL of megabytes: a producer of such URLs must
// not hold the map's maximum of them (a hundred gigabytes for URLs of a
// megabyte). Their text is bounded as well, the oldest going first, and the
// latest URL is kept.
TEST(UrlsStats, LongUrlsKeepTheirTextWithinTheBound)
{
    Zorvane::Event::ThreadLoop loop;
    constexpr size_t urlSize = size_t(1) << 20;
    constexpr size_t count = 200;
    // well above the bound of URL text, well below what the URLs would hold
    constexpr size_t heapBound = size_t(96) << 20;
    const std::string query(urlSize, 'q');
    auto numbered = [&query](size_t i) { return url("https://hook.example/" + std::to_string(i) + "?" + query); };
    size_t before = Support::heapInUse();
    UrlsStats stats(&loop, ttl);
    for (size_t i = 0; i < count; ++i) {
        stats.get(numbered(i)).add(0.1, 500);
        ASSERT_LE(Support::heapInUse() - before, heapBound) << i << " URLs of a megabyte";
    }
    EXPECT_EQ(stats.get(numbered(count - 1)).size(), 1u);
    EXPECT_EQ(stats.get(numbered(0)).size(), 0u);
}

// The latest URL is kept whatever its size, alone when it is beyond the bound
TEST(UrlsStats, AUrlBeyondTheBoundIsKeptAlone)
{
    Zorvane::Event::ThreadLoop loop;
    auto numbered = [](size_t i) {
        return url("https://hook.example/" + std::to_string(i) + "?" + std::string(4096, 'q'));
    };
    UrlsStats small(&loop, ttl, UrlsStats::defaultWindow, UrlsStats::defaultMaximum, 1024);
    small.get(numbered(0)).add(0.1, 500);
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.get(numbered(0)).size(), 1u);
    small.get(url("https://hook.example/short")).add(0.1, 500);
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.bytes(), std::string("https://hook.example/short").size());
}
