#pragma once
#include "event/handlers.h"
#include "event/watcher.h"

namespace Zorvane::Event {

/**
 *  Calls the handler on every turn of the loop, after the turn's callbacks
 *  of a higher priority: at the lowest priority, once the events that the
 *  turn gathered have all been served. A watcher started
 *  during a turn is first called in the next one, so a user that needs the
 *  end of the turn in which it learned of work keeps the watcher running.
 *  It does not keep the loop from ending. Owned by its user; the handler is
 *  not owned.
 */
class CheckWatcher : public Watcher<ev_check>
{
private:
    static void callback(struct ev_loop *loop, ev_check *watcher, int events)
    {
        (void)loop;
        (void)events;
        static_cast<CheckHandler *>(watcher->data)->onCheck();
    }

    // the loop's count of active watchers leaves this one out while it runs
    void release()
    {
        if (!_loop) return;
        ev_ref(_loop);
        halt();
    }

public:
    /** priority: EV_MINPRI (the default) to EV_MAXPRI */
    explicit CheckWatcher(CheckHandler *handler, int priority = EV_MINPRI)
    {
        ev_check_init(&_watcher, callback);
        _watcher.data = handler;
        ev_set_priority(&_watcher, priority);
    }

    ~CheckWatcher() override { release(); }

    void start(struct ev_loop *loop) override
    {
        if (_loop) return;
        Watcher::start(loop);
        ev_unref(loop);
    }

    void stop() override { release(); }
};

}
