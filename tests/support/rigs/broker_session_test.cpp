#include "support/rigs/broker_session.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures/eventually.h"

using namespace std::chrono_literals;

// A body far larger than a socket takes at once reaches the broker, and so
// does what is published behind it, though the publishing session's loop
// never runs again: tests publish and then wait on the service alone
TEST(BrokerSession, WhatIsPublishedReachesTheBrokerWithoutItsLoopRunningAgain)
{
    BrokerSession publisher;
    const std::string queue = publisher.queue("session-publish");
    publisher.publish(queue, std::string(16u << 20, 'x'));
    publisher.publish(queue, "behind");
    BrokerSession counter;
    EXPECT_TRUE(Support::eventually([&] { return counter.ready(queue) == 2; }, 120s)) << counter.ready(queue);
}
