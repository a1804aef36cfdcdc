#pragma once
#include <atomic>
#include <cstddef>
#include <set>

#include "event/handlers.h"
#include "event/sync_watcher.h"

namespace Zorvane::Httpd {

/**
 *  The requests of one server that wait on its loop, without a thread, for
 *  a file's content another is describing (ContentDescriptions). Each time
 *  a description ends anywhere in the process while a request waits here,
 *  the describing thread wakes the loop, and every waiter is told, to look
 *  whether its content is done; with none waiting, no loop is woken. A
 *  waiter takes its place before it looks whether the content is still
 *  claimed, so that no end goes unheard. Owned by the server; runs on its
 *  loop's thread, but for the count the describing threads read.
 */
class DescriptionWaiters : private Event::SyncHandler
{
public:
    class Waiter
    {
    public:
        /** some description ended; may destroy the waiter (and with it its Place) */
        virtual void onDescribed() = 0;

    protected:
        ~Waiter() = default;
    };

    /** a waiter's place among them, for as long as the place lives */
    class Place
    {
    private:
        DescriptionWaiters &_waiters;
        Waiter *_waiter;

    public:
        Place(DescriptionWaiters &waiters, Waiter *waiter) : _waiters(waiters), _waiter(waiter)
        {
            _waiters._waiting.insert(waiter);
            _waiters._count = _waiters._waiting.size();
        }
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        virtual ~Place()
        {
            _waiters._waiting.erase(_waiter);
            _waiters._count = _waiters._waiting.size();
        }
    };

private:
    Event::Loop *_loop;
    Event::SyncWatcher _signal;
    size_t _subscription;
    std::set<Waiter *> _waiting;

    /** the size of _waiting, for the describing threads */
    std::atomic<size_t> _count{0};

    void onSynchronize() override;

public:
    explicit DescriptionWaiters(Event::Loop *loop);
    DescriptionWaiters(const DescriptionWaiters &) = delete;
    DescriptionWaiters &operator=(const DescriptionWaiters &) = delete;
    virtual ~DescriptionWaiters();

    /** requests waiting now */
    size_t size() const { return _waiting.size(); }
};

}
