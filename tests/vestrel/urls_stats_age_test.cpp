#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "browse/url/url.h"
#include "event/loop.h"
#include "vestrel/urls_stats.h"

using Zorvane::Browse::Url;

// Results age by the loop's clock: these tests let real time pass and
// bring the loop's cached time up to date, as the loop would when it runs.

namespace {

/** lets the loop's clock move on by at least the given seconds */
void age(Zorvane::Event::Loop &loop, double seconds)
{
    double before = ev_now(loop.loop());
    do {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 4));
        ev_now_update(loop.loop());
    } while (ev_now(loop.loop()) - before < seconds);
}

}

TEST(UrlStatsAge, FailuresOlderThanTheTimeToLiveAreIgnored)
{
    Zorvane::Event::ThreadLoop loop;
    const Url target("https://hook.example/calls");

    // six failures, all older than the time-to-live
    UrlsStats expired(&loop, 0);
    for (int i = 0; i < 6; ++i) expired.get(target).add(0.1, 500);
    EXPECT_TRUE(expired.get(target).postpone());
    age(loop, 0.01);
    EXPECT_FALSE(expired.get(target).postpone());
    EXPECT_EQ(expired.get(target).size(), 6u);

    // within a longer time-to-live they still count
    UrlsStats recent(&loop, 60);
    for (int i = 0; i < 6; ++i) recent.get(target).add(0.1, 500);
    age(loop, 0.01);
    EXPECT_TRUE(recent.get(target).postpone());
}

TEST(UrlStatsAge, OnlyTheRecentFailuresCount)
{
    Zorvane::Event::ThreadLoop loop;
    const Url target("https://hook.example/calls");
    UrlsStats stats(&loop, 0);
    for (int i = 0; i < 4; ++i) stats.get(target).add(0.1, 500);
    age(loop, 0.01);
    // nine failures in the window, five of them recent
    for (int i = 0; i < 5; ++i) stats.get(target).add(0.1, 500);
    EXPECT_EQ(stats.get(target).size(), 9u);
    EXPECT_FALSE(stats.get(target).postpone());
    stats.get(target).add(0.1, 500);
    EXPECT_TRUE(stats.get(target).postpone());
}

// the statistics of URLs that are no longer called do not pile up
TEST(UrlsStatsAge, ExpiredRecordsAreSweptAndRecentOnesKept)
{
    Zorvane::Event::ThreadLoop loop;
    UrlsStats stats(&loop, 0);
    const Url kept("https://kept.example/");
    for (int i = 0; i < 1000; ++i) stats.get(Url("https://old.example/" + std::to_string(i))).add(0.1, 500);
    EXPECT_EQ(stats.size(), 1000u);
    age(loop, 0.01);
    for (int i = 0; i < 6; ++i) stats.get(kept).add(0.1, 500);

    // new URLs make the map sweep: the old records go, the recent one stays
    for (int i = 0; i < 1000; ++i) stats.get(Url("https://new.example/" + std::to_string(i)));
    EXPECT_LE(stats.size(), 2 * UrlsStats::sweepFloor);
    EXPECT_EQ(stats.get(kept).size(), 6u);
    EXPECT_TRUE(stats.get(kept).postpone());
}
