#pragma once
#include <ev.h>

#include "dns/loop.h"

namespace DNS {

/**
 *  The engine's loop operations on a libev loop. When keepalive is false the
 *  engine's watchers alone do not keep ev_run going. Used on the loop's thread.
 */
class LibEv : public Loop
{
private:
    struct ev_loop *_loop;
    bool _keepalive;
    /** one timer kept for reuse: the core sets and cancels a timer every cycle */
    ev_timer *_spare = nullptr;

    static void active(struct ev_loop *loop, ev_io *watcher, int events);
    static void expire(struct ev_loop *loop, ev_timer *watcher, int events);

    void started();
    void stopping();

public:
    LibEv(struct ev_loop *loop, bool keepalive) : _loop(loop), _keepalive(keepalive) {}
    LibEv(const LibEv &) = delete;
    LibEv &operator=(const LibEv &) = delete;
    virtual ~LibEv();

    void *add(int fd, int events, Monitor *monitor) override;
    void *update(void *handle, int fd, int events, Monitor *monitor) override;
    void remove(void *handle, int fd, Monitor *monitor) override;
    /** a zero delay runs the timer in the current loop pass, after the events of higher priority */
    void *timer(double seconds, Timer *timer) override;
    void cancel(void *handle, Timer *timer) override;
};

}
