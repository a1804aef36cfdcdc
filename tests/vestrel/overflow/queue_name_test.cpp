#include "vestrel/overflow/queue_name.h"

#include <string>

#include <gtest/gtest.h>

TEST(QueueName, ClaimFitsTheBrokersBoundAndDiffersPerQueue)
{
    EXPECT_EQ(QueueName::claim("h.test [0123abcd]"), "h.test [0123abcd] claim");
    // the broker takes names of at most 255 bytes: a longer claim is a digest of the queue's name
    std::string fits(249, 'a'), longer(250, 'a'), other = longer;
    other.back() = 'b';
    EXPECT_EQ(QueueName::claim(fits), fits + " claim");
    std::string digest = QueueName::claim(longer);
    EXPECT_EQ(digest.rfind("vestrel claim ", 0), 0u) << digest;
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
    EXPECT_NE(QueueName::make("h.test"), made);
}
