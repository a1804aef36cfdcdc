#pragma once
#include <ev.h>

namespace Zorvane::Event {

/**
 *  Owner of one libev loop handle. Users call libev on the handle directly
 *  (ev_run, ev_break, ev_now). A loop is run by exactly one thread.
 */
class Loop
{
protected:
    struct ev_loop *_loop;

    explicit Loop(struct ev_loop *loop) : _loop(loop) {}

public:
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    virtual ~Loop();

    struct ev_loop *loop() const { return _loop; }

    /**
     *  The loop's time brought up to the moment of the call, in seconds. A
     *  loop takes its time once per pass, so after a step that held it (a
     *  long callback, work before the loop runs) ev_now lies in the past: a
     *  deadline taken from it begins spent, and a timer started then ends
     *  early. Timers started after this call run from the moment too.
     */
    double freshTime()
    {
        ev_now_update(_loop);
        return ev_now(_loop);
    }
};

/**
 *  The process's default loop, the only one that watches signals. Made on the
 *  first call of instance() (on the main thread, before other threads use it)
 *  and never destroyed.
 */
class MainLoop : public Loop
{
private:
    MainLoop();

public:
    static MainLoop *instance();
};

/**
 *  A private loop for a thread that needs its own; owned by whoever made it.
 *  Its watchers must be stopped or gone before it is destroyed.
 */
class ThreadLoop : public Loop
{
public:
    ThreadLoop();
};

}
