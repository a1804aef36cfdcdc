#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/watcher.h"

namespace Zorvane::Event {

/**
 *  Calls the handler when the process receives a signal; only on the main
 *  loop. Owned by its user; the handler is not owned.
 */
class SignalWatcher : public Watcher<ev_signal>
{
private:
    static void callback(struct ev_loop *loop, ev_signal *watcher, int events)
    {
        (void)loop;
        (void)events;
        static_cast<SignalHandler *>(watcher->data)->onSignal(watcher->signum);
    }

public:
    SignalWatcher(SignalHandler *handler, int signal)
    {
        ev_signal_init(&_watcher, callback, signal);
        _watcher.data = handler;
    }

    SignalWatcher(Loop *loop, SignalHandler *handler, int signal) : SignalWatcher(handler, signal)
    {
        start(loop->loop());
    }
};

}
