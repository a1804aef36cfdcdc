// The guard of objects that callbacks may destroy.
#include "amqp/channel/watchable.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "amqp/channel/monitor.h"
#include "support/fixtures/heap_blocks.h"

using namespace AMQP;

TEST(Monitor, WatchingNeverAllocatesAndEveryMonitorLeftHearsOfTheEnd)
{
    // a guard made where memory has run out must not be what throws
    constexpr size_t count = 200;
    auto watched = std::make_unique<Watchable>();
    std::optional<Monitor> monitors[count];
    Support::HeapBlocks blocks;
    for (auto &monitor : monitors) monitor.emplace(watched.get());
    EXPECT_EQ(blocks.count(), 0u);
    // monitors that go first, newest, oldest or between, leave the others watching
    for (size_t index : {count - 1, size_t(0), size_t(57), size_t(58), size_t(120)}) monitors[index].reset();
    for (const auto &monitor : monitors) {
        if (monitor) {
            EXPECT_TRUE(monitor->valid());
        }
    }
    watched.reset();
    size_t left = 0;
    for (const auto &monitor : monitors) {
        if (!monitor) continue;
        ++left;
        EXPECT_FALSE(monitor->valid());
    }
    EXPECT_EQ(left, count - 5);
    // one made on a new object after the others were told watches it alone
    Watchable other;
    {
        Monitor monitor(&other);
        EXPECT_TRUE(monitor.valid());
    }
    Monitor last(&other);
    EXPECT_TRUE(last.valid());
}
