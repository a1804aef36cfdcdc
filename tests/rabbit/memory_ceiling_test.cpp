// The bytes a service holds for its deliveries, and when one that ran out of memory did so alone.
#include "rabbit/memory_ceiling.h"

#include <cstddef>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using Zorvane::Rabbit::MemoryCeiling;

// a delivery's want of memory is its own only when the others hold less than it does
TEST(MemoryCeiling, AloneWhenOthersHoldLessThanTheOwnClaim)
{
    struct Case
    {
        std::vector<size_t> others;
        size_t own;
        bool alone;
    };
    const Case cases[] = {
        {{}, 1000, true},         {{}, 0, true},
        {{999}, 1000, true},      {{1000}, 1000, false},
        {{400, 599}, 1000, true}, {{400, 600}, 1000, false},
        {{1}, 0, false},
    };
    for (const Case &one : cases) {
        MemoryCeiling ceiling(size_t(1) << 30, nullptr, nullptr);
        std::vector<std::unique_ptr<MemoryCeiling::Claim>> claims;
        for (size_t bytes : one.others) claims.push_back(ceiling.claim(bytes));
        // one whose body could not even be held claimed nothing, and is judged as if it had
        EXPECT_EQ(ceiling.aloneUnclaimed(one.own), one.alone) << one.own << " unclaimed";
        auto own = ceiling.claim(one.own);
        EXPECT_EQ(ceiling.alone(own->bytes()), one.alone) << one.own << " beside " << one.others.size();
    }
}

// a ceiling reached stops the taking, half of it free takes again; a drain waits for nothing held
TEST(MemoryCeiling, FullAtTheCeilingRoomAtHalfOrAfterADrainAtNothing)
{
    int full = 0, room = 0;
    MemoryCeiling ceiling(
        1000, [&] { ++full; }, [&] { ++room; });
    auto first = ceiling.claim(600);
    EXPECT_TRUE(ceiling.room(400));
    EXPECT_FALSE(ceiling.room(401));
    auto second = ceiling.claim(400);
    EXPECT_TRUE(ceiling.full());
    EXPECT_EQ(full, 1);
    second.reset();
    EXPECT_EQ(room, 0);
    first.reset();
    EXPECT_EQ(room, 1);

    auto held = ceiling.claim(10);
    EXPECT_TRUE(ceiling.lone(2000));
    ceiling.drain();
    EXPECT_EQ(full, 2);
    held.reset();
    EXPECT_EQ(room, 2);
    // nothing held: whatever its size, a delivery is let in
    EXPECT_TRUE(ceiling.room(2000));
    EXPECT_FALSE(ceiling.lone(2000));
}
