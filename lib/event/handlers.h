#pragma once
#include "event/watchable.h"

namespace Zorvane::Event {

class TimerWatcher;
class ExitWatcher;

/**
 *  Empty common base of the interfaces that watchers call. The interfaces
 *  are implemented by their users, who keep them alive while a watcher may
 *  call them; none is owned by its watcher.
 */
class Handler
{};

/**
 *  Told when a descriptor is readable or writable. A Watchable, because a
 *  handler may destroy itself while serving one of two reported events.
 */
class IoHandler : public Handler, public Watchable
{
public:
    ~IoHandler() override = default;

    // dispatches to onWritable and onReadable; writing is served first
    virtual void onActive(int fd, int events);
    virtual void onReadable(int fd) { (void)fd; }
    virtual void onWritable(int fd) { (void)fd; }
};

class TimerHandler : public Handler
{
public:
    virtual void onExpired() = 0;
    virtual void onExpired(TimerWatcher *watcher)
    {
        (void)watcher;
        onExpired();
    }

protected:
    ~TimerHandler() = default;
};

class IdleHandler : public Handler
{
public:
    virtual void onIdle() = 0;

protected:
    ~IdleHandler() = default;
};

/**
 *  Told once per turn of the loop, after the turn's other callbacks and
 *  before the loop waits again.
 */
class PrepareHandler : public Handler
{
public:
    virtual void onPrepare() = 0;

protected:
    ~PrepareHandler() = default;
};

/**
 *  Told once per turn of the loop, among the turn's callbacks in the order
 *  of its watcher's priority.
 */
class CheckHandler : public Handler
{
public:
    virtual void onCheck() = 0;

protected:
    ~CheckHandler() = default;
};

class SyncHandler : public Handler
{
public:
    // one call may answer several synchronize() calls: take all waiting work
    virtual void onSynchronize() = 0;

protected:
    ~SyncHandler() = default;
};

class SignalHandler : public Handler
{
public:
    virtual void onSignal(int signal) = 0;

protected:
    ~SignalHandler() = default;
};

/**
 *  Told of a stop signal and how often in a row it came (1 for the first).
 */
class ExitHandler : public Handler
{
public:
    virtual void onExit(ExitWatcher *watcher, int signal, unsigned long count)
    {
        (void)watcher;
        onExit(signal, count);
    }
    virtual void onExit(int signal, unsigned long count) = 0;

protected:
    ~ExitHandler() = default;
};

}
