/*
 * Delays requeue callbacks on two clocks. One is a shared back-off that doubles on each expiry, is
 * reset by a confirmation, and releases all of _held when it fires. The other is a per-delivery
 * end time in _own, sorted by loop time, with _ownTimer set for the earliest. A stop or the
 * destructor sets _stopped, stops both timers and runs every pending callback at once.
 */
#include "rabbit/requeue_backoff.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace Zorvane::Rabbit {

RequeueBackoff::RequeueBackoff(Event::Loop *loop, Warn warn)
    : _loop(loop), _warn(std::move(warn)), _timer(this, first), _ownTimer(this, first)
{}

RequeueBackoff::~RequeueBackoff()
{
    // Timers stop first so none fires during destruction; _stopped makes holds from running
    // rejections reject at once.
    _timer.stop();
    _ownTimer.stop();
    _stopped = true;
    try {
        release();
        releaseOwn(true);
    } catch (...) {}
}

void RequeueBackoff::hold(Reject reject)
{
    if (_stopped) return reject();
    _held.push_back(std::move(reject));
    // A running back-off is joined, not restarted, so later holds wait only for the rest of it.
    if (_timer.running()) return;
    _timer.delay(_delay);
    _timer.start(_loop->loop());
}

bool RequeueBackoff::hold(const DeliveryTries::Delivery &delivery, bool alone, Reject reject)
{
    unsigned tries = _tries.add(delivery, alone);
    if (!alone) {
        hold(std::move(reject));
        return true;
    }
    // Once the count reaches ownTries (6) the delivery is not held: its count is dropped and false
    // tells the caller to settle it.
    if (tries >= ownTries) {
        _tries.forget(DeliveryTries::Delivery{delivery.body, true});
        return false;
    }
    if (_stopped) {
        reject();
        return true;
    }
    _own.emplace(_loop->freshTime() + ownDelay(tries), std::move(reject));
    // the earliest end may be the new one
    _ownTimer.stop();
    // Clamped at zero so an end already passed fires at once.
    _ownTimer.delay(std::max(_own.begin()->first - _loop->freshTime(), 0.));
    _ownTimer.start(_loop->loop());
    return true;
}

double RequeueBackoff::ownDelay(unsigned tries)
{
    double delay = first;
    // Doubles once per earlier return: tries 1 gives 1 s, 3 gives 4 s, and 7 would give 64, which
    // is cut to 60.
    for (unsigned i = 1; i < tries && delay < last; ++i) delay *= 2;
    return std::min(delay, last);
}

void RequeueBackoff::stop()
{
    _stopped = true;
    _timer.stop();
    _ownTimer.stop();
    release();
    releaseOwn(true);
}

void RequeueBackoff::onExpired(Event::TimerWatcher *watcher)
{
    if (watcher == &_timer) return onExpired();
    releaseOwn(false);
    if (_own.empty() || _stopped) return;
    _ownTimer.delay(std::max(_own.begin()->first - _loop->freshTime(), 0.));
    _ownTimer.start(_loop->loop());
}

void RequeueBackoff::releaseOwn(bool all)
{
    double now = _loop->freshTime();
    // taken out before a rejection runs, which may hold another delivery
    std::vector<Reject> due;
    while (!_own.empty() && (all || _own.begin()->first <= now)) {
        due.push_back(std::move(_own.begin()->second));
        _own.erase(_own.begin());
    }
    for (auto &reject : due) reject();
}

void RequeueBackoff::onExpired()
{
    // The warning names the back-off just ended; the next one doubles, from 32 s to a capped 60.
    double waited = _delay;
    _delay = std::min(_delay * 2, last);
    if (_refusals != 0 && _warn) {
        std::ostringstream text;
        text << "Publications were not confirmed by RabbitMQ " << _refusals << " time(s): " << _held.size()
             << " deliveries are requeued after a back-off of " << waited << " s";
        _warn(text.str());
    }
    release();
}

void RequeueBackoff::release()
{
    _refusals = 0;
    // a rejection may hold another delivery: that one waits for the next back-off
    auto held = std::move(_held);
    _held.clear();
    for (auto &reject : held) reject();
}

}
