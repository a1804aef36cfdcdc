/*
 * Checks that a monitor built on a watched object's pointer reports valid() while the object lives
 * and false once it is destroyed. Every monitor and every shared copy sees this. A monitor, or the
 * last shared copy, destroyed first must leave nothing for the object's destructor to reach. The
 * sanitizer catches any touch of freed memory, so no assertion is written for that.
 */
#include "event/watchable.h"

#include <memory>

#include <gtest/gtest.h>

#include "event/shared_monitor.h"

using namespace Zorvane::Event;

TEST(Watchable, DestructionInvalidatesEveryLiveMonitor)
{
    auto watched = std::make_unique<Watchable>();
    Monitor first(watched.get());
    Monitor second(watched.get());
    EXPECT_TRUE(first.valid());
    EXPECT_TRUE(second.valid());
    watched.reset();
    EXPECT_FALSE(first.valid());
    EXPECT_FALSE(second.valid());
    // the monitors' destructors must not touch the freed object (ASan checks)
}

TEST(Watchable, MonitorGoneBeforeObjectUnregisters)
{
    auto watched = std::make_unique<Watchable>();
    auto inner = std::make_unique<Monitor>(watched.get());
    Monitor outer(watched.get());
    // inner goes while the object lives, so the object's later destruction must still reach outer
    // but not inner.
    inner.reset();
    watched.reset();
    EXPECT_FALSE(outer.valid());
}

TEST(SharedMonitor, CopiesSeeTheDestructionOfTheWatchedObject)
{
    auto watched = std::make_unique<Watchable>();
    SharedMonitor made(watched.get());
    auto kept = std::make_unique<SharedMonitor>(made);
    EXPECT_TRUE(made.valid());
    EXPECT_TRUE(kept->valid());
    watched.reset();
    EXPECT_FALSE(made.valid());
    EXPECT_FALSE(kept->valid());
}

TEST(SharedMonitor, LastCopyGoneUnregistersFromALiveObject)
{
    auto watched = std::make_unique<Watchable>();
    {
        SharedMonitor made(watched.get());
        SharedMonitor copy = made;
        EXPECT_TRUE(copy.valid());
    }
    Monitor later(watched.get());
    // the object's destructor must not reach the freed shared monitor (ASan checks)
    watched.reset();
    EXPECT_FALSE(later.valid());
}
