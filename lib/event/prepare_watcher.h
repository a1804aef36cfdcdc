#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/watcher.h"

namespace Zorvane::Event {

/**
 *  Calls the handler on every turn of the loop just before the loop waits
 *  for events, until stopped: where work gathered during a turn is sent
 *  together. While running it keeps the loop from ending, so a user starts
 *  it when there is work and stops it once the work is done. Owned by its
 *  user; the handler is not owned.
 */
class PrepareWatcher : public Watcher<ev_prepare>
{
private:
    static void callback(struct ev_loop *loop, ev_prepare *watcher, int events)
    {
        (void)loop;
        (void)events;
        static_cast<PrepareHandler *>(watcher->data)->onPrepare();
    }

public:
    explicit PrepareWatcher(PrepareHandler *handler)
    {
        ev_prepare_init(&_watcher, callback);
        _watcher.data = handler;
    }
};

}
