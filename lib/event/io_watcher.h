#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/watcher.h"

namespace Zorvane::Event {

/**
 *  Watches a descriptor for reading (EV_READ, 1) and/or writing (EV_WRITE, 2)
 *  and calls the handler's onActive. Owned by its user; the handler is not owned.
 */
class IoWatcher : public Watcher<ev_io>
{
private:
    static void callback(struct ev_loop *loop, ev_io *watcher, int events)
    {
        (void)loop;
        static_cast<IoHandler *>(watcher->data)->onActive(watcher->fd, events);
    }

public:
    IoWatcher(IoHandler *handler, int fd, int events)
    {
        ev_io_init(&_watcher, callback, fd, events);
        _watcher.data = handler;
    }

    IoWatcher(Loop *loop, IoHandler *handler, int fd, int events) : IoWatcher(handler, fd, events)
    {
        start(loop->loop());
    }

    // a new event mask (and descriptor); keeps the running state
    void set(int fd, int events)
    {
        struct ev_loop *loop = _loop;
        halt();
        ev_io_set(&_watcher, fd, events);
        if (loop) start(loop);
    }

    void events(int events) { set(_watcher.fd, events); }

    int fd() const { return _watcher.fd; }
    int events() const { return _watcher.events & (EV_READ | EV_WRITE); }
};

}
