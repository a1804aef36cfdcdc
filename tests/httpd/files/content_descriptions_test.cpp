#include "httpd/files/content_descriptions.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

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

}

TEST(ContentDescriptions, ContentAskedForByTwoThreadsAtOnceIsMadeOnce)
{
    ContentDescriptions &descriptions = ContentDescriptions::instance();
    const ContentIdentity content = identity(1);
    std::atomic<int> made{0};
    std::atomic<bool> making{false};
    std::string first;
    std::thread maker([&] {
        first = descriptions.tag(content, [&] {
            making = true;
            ++made;
            // long enough for the other thread to ask meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return std::string("\"digest\"");
        });
    });
    while (!making) std::this_thread::yield();
    const std::string second = descriptions.tag(content, [&] {
        ++made;
        return std::string("\"again\"");
    });
    maker.join();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(first, "\"digest\"");
    EXPECT_EQ(second, "\"digest\"");
}

TEST(ContentDescriptions, ThreadWaitingForAMakingThatFailsMakesItItself)
{
    ContentDescriptions &descriptions = ContentDescriptions::instance();
    const ContentIdentity content = identity(2);
    std::atomic<bool> making{false};
    std::thread maker([&] {
        EXPECT_THROW(descriptions.type(content,
                                       [&]() -> std::string {
                                           making = true;
                                           std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                           throw std::runtime_error("not found");
                                       }),
                     std::runtime_error);
    });
    while (!making) std::this_thread::yield();
    EXPECT_EQ(descriptions.type(content, [] { return std::string("text/plain"); }), "text/plain");
    maker.join();
    std::string type;
    EXPECT_TRUE(descriptions.knownType(content, type));
    EXPECT_EQ(type, "text/plain");
}

TEST(ContentDescriptions, WaitForAnotherThreadsMakingEndsAtTheWaitLimit)
{
    ContentDescriptions &descriptions = ContentDescriptions::instance();
    descriptions.waitLimit(0.2);
    const ContentIdentity content = identity(3);
    std::atomic<bool> making{false};
    std::promise<void> finish;
    std::thread maker([&, finished = finish.get_future()] {
        descriptions.tag(content, [&] {
            making = true;
            // a digest of a huge file: it ends only after the other thread gave up
            finished.wait();
            return std::string("\"slow\"");
        });
    });
    while (!making) std::this_thread::yield();
    EXPECT_THROW(descriptions.tag(content,
                                  [] {
                                      ADD_FAILURE() << "made twice";
                                      return std::string();
                                  }),
                 ContentDescriptions::Busy);
    finish.set_value();
    maker.join();
    // the answer made is kept for those who ask later
    std::string tag;
    EXPECT_TRUE(descriptions.knownTag(content, tag));
    EXPECT_EQ(tag, "\"slow\"");
    descriptions.waitLimit(ContentDescriptions::defaultWaitLimit);
}

// A flood of new contents fills the cache: it lets go of those asked for
// longest ago, one at a time, and keeps one a client asked for meanwhile,
// never forgetting all at once.
TEST(ContentDescriptions, FullCacheLetsGoOfWhatWasAskedForLongestAgo)
{
    ContentDescriptions &descriptions = ContentDescriptions::instance();
    const ContentIdentity asked = identity(100);
    descriptions.tag(asked, [] { return std::string("\"asked\""); });
    constexpr ino_t first = 1000;
    constexpr size_t flood = ContentDescriptions::limit + 100;
    std::string tag;
    for (size_t i = 0; i < flood; ++i) {
        descriptions.tag(identity(first + i), [i] { return "\"" + std::to_string(i) + "\""; });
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
    EXPECT_EQ(claim->tag([] { return std::string("\"made\""); }), "\"made\"");
    EXPECT_EQ(claim->type([] { return std::string("text/plain"); }), "text/plain");
    claim.reset();
    EXPECT_EQ(heard, 2);
    std::string text;
    EXPECT_TRUE(descriptions.knownTag(content, text));
    EXPECT_TRUE(descriptions.knownType(content, text));
    EXPECT_EQ(text, "text/plain");
    descriptions.unsubscribe(subscription);
    descriptions.claim(content).reset();
    EXPECT_EQ(heard, 2);
}
