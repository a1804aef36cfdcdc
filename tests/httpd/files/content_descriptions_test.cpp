#include "httpd/files/content_descriptions.h"

#include <atomic>
#include <chrono>
#include <future>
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
