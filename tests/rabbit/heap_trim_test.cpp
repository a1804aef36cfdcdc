// The heap's trim after large documents: handed to a thread beside the loop, which turns meanwhile.
#include "rabbit/heap_trim.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "event/loop.h"
#include "event/worker.h"

using Zorvane::Event::ThreadLoop;
using Zorvane::Event::Worker;
using Zorvane::Rabbit::HeapTrim;

namespace {

// how long a trim waits for the loop to turn beside it before it gives up: far more than a turn takes
constexpr auto patience = std::chrono::seconds(60);

// turns the loop without waiting in it (the trim's end is no event the test waits for) until the
// condition holds, or for a generous ceiling of time
template <typename Condition> void turnUntil(ThreadLoop &loop, Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition() && std::chrono::steady_clock::now() < until) {
        ev_run(loop.loop(), EVRUN_NOWAIT);
        std::this_thread::yield();
    }
}

}

// A trim takes tens of milliseconds for a large document's pages; the loop goes on turning while it
// runs, on the worker given or on a thread of its own. On the loop, the trim would wait for the loop
// in vain (its patience is all it would take) and the loop would turn only once it gave up.
TEST(HeapTrim, TrimRunsBesideTheLoopWhichTurnsMeanwhile)
{
    for (bool given : {false, true}) {
        SCOPED_TRACE(given ? "the worker given" : "a thread of its own");
        ThreadLoop loop;
        Worker worker(&loop);
        HeapTrim trim = given ? HeapTrim(&loop, &worker, 100) : HeapTrim(&loop, 100);
        const std::thread::id loopThread = std::this_thread::get_id();
        std::atomic<bool> started{false}, turned{false}, sawTurn{false};
        std::thread::id trimmedOn;
        trim.trimmer([&] {
            trimmedOn = std::this_thread::get_id();
            started = true;
            const auto until = std::chrono::steady_clock::now() + patience;
            while (!turned && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            sawTurn = turned.load();
        });
        trim.released(100);
        turnUntil(loop, [&] { return started.load(); });
        ASSERT_TRUE(started);
        // the loop turns while the trim runs
        ev_run(loop.loop(), EVRUN_NOWAIT);
        turned = true;
        turnUntil(loop, [&] { return trim.trims() == 1; });
        EXPECT_EQ(trim.trims(), 1u);
        EXPECT_TRUE(sawTurn);
        EXPECT_NE(trimmedOn, loopThread);
    }
}

// Below the threshold nothing is trimmed; past it, one trim at a time, and what is released while one
// runs is trimmed after it without a further release
TEST(HeapTrim, OneTrimAtATimeAndWhatIsReleasedMeanwhileComesNext)
{
    ThreadLoop loop;
    HeapTrim trim(&loop, 100);
    std::atomic<int> trims{0};
    std::atomic<bool> release{false};
    trim.trimmer([&] {
        ++trims;
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!release && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    });
    trim.released(99);
    for (int turn = 0; turn < 100; ++turn) ev_run(loop.loop(), EVRUN_NOWAIT);
    EXPECT_EQ(trims, 0);
    trim.released(1);
    turnUntil(loop, [&] { return trims == 1; });
    ASSERT_EQ(trims, 1);
    // released while the first runs: no second trim beside it
    trim.released(500);
    for (int turn = 0; turn < 100; ++turn) ev_run(loop.loop(), EVRUN_NOWAIT);
    EXPECT_EQ(trims, 1);
    release = true;
    turnUntil(loop, [&] { return trim.trims() == 2; });
    EXPECT_EQ(trim.trims(), 2u);
    EXPECT_EQ(trims, 2);
}
