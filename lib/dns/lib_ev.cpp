#include "dns/lib_ev.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace DNS {

namespace {

// libev's internal flag that marks the descriptor as changed, so that the
// backend looks at it afresh (a closed and reopened descriptor number)
constexpr int changedFlag = 0x80;

// the engine's cycle runs after the other events of the same loop pass
constexpr int lowestPriority = -2;

}

void LibEv::started()
{
    if (!_keepalive) ev_unref(_loop);
}

void LibEv::stopping()
{
    if (!_keepalive) ev_ref(_loop);
}

void LibEv::active(struct ev_loop *loop, ev_io *watcher, int events)
{
    (void)loop;
    (void)events;
    static_cast<Monitor *>(watcher->data)->notify();
}

void LibEv::expire(struct ev_loop *loop, ev_timer *watcher, int events)
{
    (void)loop;
    (void)events;
    static_cast<Timer *>(watcher->data)->expire();
}

void *LibEv::add(int fd, int events, Monitor *monitor)
{
    auto *watcher = static_cast<ev_io *>(malloc(sizeof(ev_io)));
    if (!watcher) throw std::bad_alloc();
    ev_io_init(watcher, active, fd, events | changedFlag);
    watcher->data = monitor;
    ev_set_priority(watcher, 0);
    ev_io_start(_loop, watcher);
    started();
    return watcher;
}

void *LibEv::update(void *handle, int fd, int events, Monitor *monitor)
{
    auto *watcher = static_cast<ev_io *>(handle);
    stopping();
    ev_io_stop(_loop, watcher);
    ev_io_set(watcher, fd, events | changedFlag);
    watcher->data = monitor;
    ev_io_start(_loop, watcher);
    started();
    return watcher;
}

void LibEv::remove(void *handle, int fd, Monitor *monitor)
{
    (void)fd;
    (void)monitor;
    auto *watcher = static_cast<ev_io *>(handle);
    stopping();
    ev_io_stop(_loop, watcher);
    free(watcher);
}

LibEv::~LibEv() { free(_spare); }

void *LibEv::timer(double seconds, Timer *timer)
{
    auto *watcher = std::exchange(_spare, nullptr);
    if (!watcher) watcher = static_cast<ev_timer *>(malloc(sizeof(ev_timer)));
    if (!watcher) throw std::bad_alloc();
    ev_timer_init(watcher, expire, seconds, 0.0);
    watcher->data = timer;
    ev_set_priority(watcher, lowestPriority);
    if (seconds <= 0.0) {
        // not started but fed: libev runs it in the pass that is being
        // handled (or the next one), after the events of higher priority,
        // without another wait for events in between
        ev_feed_event(_loop, watcher, EV_TIMER);
        return watcher;
    }
    ev_timer_start(_loop, watcher);
    started();
    return watcher;
}

void LibEv::cancel(void *handle, Timer *timer)
{
    (void)timer;
    auto *watcher = static_cast<ev_timer *>(handle);
    if (ev_is_active(watcher)) {
        stopping();
        ev_timer_stop(_loop, watcher);
    }
    // a fed timer may still be pending
    else
        ev_clear_pending(_loop, watcher);
    if (!_spare) _spare = watcher;
    else free(watcher);
}

}
