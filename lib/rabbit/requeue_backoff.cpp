#include "rabbit/requeue_backoff.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace Zorvane::Rabbit {

RequeueBackoff::RequeueBackoff(Event::Loop *loop, Warn warn) : _loop(loop), _warn(std::move(warn)), _timer(this, first)
{}

RequeueBackoff::~RequeueBackoff()
{
    _timer.stop();
    _stopped = true;
    try {
        release();
    } catch (...) {}
}

void RequeueBackoff::hold(Reject reject)
{
    if (_stopped) return reject();
    _held.push_back(std::move(reject));
    if (_timer.running()) return;
    _timer.delay(_delay);
    _timer.start(_loop->loop());
}

void RequeueBackoff::stop()
{
    _stopped = true;
    _timer.stop();
    release();
}

void RequeueBackoff::onExpired()
{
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
