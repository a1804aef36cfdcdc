/*
 * Checks that ThreadProperties names a running thread and refuses a name that is too long, keeping
 * the earlier name. Each result is read back with pthread_getname_np.
 */
#include "toolbox/thread_properties.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

using namespace Zorvane::Toolbox;

TEST(ThreadProperties, NamesAThreadAndRefusesLongNames)
{
    std::atomic<bool> done{false};
    // The worker spins until released, so it is still alive while it is being named.
    std::thread worker([&done] {
        while (!done) std::this_thread::yield();
    });
    ThreadProperties properties(worker);
    char name[32];

    EXPECT_TRUE(properties.setName("log"));
    ASSERT_EQ(pthread_getname_np(worker.native_handle(), name, sizeof(name)), 0);
    EXPECT_STREQ(name, "log");

    // Twenty characters exceed the 16 bytes Linux allows a thread name, terminator included.
    EXPECT_FALSE(properties.setName("twenty-characters-xx"));
    ASSERT_EQ(pthread_getname_np(worker.native_handle(), name, sizeof(name)), 0);
    EXPECT_STREQ(name, "log");

    // The worker is released first, or join would wait forever.
    done = true;
    worker.join();
}
