#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>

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
 *  claimed, so that no end goes unheard. Waiters are told in the order
 *  they came, so that requests that wait for a turn in the describing
 *  threads' full queue (crowd()) get it first come, first served, whoever
 *  floods. Owned by the server; runs on its loop's thread, but for the
 *  count the describing threads read.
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
        uint64_t _arrival;

    public:
        Place(DescriptionWaiters &waiters, Waiter *waiter) : _waiters(waiters), _arrival(waiters._arrivals++)
        {
            _waiters._waiting.emplace(_arrival, waiter);
            _waiters._count = _waiters._waiting.size();
        }
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        virtual ~Place()
        {
            _waiters._waiting.erase(_arrival);
            _waiters._count = _waiters._waiting.size();
        }
    };

private:
    Event::Loop *_loop;
    Event::SyncWatcher _signal;
    size_t _subscription;
    /** the waiters by their arrival */
    std::map<uint64_t, Waiter *> _waiting;
    uint64_t _arrivals = 0;

    /** a waiter found the describing threads' queue full since the last end of a description */
    bool _crowded = false;

    /** the size of _waiting, for the describing threads */
    std::atomic<size_t> _count{0};

    void onSynchronize() override;

public:
    explicit DescriptionWaiters(Event::Loop *loop);
    DescriptionWaiters(const DescriptionWaiters &) = delete;
    DescriptionWaiters &operator=(const DescriptionWaiters &) = delete;
    virtual ~DescriptionWaiters();

    /** a request found the describing threads' queue full: until the next end, the others need not ask */
    void crowd() { _crowded = true; }
    bool crowded() const { return _crowded; }

    /** requests waiting now */
    size_t size() const { return _waiting.size(); }
};

}
