#include "vestrel/overflow/overflow.h"

#include <gtest/gtest.h>

#include "overflow_rig.h"

// A copy parked just before the last delivery is settled is on its way
// when the settlement counts the queue, and may not be counted yet: the
// queue goes on with its consumer instead of being left as drained to a
// second queue of the host, which would double the host's prefetch. Each
// copy is diverted as the one before it comes back
TEST(OverflowQueue, ACopyOnItsWayKeepsTheHostToOneQueue)
{
    OverflowRig rig;
    rig.application.hold = false;
    const std::string host = uniqueHost("onitsway");
    constexpr uint64_t count = 100;
    uint64_t tag = 1;
    uint64_t most = 0;
    rig.application.whenReceived = [&] {
        if (tag < count) rig.overflow->divert(rig.instruction(host, ++tag), 2);
        most = std::max(most, rig.overflow->count());
    };
    rig.overflow->divert(rig.instruction(host, tag), 2);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == count; }, 120))
        << rig.application.received.size() << " of " << count;
    EXPECT_EQ(most, 1u) << "a second queue was made for the host";
    EXPECT_EQ(rig.events("requeued "), 0u);
    // drained once the last copy is settled: deleted
    EXPECT_TRUE(rig.run([&] { return rig.overflow->count() == 0; }, 30));
}

TEST(OverflowQueue, HostsCompareWithoutCase)
{
    OverflowRig rig;
    std::string host = uniqueHost("casing");
    std::string upper = host;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    Queue &first = rig.overflow->divert(rig.instruction(host, 1), 1);
    Queue &second = rig.overflow->divert(rig.instruction(upper, 2), 1);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(rig.overflow->size(), 1u);
    ASSERT_TRUE(rig.run([&] { return rig.application.received.size() == 1; }));
    EXPECT_EQ(rig.overflow->messages(upper.c_str()), 1u);
    rig.application.release();
    ASSERT_TRUE(rig.run([&] { return rig.application.unused == 1; }));
}

TEST(OverflowQueue, ManagerDestroyedWhenItsLastQueueIsGone)
{
    OverflowRig rig;
    rig.application.hold = false;
    rig.application.whenUnused = [&] { rig.overflow.reset(); };
    std::string host = uniqueHost("destroyed");
    rig.overflow->divert(rig.instruction(host, 1), 1);
    ASSERT_TRUE(rig.run([&] { return rig.overflow == nullptr; }));
    EXPECT_EQ(rig.application.received, std::vector<std::string>{"1"});
    EXPECT_EQ(rig.events("destructed "), 1u);
}
