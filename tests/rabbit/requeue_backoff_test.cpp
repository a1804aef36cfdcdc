#include "rabbit/requeue_backoff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/rigs/socket_rig.h"

using Zorvane::Rabbit::RequeueBackoff;

TEST(RequeueBackoff, HeldDeliveriesGoBackTogetherAndTheNextBackOffIsLonger)
{
    LoopRig rig;
    std::vector<std::string> warnings;
    RequeueBackoff backoff(rig.loop(), [&](const std::string &text) { warnings.push_back(text); });
    std::vector<int> rejected;
    backoff.refused();
    backoff.hold([&] { rejected.push_back(1); });
    backoff.refused();
    backoff.hold([&] { rejected.push_back(2); });
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(backoff.held(), 2u);
    ASSERT_TRUE(rig.runUntil([&] { return rejected.size() == 2; }));
    EXPECT_EQ(rejected, (std::vector<int>{1, 2}));
    EXPECT_EQ(backoff.delay(), 2 * RequeueBackoff::first);
    // one Warning for the back-off, with the count
    EXPECT_EQ(warnings, std::vector<std::string>{"Publications were not confirmed by RabbitMQ 2 time(s): 2 deliveries "
                                                 "are requeued after a back-off of 1 s"});

    // a confirmed publication starts over at the first back-off
    backoff.confirmed();
    EXPECT_EQ(backoff.delay(), RequeueBackoff::first);
}

TEST(RequeueBackoff, AStopOrTheEndRejectsAtOnce)
{
    LoopRig rig;
    std::vector<int> rejected;
    std::vector<std::string> warnings;
    auto warn = [&](const std::string &text) { warnings.push_back(text); };
    {
        RequeueBackoff backoff(rig.loop(), warn);
        backoff.refused();
        backoff.hold([&] { rejected.push_back(1); });
        backoff.stop();
        EXPECT_EQ(rejected, std::vector<int>{1});
        // after a stop nothing waits
        backoff.refused();
        backoff.hold([&] { rejected.push_back(2); });
        EXPECT_EQ(rejected, (std::vector<int>{1, 2}));
    }
    {
        RequeueBackoff backoff(rig.loop(), warn);
        backoff.hold([&] { rejected.push_back(3); });
    }
    EXPECT_EQ(rejected, (std::vector<int>{1, 2, 3}));
    // what a stop or the end lets go is no back-off: nothing to warn of
    EXPECT_TRUE(warnings.empty());
}
