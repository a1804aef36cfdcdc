#include "rabbit/requeue_backoff.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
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

// Before, the back-off was one for all deliveries and every confirm set it
// back to 1 s, so an instruction that could never fit in memory was read
// again every second or two for ever
TEST(RequeueBackoff, ABodysOwnBackOffGrowsUnshortenedByConfirmsAndEnds)
{
    const double expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (unsigned tries = 1; tries <= std::size(expected); ++tries)
        EXPECT_EQ(RequeueBackoff::ownDelay(tries), expected[tries - 1]) << tries;

    LoopRig rig;
    RequeueBackoff backoff(rig.loop(), nullptr);
    std::vector<std::string> rejected;
    auto reject = [&](const char *name) { return [&rejected, name] { rejected.push_back(name); }; };
    // "large" came back once already: its second back-off is 2 s; "small"'s first is 1 s
    ASSERT_TRUE(backoff.hold("large", reject("large 1")));
    ASSERT_TRUE(rig.runUntil([&] { return rejected.size() == 1; }));
    ASSERT_TRUE(backoff.hold("large", reject("large 2")));
    ASSERT_TRUE(backoff.hold("small", reject("small 1")));
    // other deliveries' publications are confirmed meanwhile
    backoff.confirmed();
    backoff.confirmed();
    EXPECT_EQ(backoff.held(), 2u);
    ASSERT_TRUE(rig.runUntil([&] { return rejected.size() == 3; }));
    EXPECT_EQ(rejected, (std::vector<std::string>{"large 1", "small 1", "large 2"}));

    // its returns end: the last one is not held, and left to the caller
    for (unsigned tries = 3; tries < RequeueBackoff::ownTries; ++tries)
        EXPECT_TRUE(backoff.hold("large", reject("later"))) << tries;
    EXPECT_FALSE(backoff.hold("large", reject("never")));
    EXPECT_EQ(backoff.held(), RequeueBackoff::ownTries - 3);
    // a stop lets go of what is held at once
    backoff.stop();
    EXPECT_EQ(backoff.held(), 0u);
    EXPECT_EQ(std::count(rejected.begin(), rejected.end(), "never"), 0);
    EXPECT_EQ(rejected.size(), 3 + RequeueBackoff::ownTries - 3);
    // a body settled for good starts again should it come once more
    EXPECT_TRUE(backoff.hold("large", reject("again")));
    EXPECT_EQ(rejected.back(), "again");
}

TEST(DeliveryTries, CountsEachBodyAndForgetsTheOldestBeyondItsCapacity)
{
    Zorvane::Rabbit::DeliveryTries tries;
    EXPECT_EQ(tries.add("a"), 1u);
    EXPECT_EQ(tries.add("a"), 2u);
    EXPECT_EQ(tries.add("b"), 1u);
    // the same bytes with one more: another body
    EXPECT_EQ(tries.add(std::string_view("a\0", 2)), 1u);
    for (size_t i = 0; tries.size() < Zorvane::Rabbit::DeliveryTries::capacity; ++i) tries.add(std::to_string(i));
    EXPECT_EQ(tries.add("b"), 2u);
    tries.add("one more");
    EXPECT_EQ(tries.size(), Zorvane::Rabbit::DeliveryTries::capacity);
    // "a" was counted first: it went
    EXPECT_EQ(tries.add("a"), 1u);
    tries.forget("b");
    EXPECT_EQ(tries.add("b"), 1u);
}

// Before, the count was the body's: 12 copies of one instruction, each
// back once for want of memory, made a count of 12, and the copy whose
// return was the 6th was settled as unfit after one or two returns of its own
TEST(DeliveryTries, CopiesOfOneBodyCountApartAndOnlyReturnsMadeAlone)
{
    using Delivery = Zorvane::Rabbit::DeliveryTries::Delivery;
    constexpr unsigned copies = 12;
    Zorvane::Rabbit::DeliveryTries tries;
    const uint64_t body = Zorvane::Rabbit::DeliveryTries::key("one instruction");
    // every copy comes for the first time and returns, alone
    for (unsigned i = 0; i < copies; ++i) EXPECT_EQ(tries.add(Delivery{body, false}, true), 1u) << i;
    EXPECT_EQ(tries.size(), copies);
    // each comes again and returns: the returns go round the copies
    for (unsigned round = 2; round <= 3; ++round)
        for (unsigned i = 0; i < copies; ++i) EXPECT_EQ(tries.add(Delivery{body, true}, true), round) << i;
    // a return made while others held memory counts nothing
    EXPECT_EQ(tries.add(Delivery{body, true}, false), 3u);
    EXPECT_EQ(tries.size(), copies);
    // a copy called or settled goes with its count; a first delivery has none to forget
    tries.forget(Delivery{body, false});
    EXPECT_EQ(tries.size(), copies);
    for (unsigned i = 0; i < copies; ++i) tries.forget(Delivery{body, true});
    EXPECT_EQ(tries.size(), 0u);
    EXPECT_EQ(tries.add(Delivery{body, true}, true), 1u);
}

// what it keeps is bounded in copies, however many copies of one body come
TEST(DeliveryTries, CopiesOfOneBodyAreBoundedToo)
{
    using Delivery = Zorvane::Rabbit::DeliveryTries::Delivery;
    using Zorvane::Rabbit::DeliveryTries;
    DeliveryTries tries;
    const uint64_t other = DeliveryTries::key("other");
    tries.add(Delivery{other, false}, true);
    const uint64_t body = DeliveryTries::key("many");
    for (size_t i = 0; i < 2 * DeliveryTries::capacity; ++i) tries.add(Delivery{body, false}, true);
    EXPECT_LE(tries.size(), DeliveryTries::capacity);
    // the body counted first went to make room
    EXPECT_EQ(tries.add(Delivery{other, true}, true), 1u);
    EXPECT_LE(tries.size(), DeliveryTries::capacity);
}

// a copy that ran out of memory alone is held for its own back-off and in the end left to its
// owner; its returns while others held memory wait for the back-off of all, uncounted
TEST(RequeueBackoff, OnlyReturnsMadeAloneCountTowardsSettling)
{
    using Zorvane::Rabbit::DeliveryTries;
    constexpr unsigned pressed = 3 * RequeueBackoff::ownTries;
    LoopRig rig;
    RequeueBackoff backoff(rig.loop(), nullptr);
    size_t rejected = 0;
    auto reject = [&] { ++rejected; };
    const DeliveryTries::Delivery first{DeliveryTries::key("body"), false};
    const DeliveryTries::Delivery again{first.body, true};
    EXPECT_TRUE(backoff.hold(first, true, reject));
    for (unsigned i = 0; i < pressed; ++i) EXPECT_TRUE(backoff.hold(again, false, reject)) << i;
    for (unsigned tries = 2; tries < RequeueBackoff::ownTries; ++tries)
        EXPECT_TRUE(backoff.hold(again, true, reject)) << tries;
    EXPECT_FALSE(backoff.hold(again, true, reject));
    EXPECT_EQ(backoff.held(), pressed + RequeueBackoff::ownTries - 1);
    backoff.stop();
    EXPECT_EQ(rejected, pressed + RequeueBackoff::ownTries - 1);
    // settled, its count went: it starts over should it come again
    EXPECT_TRUE(backoff.hold(again, true, reject));
}
