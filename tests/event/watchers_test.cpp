/*
 * Runs each watcher kind on a real loop: I/O on a socket pair, idle, prepare, check, and a sync
 * watcher woken from another thread. Handlers stop their own watcher from inside the callback, so
 * ev_run returns once nothing active holds the loop. The letters appended to a shared log record
 * the order of the callbacks, which each test compares with the expected order.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event/check_watcher.h"
#include "event/idle_watcher.h"
#include "event/io_watcher.h"
#include "event/loop.h"
#include "event/prepare_watcher.h"
#include "event/sync_watcher.h"

using namespace Zorvane::Event;

namespace {

// a connected socket pair with bytes waiting on both ends: each end is
// readable and writable at once
class SocketPair
{
public:
    // The two connected ends: each reads what the other wrote.
    int fds[2];
    SocketPair()
    {
        // One byte from each end gives the opposite end input, so both ends are readable and
        // writable in the first turn.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        EXPECT_EQ(write(fds[0], "x", 1), 1);
        EXPECT_EQ(write(fds[1], "y", 1), 1);
    }
    ~SocketPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

class Recorder : public IoHandler
{
public:
    std::string &log;
    bool deleteOnWrite;
    // Must be set before the loop runs, since both callbacks stop it.
    IoWatcher *watcher = nullptr;
    Recorder(std::string &log, bool deleteOnWrite) : log(log), deleteOnWrite(deleteOnWrite) {}
    void onReadable(int) override
    {
        log += "r";
        watcher->stop();
    }
    void onWritable(int) override
    {
        log += "w";
        watcher->stop();
        // Nothing touches a member after delete this, which must stay the last step.
        if (deleteOnWrite) delete this;
    }
};

}

TEST(IoHandler, DispatchesSingleEventsAndServesWritingFirst)
{
    struct Case
    {
        int events;
        const char *expected;
    };
    // A zero mask calls nothing, and the combined mask gives "wr": writing before reading.
    const Case cases[] = {{EV_READ, "r"}, {EV_WRITE, "w"}, {0, ""}, {EV_READ | EV_WRITE, "wr"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.events);
        std::string log;
        struct Plain : IoHandler
        {
            std::string &log;
            explicit Plain(std::string &log) : log(log) {}
            void onReadable(int) override { log += "r"; }
            void onWritable(int) override { log += "w"; }
        } handler(log);
        // No loop is involved here: onActive is called directly, and Plain ignores the descriptor
        // 3.
        handler.onActive(3, c.events);
        EXPECT_EQ(log, c.expected);
    }
}

TEST(IoWatcher, BothEventsOnLoopWriteBeforeRead)
{
    ThreadLoop loop;
    SocketPair pair;
    std::string log;
    Recorder handler(log, false);
    IoWatcher watcher(&loop, &handler, pair.fds[0], EV_READ | EV_WRITE);
    handler.watcher = &watcher;
    ev_run(loop.loop(), 0);
    // Both events came in one turn, and the read still ran after the write callback stopped the
    // watcher.
    EXPECT_EQ(log, "wr");
    EXPECT_FALSE(watcher.running());
}

TEST(IoWatcher, HandlerDeletedInWriteIsNotCalledForReading)
{
    ThreadLoop loop;
    SocketPair pair;
    std::string log;
    auto *handler = new Recorder(log, true);
    IoWatcher watcher(&loop, handler, pair.fds[0], EV_READ | EV_WRITE);
    handler->watcher = &watcher;
    ev_run(loop.loop(), 0);
    // No "r": once the write callback deleted the handler, the read was not dispatched to it.
    EXPECT_EQ(log, "w");
}

TEST(IoWatcher, ChangingTheMaskKeepsTheRunningState)
{
    ThreadLoop loop;
    SocketPair pair;
    std::string log;
    Recorder handler(log, false);
    IoWatcher watcher(&handler, pair.fds[0], EV_WRITE);
    handler.watcher = &watcher;
    // A mask change on an unstarted watcher must not start it.
    watcher.events(EV_READ);
    EXPECT_FALSE(watcher.running());
    watcher.start(loop.loop());
    watcher.events(EV_READ);
    EXPECT_TRUE(watcher.running());
    EXPECT_EQ(watcher.events(), EV_READ);
    ev_run(loop.loop(), 0);
    EXPECT_EQ(log, "r");
    // stop after stop and destruction afterwards stop libev only once
    watcher.stop();
    watcher.stop();
}

TEST(IdleWatcher, CalledOnEveryPassUntilStopped)
{
    ThreadLoop loop;
    struct Counter : IdleHandler
    {
        int calls = 0;
        IdleWatcher *watcher = nullptr;
        void onIdle() override
        {
            // Stopping on the third call is what lets ev_run return.
            if (++calls == 3) watcher->stop();
        }
    } handler;
    IdleWatcher watcher(&loop, &handler);
    handler.watcher = &watcher;
    ev_run(loop.loop(), 0);
    EXPECT_EQ(handler.calls, 3);
}

TEST(SyncWatcher, WakesTheLoopFromAnotherThread)
{
    ThreadLoop loop;
    struct Waker : SyncHandler
    {
        int calls = 0;
        SyncWatcher *watcher = nullptr;
        void onSynchronize() override
        {
            ++calls;
            watcher->stop();
        }
    } handler;
    SyncWatcher watcher(&loop, &handler);
    handler.watcher = &watcher;
    // Whether synchronize comes before or after ev_run begins, exactly one onSynchronize is
    // expected.
    std::thread other([&watcher] { watcher.synchronize(); });
    ev_run(loop.loop(), 0);
    other.join();
    EXPECT_EQ(handler.calls, 1);
}

TEST(SyncWatcher, SynchronizeWhileNotRunningDoesNothing)
{
    struct Never : SyncHandler
    {
        void onSynchronize() override { ADD_FAILURE(); }
    } handler;
    SyncWatcher watcher(&handler);
    watcher.synchronize();
    EXPECT_FALSE(watcher.running());
}

TEST(PrepareWatcher, CalledAfterEachTurnsCallbacksBeforeTheLoopWaits)
{
    ThreadLoop loop;
    SocketPair pair;
    std::string log;
    Recorder io(log, false);
    IoWatcher ioWatcher(&loop, &io, pair.fds[0], EV_WRITE);
    io.watcher = &ioWatcher;
    struct Gatherer : PrepareHandler
    {
        std::string &log;
        // Made unstarted; start(loop) below attaches it.
        PrepareWatcher watcher{this};
        explicit Gatherer(std::string &log) : log(log) {}
        void onPrepare() override
        {
            log += "p";
            // stopped once the turn's write was seen: the loop then ends
            if (log.find('w') != std::string::npos) watcher.stop();
        }
    } gatherer(log);
    gatherer.watcher.start(loop.loop());
    ev_run(loop.loop(), 0);
    // libev prepares once before its first wait, then after the turn that wrote
    EXPECT_EQ(log, "pwp");
    EXPECT_FALSE(gatherer.watcher.running());
}

TEST(CheckWatcher, CalledAfterTheTurnsOtherCallbacksWithoutKeepingTheLoop)
{
    ThreadLoop loop;
    SocketPair pair;
    std::string log;
    // both ends are readable in the same turn
    Recorder first(log, false), second(log, false);
    IoWatcher firstWatcher(&loop, &first, pair.fds[0], EV_READ);
    IoWatcher secondWatcher(&loop, &second, pair.fds[1], EV_READ);
    first.watcher = &firstWatcher;
    second.watcher = &secondWatcher;
    struct Judge : CheckHandler
    {
        std::string &log;
        CheckWatcher watcher{this};
        explicit Judge(std::string &log) : log(log) {}
        void onCheck() override { log += "c"; }
    } judge(log);
    judge.watcher.start(loop.loop());
    // the loop ends once the readers stopped: the running check does not hold it
    ev_run(loop.loop(), 0);
    // Each reader stops after its read, and the check runs once after both in that turn.
    EXPECT_EQ(log, "rrc");
    EXPECT_TRUE(judge.watcher.running());
    judge.watcher.stop();
    EXPECT_FALSE(judge.watcher.running());
    // With only the stopped check left, this run returns at once and adds no "c".
    ev_run(loop.loop(), 0);
    EXPECT_EQ(log, "rrc");
}
