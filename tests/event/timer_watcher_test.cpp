/*
 * Checks TimerWatcher behaviour that depends on libev timing: a one-shot timer restarted from its
 * own expiry callback, and a new delay restarting a running timer.
 */
#include "event/timer_watcher.h"

#include <gtest/gtest.h>

#include "event/loop.h"

using namespace Zorvane::Event;

namespace {

// Short enough that each ev_run returns as soon as the timers are done.
constexpr double shortDelay = 0.001;

}

TEST(TimerWatcher, OneShotRestartedFromExpiryFiresAgain)
{
    ThreadLoop loop;
    struct Restarter : TimerHandler
    {
        int calls = 0;
        bool runningInCallback = true;
        void onExpired() override {}
        // The expected false shows that a one-shot timer has already stopped when its callback
        // runs. The first call restarts it once, and the second lets the loop end.
        void onExpired(TimerWatcher *watcher) override
        {
            runningInCallback = watcher->running();
            if (++calls < 2) watcher->start(watcher->loop() ? watcher->loop() : loopHandle);
        }
        struct ev_loop *loopHandle = nullptr;
    } handler;
    handler.loopHandle = loop.loop();
    TimerWatcher timer(&loop, &handler, shortDelay);
    ev_run(loop.loop(), 0);
    EXPECT_EQ(handler.calls, 2);
    EXPECT_FALSE(handler.runningInCallback);
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.remaining(), 0.);
}

TEST(TimerWatcher, NewDelayRestartsARunningTimer)
{
    ThreadLoop loop;
    struct Counter : TimerHandler
    {
        int calls = 0;
        void onExpired() override { ++calls; }
    } handler;
    TimerWatcher timer(&loop, &handler, 100.);
    EXPECT_GT(timer.remaining(), 50.);
    // Changing the delay on a running timer restarts it with the new value.
    timer.delay(shortDelay);
    EXPECT_TRUE(timer.running());
    // restarted from the new delay, not from the old 100 s (libev computes the
    // rest from its own clock, so allow rounding above the delay)
    EXPECT_LT(timer.remaining(), 1.);
    ev_run(loop.loop(), 0);
    EXPECT_EQ(handler.calls, 1);
}
