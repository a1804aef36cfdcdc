#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event/handlers.h"
#include "event/loop.h"
#include "event/timer_watcher.h"
#include "rabbit/delivery_tries.h"

namespace Zorvane::Rabbit {

/**
 *  Holds the deliveries whose publications the broker refused or lost (or
 *  that could not be parked) before they are rejected back to their queue:
 *  rejected at once, they would come straight back, be published and
 *  refused again, in a loop as fast as the broker answers. The first
 *  refusal starts a back-off of one second; when it ends every delivery
 *  held meanwhile is rejected, with one Warning that counts the refusals,
 *  and the next back-off is twice as long, up to a minute. A confirmed
 *  publication starts the count over at one second. So the prefetch bounds
 *  the repeated work per back-off period, and nothing is lost: every
 *  delivery held is rejected in the end.
 *
 *  A delivery that came back for want of memory is no refusal of the
 *  broker's. One that ran out of it alone (nothing else held) is held for
 *  a back-off of its own, known by its body and counted apart from the
 *  other copies of that body (DeliveryTries), 1 s at its first return,
 *  twice as long at each next one, up to a minute, whatever other
 *  deliveries are confirmed meanwhile. So one that can never fit costs
 *  less and less of the service's time, and after ownTries returns it is
 *  not held again: its owner settles it for good. One that ran out of it
 *  while others held memory is no verdict on itself: it waits for the
 *  back-off of all, as a refused one, and its count does not grow.
 *
 *  During a stop (stop()) nothing is held any more: the deliveries go back
 *  at once, so that the stop does not wait for a back-off. Destroyed
 *  holding deliveries, it rejects them then (each reject must cope with a
 *  channel that is gone by then). Owned by the service's application,
 *  which writes the Warning to its own log; main loop only.
 */
class RequeueBackoff : private Event::TimerHandler
{
public:
    /** rejects one held delivery with requeue */
    using Reject = std::function<void()>;
    /** writes one line to the service's log at priority Warning */
    using Warn = std::function<void(const std::string &text)>;

    /** the first back-off in seconds, and the longest */
    static constexpr double first = 1.;
    static constexpr double last = 60.;
    /** the returns for want of memory after which a delivery is settled for good */
    static constexpr unsigned ownTries = 6;

    RequeueBackoff(Event::Loop *loop, Warn warn);
    RequeueBackoff(const RequeueBackoff &) = delete;
    RequeueBackoff &operator=(const RequeueBackoff &) = delete;
    virtual ~RequeueBackoff();

    /** a publication made for a delivery was refused or lost */
    void refused() { ++_refusals; }

    /** a publication was confirmed: the next back-off is the first again */
    void confirmed() { _delay = first; }

    /** holds a delivery until the back-off ends (at once during a stop) */
    void hold(Reject reject);

    /**
     *  Holds a delivery that came back for want of memory for the back-off
     *  of its body (at once during a stop). False when it has come back
     *  ownTries times: it is not held, nor rejected, and its count is
     *  forgotten; the caller settles it for good.
     */
    bool hold(std::string_view body, Reject reject)
    {
        return hold(DeliveryTries::Delivery{DeliveryTries::key(body), true}, true, std::move(reject));
    }

    /**
     *  The same of one delivery, counted apart from the other copies of its
     *  body. Alone false: others held memory when it ran out: held for the
     *  back-off of all, its count unchanged, and always held. Throws
     *  std::bad_alloc (then nothing is held nor counted).
     */
    bool hold(const DeliveryTries::Delivery &delivery, bool alone, Reject reject);

    /** the delivery was called or settled: its count goes */
    void forget(const DeliveryTries::Delivery &delivery) { _tries.forget(delivery); }

    /** the back-off a body's next return starts, in seconds */
    static double ownDelay(unsigned tries);

    /** rejects what is held now, and from now on everything at once */
    void stop();

    size_t held() const { return _held.size() + _own.size(); }
    /** stop() was called: nothing is held any more */
    bool stopped() const { return _stopped; }
    /** refusals since the last report */
    uint64_t refusals() const { return _refusals; }
    /** the length of the back-off that the next refusal starts, in seconds */
    double delay() const { return _delay; }

private:
    Event::Loop *_loop;
    Warn _warn;
    Event::TimerWatcher _timer;
    std::vector<Reject> _held;
    // the deliveries held for a back-off of their own, by the loop time at which it ends
    std::multimap<double, Reject> _own;
    Event::TimerWatcher _ownTimer;
    DeliveryTries _tries;
    // the back-off the timer runs, or the next one starts
    double _delay = first;
    // refusals since the last report
    uint64_t _refusals = 0;
    bool _stopped = false;

    // rejects what is held
    void release();
    // rejects the deliveries whose own back-off has ended, or all of them
    void releaseOwn(bool all);
    void onExpired() override;
    void onExpired(Event::TimerWatcher *watcher) override;
};

}
