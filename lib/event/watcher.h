#pragma once
#include <ev.h>

namespace Zorvane::Event {

// the libev start and stop calls per watcher structure, so that one
// template serves every watcher kind
inline void watcherStart(struct ev_loop *loop, ev_io *w) { ev_io_start(loop, w); }
inline void watcherStop(struct ev_loop *loop, ev_io *w) { ev_io_stop(loop, w); }
inline void watcherStart(struct ev_loop *loop, ev_timer *w) { ev_timer_start(loop, w); }
inline void watcherStop(struct ev_loop *loop, ev_timer *w) { ev_timer_stop(loop, w); }
inline void watcherStart(struct ev_loop *loop, ev_idle *w) { ev_idle_start(loop, w); }
inline void watcherStop(struct ev_loop *loop, ev_idle *w) { ev_idle_stop(loop, w); }
inline void watcherStart(struct ev_loop *loop, ev_async *w) { ev_async_start(loop, w); }
inline void watcherStop(struct ev_loop *loop, ev_async *w) { ev_async_stop(loop, w); }
inline void watcherStart(struct ev_loop *loop, ev_signal *w) { ev_signal_start(loop, w); }
inline void watcherStop(struct ev_loop *loop, ev_signal *w) { ev_signal_stop(loop, w); }
inline void watcherStart(struct ev_loop *loop, ev_prepare *w) { ev_prepare_start(loop, w); }
inline void watcherStop(struct ev_loop *loop, ev_prepare *w) { ev_prepare_stop(loop, w); }
inline void watcherStart(struct ev_loop *loop, ev_check *w) { ev_check_start(loop, w); }
inline void watcherStop(struct ev_loop *loop, ev_check *w) { ev_check_stop(loop, w); }

/**
 *  Base of the watchers: embeds the libev structure and remembers the loop
 *  it runs on (null while not running). Not copyable: libev holds pointers
 *  to the structure while it runs.
 */
template <typename T> class Watcher
{
protected:
    T _watcher;
    struct ev_loop *_loop = nullptr;

    Watcher() = default;

    void halt()
    {
        if (!_loop) return;
        watcherStop(_loop, &_watcher);
        _loop = nullptr;
    }

public:
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    virtual void start(struct ev_loop *loop)
    {
        _loop = loop;
        watcherStart(loop, &_watcher);
    }

    virtual ~Watcher() { halt(); }

    virtual void stop() { halt(); }

    bool running() const { return _loop != nullptr; }
    struct ev_loop *loop() const { return _loop; }

    // the libev priority (EV_MINPRI to EV_MAXPRI, 0 by default); takes
    // effect only while the watcher is not running
    void priority(int value) { ev_set_priority(&_watcher, value); }
};

}
