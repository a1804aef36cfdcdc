#include "httpd/files/content_descriptions.h"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

using Zorvane::Httpd::ContentDescriptions;
using Zorvane::Httpd::ContentIdentity;

namespace {

/** an identity no file of the test run has: the process's one instance is shared */
ContentIdentity identity(ino_t inode)
{
    struct stat status
    {};
    status.st_dev = 0xfeed;
    status.st_ino = inode;
    status.st_size = 1 << 20;
    return ContentIdentity(status);
}

/** the description made under a claim of the content, as a describing thread makes it */
void describe(ContentDescriptions &descriptions, const ContentIdentity &content, const std::string &tag)
{
    std::unique_ptr<ContentDescriptions::Claim> claim = descriptions.claim(content);
    ASSERT_TRUE(claim);
    claim->keep(tag, "text/plain");
}

}

// A flood of new contents fills the cache: it lets go of those asked for
// longest ago, one at a time, and keeps one a client asked for meanwhile,
// never forgetting all at once.
TEST(ContentDescriptions, FullCacheLetsGoOfWhatWasAskedForLongestAgo)
{
    ContentDescriptions &descriptions = ContentDescriptions::instance();
    const ContentIdentity asked = identity(100);
    describe(descriptions, asked, "\"asked\"");
    constexpr ino_t first = 1000;
    constexpr size_t flood = ContentDescriptions::limit + 100;
    std::string tag;
    for (size_t i = 0; i < flood; ++i) {
        describe(descriptions, identity(first + i), "\"" + std::to_string(i) + "\"");
        // asked for again halfway: fewer than the limit came after it
        if (i == flood / 2) {
            EXPECT_TRUE(descriptions.knownTag(asked, tag));
        }
    }
    EXPECT_TRUE(descriptions.knownTag(asked, tag));
    EXPECT_EQ(tag, "\"asked\"");
    // the oldest went, the newest stayed: all of those that fit after the one asked for
    EXPECT_FALSE(descriptions.knownTag(identity(first), tag));
    size_t kept = 0;
    for (size_t i = flood / 2 + 1; i < flood; ++i) kept += descriptions.knownTag(identity(first + i), tag);
    EXPECT_EQ(kept, flood - flood / 2 - 1);
    EXPECT_TRUE(descriptions.knownTag(identity(first + flood - 1), tag));
    EXPECT_EQ(tag, "\"" + std::to_string(flood - 1) + "\"");
}

// One describes a content at a time: a loop asking meanwhile gets no claim
// and waits; the claim's end, with or without a description, is heard by
// every subscriber, and none after it unsubscribed.
TEST(ContentDescriptions, ClaimIsHeldByOneAtATimeAndItsEndIsHeard)
{
    ContentDescriptions &descriptions = ContentDescriptions::instance();
    const ContentIdentity content = identity(4);
    std::atomic<int> heard{0};
    const size_t subscription = descriptions.subscribe([&] { ++heard; });
    std::unique_ptr<ContentDescriptions::Claim> claim = descriptions.claim(content);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(descriptions.claimed(content));
    EXPECT_FALSE(descriptions.claim(content));
    // a failed description: the next to ask makes it
    claim.reset();
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(descriptions.claimed(content));
    claim = descriptions.claim(content);
    ASSERT_TRUE(claim);
    claim->keep("\"made\"", "text/plain");
    claim.reset();
    EXPECT_EQ(heard, 2);
    std::string text;
    EXPECT_TRUE(descriptions.knownTag(content, text));
    EXPECT_EQ(text, "\"made\"");
    EXPECT_TRUE(descriptions.knownType(content, text));
    EXPECT_EQ(text, "text/plain");
    descriptions.unsubscribe(subscription);
    descriptions.claim(content).reset();
    EXPECT_EQ(heard, 2);
}
