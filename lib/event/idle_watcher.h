#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/watcher.h"

namespace Zorvane::Event {

/**
 *  Calls the handler on every pass of the loop that has nothing else to do,
 *  until stopped. Owned by its user; the handler is not owned.
 */
class IdleWatcher : public Watcher<ev_idle>
{
private:
    static void callback(struct ev_loop *loop, ev_idle *watcher, int events)
    {
        (void)loop;
        (void)events;
        static_cast<IdleHandler *>(watcher->data)->onIdle();
    }

public:
    explicit IdleWatcher(IdleHandler *handler)
    {
        ev_idle_init(&_watcher, callback);
        _watcher.data = handler;
    }

    IdleWatcher(Loop *loop, IdleHandler *handler) : IdleWatcher(handler) { start(loop->loop()); }
};

}
