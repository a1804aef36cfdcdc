#include "rabbit/return_ledger.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures/colliding_names.h"

using Zorvane::Rabbit::ReturnLedger;

namespace {

ReturnLedger::Fingerprint toQueue(const std::string &body) { return ReturnLedger::fingerprint("", "queue", body); }

}

// Two bodies made to share the standard library's string hash, published
// one after the other to the same place: before, the return of the second
// marked the first as returned, so the first one's source was settled as
// unrouted and the second one's as confirmed
TEST(ReturnLedger, BodiesMadeToCollideInThePublicHashKeepTheirOwnReturns)
{
    std::vector<std::string> bodies = Support::CollidingNames::make(2);
    ASSERT_EQ(std::hash<std::string>()(bodies[0]), std::hash<std::string>()(bodies[1]));
    ReturnLedger ledger;
    uint64_t routed = ledger.add(toQueue(bodies[0]));
    uint64_t unrouted = ledger.add(toQueue(bodies[1]));
    ledger.returned(toQueue(bodies[1]));
    EXPECT_FALSE(ledger.settle(routed));
    EXPECT_TRUE(ledger.settle(unrouted));
    EXPECT_EQ(ledger.size(), 0u);
}

TEST(ReturnLedger, AReturnConcernsTheOldestUnsettledMatchOfItsPlace)
{
    struct Case
    {
        const char *name;
        const char *exchange;
        const char *routingKey;
        const char *body;
        // which of the three publications below counts as returned, -1 none
        int returned;
    };
    const Case cases[] = {
        {"same body twice: the older", "", "queue", "same", 0},
        {"another body", "", "queue", "other", 2},
        {"no match at its place: the oldest there", "", "queue", "never sent", 0},
        {"another routing key", "", "elsewhere", "same", -1},
        {"another exchange", "x", "queue", "same", -1},
        // the exchange's and the key's texts are not run together
        {"the same letters split elsewhere", "q", "ueue", "same", -1},
    };
    // a body digested as it is published, or kept by its owner and digested only once a message comes back
    for (const bool kept : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kept ? ", kept by an owner" : ""));
            ReturnLedger ledger;
            std::vector<uint64_t> ids;
            for (const char *body : {"same", "same", "other"})
                ids.push_back(kept ? ledger.add("", "queue", body, std::make_shared<int>(0))
                                   : ledger.add(toQueue(body)));
            ledger.returned(ReturnLedger::fingerprint(c.exchange, c.routingKey, c.body));
            for (int i = 0; i < 3; ++i) EXPECT_EQ(ledger.settle(ids[size_t(i)]), i == c.returned) << i;
        }
}

// A body written where it lies is not digested as it is published: its
// owner is kept, and the bytes are read only when a message of its place
// and size comes back. Settled or digested, the owner goes.
TEST(ReturnLedger, BodyKeptByItsOwnerIsDigestedOnlyWhenAMessageOfItsPlaceAndSizeComesBack)
{
    ReturnLedger ledger;
    auto owner = std::make_shared<std::string>("body of eleven");
    const std::string_view body(*owner);
    const uint64_t kept = ledger.add("", "queue", body, owner);
    const uint64_t settledFirst = ledger.add("", "queue", body, owner);
    EXPECT_EQ(owner.use_count(), 3);
    EXPECT_FALSE(ledger.settle(settledFirst));
    EXPECT_EQ(owner.use_count(), 2);
    // another place, or another size: not a candidate, not read
    ledger.returned(ReturnLedger::fingerprint("", "elsewhere", *owner));
    const uint64_t shorter = ledger.add(toQueue("shorter"));
    ledger.returned(toQueue("shorter"));
    EXPECT_EQ(owner.use_count(), 2);
    EXPECT_TRUE(ledger.settle(shorter));
    // of its place and size but another publication's body: read once, then no longer kept, and not returned
    const std::string another = "another body14";
    ASSERT_EQ(another.size(), body.size());
    const uint64_t other = ledger.add(toQueue(another));
    ledger.returned(toQueue(another));
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_FALSE(ledger.settle(kept));
    EXPECT_TRUE(ledger.settle(other));
    EXPECT_EQ(ledger.size(), 0u);
}

TEST(ReturnLedger, NumbersFollowOnAndASettledOneIsNotSettledAgain)
{
    ReturnLedger ledger;
    uint64_t first = ledger.add(toQueue("a"));
    uint64_t second = ledger.add(toQueue("b"));
    EXPECT_EQ(second, first + 1);
    ledger.returned(toQueue("b"));
    EXPECT_TRUE(ledger.settle(second));
    EXPECT_FALSE(ledger.settle(second));
    // kept until the older one is settled
    EXPECT_EQ(ledger.size(), 2u);
    EXPECT_FALSE(ledger.settle(first));
    EXPECT_EQ(ledger.size(), 0u);
    EXPECT_EQ(ledger.add(toQueue("c")), second + 1);
    EXPECT_FALSE(ledger.settle(first));
}
