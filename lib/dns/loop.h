#pragma once

namespace DNS {

/** told when a watched descriptor is ready */
class Monitor
{
public:
    virtual void notify() = 0;

protected:
    ~Monitor() = default;
};

/** told when a timer runs out */
class Timer
{
public:
    virtual void expire() = 0;

protected:
    ~Timer() = default;
};

/**
 *  The five event-loop operations the engine needs. Events are 1 (readable)
 *  and 2 (writable), as in libev. Handles are opaque and belong to the loop
 *  until removed or cancelled.
 */
class Loop
{
public:
    virtual ~Loop() = default;

    virtual void *add(int fd, int events, Monitor *monitor) = 0;
    virtual void *update(void *handle, int fd, int events, Monitor *monitor) = 0;
    virtual void remove(void *handle, int fd, Monitor *monitor) = 0;
    /** a one-shot timer */
    virtual void *timer(double seconds, Timer *timer) = 0;
    virtual void cancel(void *handle, Timer *timer) = 0;
};

}
