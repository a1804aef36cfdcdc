/*
 * Tests how QueueName builds the broker's queue names: the claim name for a queue, the own-form
 * check for overflow queue names and its host match, and the presence name for a main queue. Each
 * test checks that a name stays within the broker's 255-byte bound, with a digest under a fixed
 * prefix when a suffix would not fit, and that presence names are neither claims nor own-form
 * names.
 */
#include "vestrel/overflow/queue_name.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

TEST(QueueName, ClaimFitsTheBrokersBoundAndDiffersPerQueue)
{
    EXPECT_EQ(QueueName::claim("h.test [0123abcd]"), "h.test [0123abcd] claim");
    // the broker takes names of at most 255 bytes: a longer claim is a digest of the queue's name
    std::string fits(249, 'a'), longer(250, 'a'), other = longer;
    other.back() = 'b';
    // 249 bytes plus " claim" (6 bytes) is exactly 255, so the suffix is kept; the 250-byte name
    // would give 256 and becomes a digest.
    EXPECT_EQ(QueueName::claim(fits), fits + " claim");
    std::string digest = QueueName::claim(longer);
    EXPECT_EQ(digest.rfind("vestrel claim ", 0), 0u) << digest;
    // For this input the digest form is 30 bytes, prefix included, and repeated calls give the
    // same result.
    EXPECT_EQ(digest.size(), 30u) << digest;
    EXPECT_EQ(QueueName::claim(longer), digest) << "the same in every instance";
    EXPECT_NE(QueueName::claim(other), digest);
}

TEST(QueueName, OwnFormIsAHostAndEightHexadecimalDigitsWithinTheBrokersBound)
{
    struct Case
    {
        std::string name;
        bool own;
    };
    // The last two cases sit on the bound: 244 bytes plus " [0123abcd]" (11 bytes) is 255 and
    // passes, while 245 gives 256 and fails.
    const Case cases[] = {
        {"h.test [0123abcd]", true},
        {"h.test [0123ABCD]", true},
        {"h.test [0123abcg]", false},
        {"h.test [0123abc]", false},
        {"h.test 0123abcd", false},
        {" [0123abcd]", false},
        {"h.test [0123abcd] claim", false},
        {std::string(244, 'a') + " [0123abcd]", true},
        {std::string(245, 'a') + " [0123abcd]", false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(QueueName::ownForm(test.name), test.own);
    }
    EXPECT_TRUE(QueueName::ownName("H.Test [0123abcd]", "h.test"));
    EXPECT_FALSE(QueueName::ownName("g.test [0123abcd]", "h.test"));
    std::string made = QueueName::make("h.test");
    EXPECT_TRUE(QueueName::ownName(made, "h.test")) << made;
    // Two names made for one host must differ.
    EXPECT_NE(QueueName::make("h.test"), made);
}

TEST(QueueName, PresenceIsNoClaimNorOverflowQueueAndFitsTheBrokersBound)
{
    EXPECT_EQ(QueueName::presence("calls"), "calls instances");
    // a main queue of 245 bytes takes the suffix; a longer one gives a digest, another for each name
    const std::string names[] = {std::string(245, 'q'), std::string(246, 'q'), std::string(255, 'q'),
                                 std::string(254, 'q') + "r", "h.test [0123abcd]"};
    std::set<std::string> made;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string presence = QueueName::presence(name);
        EXPECT_LE(presence.size(), 255u);
        // insert reports false on a duplicate, so even the 255-byte names that differ only in
        // their last byte must give different presence names.
        EXPECT_TRUE(made.insert(presence).second) << presence;
        EXPECT_EQ(QueueName::presence(name), presence) << "the same in every instance";
        EXPECT_FALSE(QueueName::isClaim(presence)) << presence;
        EXPECT_FALSE(QueueName::ownForm(presence)) << presence;
        EXPECT_NE(QueueName::claim(name), presence);
    }
    // 245 bytes plus " instances" (10 bytes) is exactly 255.
    EXPECT_EQ(QueueName::presence(names[0]), names[0] + " instances");
    EXPECT_EQ(QueueName::presence(names[1]).rfind("vestrel instances ", 0), 0u);
}
