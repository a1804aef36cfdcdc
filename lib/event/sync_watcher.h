#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/watcher.h"

namespace Zorvane::Event {

/**
 *  Wakes a loop from another thread: synchronize() may be called from any
 *  thread while the watcher runs; the handler is called on the loop's thread.
 *  Owned by its user; the handler is not owned.
 */
class SyncWatcher : public Watcher<ev_async>
{
private:
    static void callback(struct ev_loop *loop, ev_async *watcher, int events)
    {
        (void)loop;
        (void)events;
        static_cast<SyncHandler *>(watcher->data)->onSynchronize();
    }

public:
    explicit SyncWatcher(SyncHandler *handler)
    {
        ev_async_init(&_watcher, callback);
        _watcher.data = handler;
    }

    SyncWatcher(Loop *loop, SyncHandler *handler) : SyncWatcher(handler) { start(loop->loop()); }

    void synchronize()
    {
        if (_loop) ev_async_send(_loop, &_watcher);
    }
};

}
