#include "vestrel/requeue_backoff.h"
#include "captured_log.h"
#include "support/socket_rig.h"
#include <gtest/gtest.h>
#include <vector>

TEST(RequeueBackoff, HeldDeliveriesGoBackTogetherAndTheNextBackOffIsLonger)
{
    LoopRig rig;
    CapturedLog log;
    RequeueBackoff backoff(rig.loop());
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
    std::string lines = log.lines();
    EXPECT_NE(lines.find("Publications were not confirmed by RabbitMQ 2 time(s): 2 deliveries are requeued after a "
                         "back-off of 1 s"),
              std::string::npos)
        << lines;

    // a confirmed publication starts over at the first back-off
    backoff.confirmed();
    EXPECT_EQ(backoff.delay(), RequeueBackoff::first);
}

TEST(RequeueBackoff, AStopOrTheEndRejectsAtOnce)
{
    LoopRig rig;
    std::vector<int> rejected;
    {
        RequeueBackoff backoff(rig.loop());
        backoff.hold([&] { rejected.push_back(1); });
        backoff.stop();
        EXPECT_EQ(rejected, std::vector<int>{1});
        // after a stop nothing waits
        backoff.hold([&] { rejected.push_back(2); });
        EXPECT_EQ(rejected, (std::vector<int>{1, 2}));
    }
    {
        RequeueBackoff backoff(rig.loop());
        backoff.hold([&] { rejected.push_back(3); });
    }
    EXPECT_EQ(rejected, (std::vector<int>{1, 2, 3}));
}
