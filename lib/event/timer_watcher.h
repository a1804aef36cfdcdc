#pragma once
#include "event/handlers.h"
#include "event/loop.h"
#include "event/watcher.h"

namespace Zorvane::Event {

/**
 *  A one-shot timer. On expiry it counts as not running before the handler
 *  is called, so the handler may give it a new delay and start it again.
 *  Owned by its user; the handler is not owned.
 */
class TimerWatcher : public Watcher<ev_timer>
{
private:
    TimerHandler *_handler;

    static void callback(struct ev_loop *loop, ev_timer *watcher, int events)
    {
        (void)loop;
        (void)events;
        auto *self = static_cast<TimerWatcher *>(watcher->data);
        if (watcher->repeat <= 0) self->_loop = nullptr;
        self->_handler->onExpired(self);
    }

public:
    TimerWatcher(TimerHandler *handler, double delay) : _handler(handler)
    {
        ev_timer_init(&_watcher, callback, delay, 0.);
        _watcher.data = this;
    }

    TimerWatcher(Loop *loop, TimerHandler *handler, double delay) : TimerWatcher(handler, delay)
    {
        start(loop->loop());
    }

    // a new delay in seconds; keeps the running state (a running timer restarts)
    void delay(double seconds)
    {
        struct ev_loop *loop = _loop;
        halt();
        ev_timer_set(&_watcher, seconds, 0.);
        if (loop) start(loop);
    }

    // seconds until expiry, 0 when not running
    double remaining() const { return _loop ? ev_timer_remaining(_loop, const_cast<ev_timer *>(&_watcher)) : 0.; }
};

}
