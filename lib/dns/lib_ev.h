#pragma once
#include "dns/loop.h"
#include <ev.h>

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

    static void active(struct ev_loop *loop, ev_io *watcher, int events);
    static void expire(struct ev_loop *loop, ev_timer *watcher, int events);

    void started();
    void stopping();

public:
    LibEv(struct ev_loop *loop, bool keepalive) : _loop(loop), _keepalive(keepalive) {}
    virtual ~LibEv() = default;

    void *add(int fd, int events, Monitor *monitor) override;
    void *update(void *handle, int fd, int events, Monitor *monitor) override;
    void remove(void *handle, int fd, Monitor *monitor) override;
    void *timer(double seconds, Timer *timer) override;
    void cancel(void *handle, Timer *timer) override;
};

}
