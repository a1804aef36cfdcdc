#include "event/worker.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "event/loop.h"

using Zorvane::Event::ThreadLoop;
using Zorvane::Event::Worker;

// each work runs on the worker's thread and each end on the loop, in the order posted
TEST(Worker, WorkRunsBesideTheLoopAndEndsComeInOrder)
{
    constexpr size_t tasks = 50;
    // a generous ceiling of turns: every end comes in some turn after its work
    constexpr size_t turns = 1000000;
    ThreadLoop loop;
    Worker worker(&loop);
    const std::thread::id loopThread = std::this_thread::get_id();
    std::vector<size_t> ended;
    size_t onLoopThread = 0;
    for (size_t i = 0; i < tasks; ++i) {
        auto ranOn = std::make_shared<std::thread::id>();
        worker.post([ranOn] { *ranOn = std::this_thread::get_id(); },
                    [&, ranOn, i] {
                        onLoopThread += std::this_thread::get_id() == loopThread;
                        EXPECT_NE(*ranOn, loopThread);
                        EXPECT_NE(*ranOn, std::thread::id());
                        ended.push_back(i);
                    });
    }
    // nothing ends inside post
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(worker.pending(), tasks);
    for (size_t turn = 0; turn < turns && ended.size() < tasks; ++turn) ev_run(loop.loop(), EVRUN_ONCE);
    ASSERT_EQ(ended.size(), tasks);
    for (size_t i = 0; i < tasks; ++i) EXPECT_EQ(ended[i], i);
    EXPECT_EQ(onLoopThread, tasks);
    EXPECT_EQ(worker.pending(), 0u);
}

// a work that runs out of memory ends the task, not the process: its end still comes on the
// loop (to requeue what was in hand) and the tasks behind it run as before
TEST(Worker, WorkThatRunsOutOfMemoryEndsItsTaskAndTheWorkerGoesOn)
{
    constexpr size_t tasks = 12;
    constexpr size_t turns = 1000000;
    ThreadLoop loop;
    Worker worker(&loop);
    std::vector<size_t> ended;
    std::vector<bool> finished;
    for (size_t i = 0; i < tasks; ++i) {
        auto done = std::make_shared<bool>(false);
        worker.post(
            [done, i] {
                // every third work fails: by want of memory, or by any other throw
                if (i % 3 == 1) throw std::bad_alloc();
                if (i % 3 == 2) throw std::runtime_error("failed");
                *done = true;
            },
            [&, done, i] {
                ended.push_back(i);
                finished.push_back(*done);
            });
    }
    for (size_t turn = 0; turn < turns && ended.size() < tasks; ++turn) ev_run(loop.loop(), EVRUN_ONCE);
    ASSERT_EQ(ended.size(), tasks);
    for (size_t i = 0; i < tasks; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ended[i], i);
        EXPECT_EQ(finished[i], i % 3 == 0);
    }
    EXPECT_EQ(worker.pending(), 0u);
}

namespace {

// notes the thread it is destroyed on: an end's captures hold what only the loop may touch
struct Witness
{
    std::vector<std::thread::id> *destroyedOn;
    explicit Witness(std::vector<std::thread::id> *list) : destroyedOn(list) {}
    Witness(const Witness &) = delete;
    ~Witness() { destroyedOn->push_back(std::this_thread::get_id()); }
};

}

// a worker destroyed while a work runs waits for it and drops those behind it: what their ends
// captured goes on the loop's thread (as a claim on a loop-only ceiling must), and no end is called
TEST(Worker, DestroyedWhileAWorkRunsLeavesEveryEndOnTheLoopsThread)
{
    constexpr size_t tasks = 20;
    ThreadLoop loop;
    const std::thread::id loopThread = std::this_thread::get_id();
    std::vector<std::thread::id> destroyedOn;
    std::atomic<bool> began{false};
    std::atomic<bool> release{false};
    size_t ended = 0;
    std::thread releaser;
    {
        Worker worker(&loop);
        for (size_t i = 0; i < tasks; ++i) {
            auto witness = std::make_shared<Witness>(&destroyedOn);
            worker.post(
                [&, i] {
                    if (i != 0) return;
                    began = true;
                    while (!release) std::this_thread::yield();
                },
                [&ended, witness] { ++ended; });
        }
        while (!began) std::this_thread::yield();
        // the destructor waits for the first work; it is let go from another thread meanwhile
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
    }
    releaser.join();
    EXPECT_EQ(ended, 0u);
    ASSERT_EQ(destroyedOn.size(), tasks);
    for (const auto &thread : destroyedOn) EXPECT_EQ(thread, loopThread);
}
