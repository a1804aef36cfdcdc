#include "event/exit_watcher.h"

#include <csignal>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "event/idle_watcher.h"

using namespace Zorvane::Event;

namespace {

using Report = std::pair<int, unsigned long>;

class Recorder : public ExitHandler
{
public:
    std::vector<Report> reports;
    void onExit(int signal, unsigned long count) override { reports.emplace_back(signal, count); }
};

// raises one signal per idle pass; the loop delivers each before the next
// idle pass, and the watcher stops one pass after the last signal
class Sender : public IdleHandler
{
public:
    std::vector<int> signals;
    size_t next = 0;
    IdleWatcher watcher{this};
    void onIdle() override
    {
        if (next == signals.size()) return watcher.stop();
        raise(signals[next++]);
    }
};

bool pipeIgnored()
{
    struct sigaction action
    {};
    sigaction(SIGPIPE, nullptr, &action);
    return action.sa_handler == SIG_IGN;
}

}

TEST(ExitWatcher, CountsSignalsInARowDropsPipeAndLetsTheLoopEnd)
{
    auto *loop = MainLoop::instance();
    Recorder handler;
    ExitWatcher exit(loop, &handler);
    Sender sender;
    sender.signals = {SIGTERM, SIGTERM, SIGINT, SIGINT, SIGINT, SIGPIPE, SIGTERM, SIGHUP};
    sender.watcher.start(loop->loop());

    // returns only because the exit watcher does not keep the loop alive
    ev_run(loop->loop(), 0);

    const std::vector<Report> expected = {{SIGTERM, 1}, {SIGTERM, 2}, {SIGINT, 1}, {SIGINT, 2},
                                          {SIGINT, 3},  {SIGTERM, 1}, {SIGHUP, 1}};
    EXPECT_EQ(handler.reports, expected);
}

TEST(ExitWatcher, PipeStaysIgnoredAfterStop)
{
    auto *loop = MainLoop::instance();
    Recorder handler;
    {
        ExitWatcher exit(loop, &handler);
        exit.stop();
        EXPECT_TRUE(pipeIgnored());
        exit.stop();
    }
    EXPECT_TRUE(pipeIgnored());
    raise(SIGPIPE); // would end the process with the default action
    EXPECT_TRUE(handler.reports.empty());
}

TEST(ExitWatcher, StopGivesBackTheLoopReferences)
{
    auto *loop = MainLoop::instance();
    Recorder handler;
    ExitWatcher exit(loop, &handler);
    exit.stop();
    exit.start(loop);
    exit.stop();

    // with references lost a running watcher would not hold the loop, and with
    // references left over the loop would not end without watchers
    struct Once : IdleHandler
    {
        int calls = 0;
        IdleWatcher watcher{this};
        void onIdle() override
        {
            if (++calls == 2) watcher.stop();
        }
    } idle;
    idle.watcher.start(loop->loop());
    ev_run(loop->loop(), 0);
    EXPECT_EQ(idle.calls, 2);
}

TEST(ExitWatcher, RestartedWatcherReportsAgain)
{
    auto *loop = MainLoop::instance();
    Recorder handler;
    ExitWatcher exit(loop, &handler);
    exit.stop();
    exit.start(loop);
    Sender sender;
    sender.signals = {SIGINT};
    sender.watcher.start(loop->loop());
    ev_run(loop->loop(), 0);
    EXPECT_EQ(handler.reports, (std::vector<Report>{{SIGINT, 1}}));
}
