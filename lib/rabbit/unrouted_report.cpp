/*
 * Turns returned publications into a bounded number of Warnings per exchange and routing key.
 * returned counts each one: the first return of a place, or one arriving after a full interval
 * with nothing pending, is written at once. Any other return is added to the place's unreported
 * count, and schedule arms the one timer for the earliest place that is due. onExpired writes
 * every place whose interval has run out and arms the timer again, and the destructor writes
 * whatever is still counted.
 */
#include "rabbit/unrouted_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <ev.h>

#include "browse/url/log_text.h"

namespace Zorvane::Rabbit {

namespace {

// a timer may fire a hair before the moment it was set for
constexpr double slack = 1e-3;

}

UnroutedReport::UnroutedReport(Event::Loop *loop, std::string what, std::string consequence, Warn warn, double interval)
    : _loop(loop), _what(std::move(what)), _consequence(std::move(consequence)), _warn(std::move(warn)),
      _interval(interval), _timer(this, interval)
{}

UnroutedReport::~UnroutedReport()
{
    try {
        // ev_now is the loop's cached time; the catch keeps the destructor from throwing, and a
        // Warning that fails here is simply not written.
        report(ev_now(_loop->loop()), true);
    } catch (...) {}
}

void UnroutedReport::returned(const std::string &exchange, const std::string &routingKey)
{
    ++_count;
    double now = ev_now(_loop->loop());
    auto key = std::make_pair(exchange, routingKey);
    auto [found, first] = _places.try_emplace(key);
    Place &place = found->second;
    // E.g. interval 60 and the last Warning at 100: a return at 159.9995 with nothing pending is
    // written at once, since the slack lifts it to 160.0005, which is at least 160.
    if (first || (place.unreported == 0 && now + slack >= place.reported + _interval)) {
        place.reported = now;
        return write(key, 1, 0);
    }
    ++place.unreported;
    schedule(now);
}

void UnroutedReport::write(const std::pair<std::string, std::string> &place, uint64_t count, double seconds)
{
    if (!_warn) return;
    std::ostringstream text;
    text << count << " " << _what << "(s) to exchange \"" << Browse::LogText(place.first) << "\" with routing key \""
         << Browse::LogText(place.second) << "\" returned by RabbitMQ";
    // the count of a part of an interval, at the end, says its own length
    if (seconds > 0) text << " in the last " << seconds << " s";
    text << ", nothing is bound to take them: " << _consequence;
    _warn(text.str());
}

void UnroutedReport::schedule(double now)
{
    if (_timer.running()) return;
    double due = std::numeric_limits<double>::infinity();
    for (const auto &[key, place] : _places)
        if (place.unreported != 0) due = std::min(due, place.reported + _interval);
    // No place has returns pending, so the timer stays stopped until returned counts one.
    if (due == std::numeric_limits<double>::infinity()) return;
    _timer.delay(std::max(due - now, 0.));
    _timer.start(_loop->loop());
}

void UnroutedReport::onExpired()
{
    double now = ev_now(_loop->loop());
    report(now, false);
    schedule(now);
}

void UnroutedReport::report(double now, bool end)
{
    for (auto &[key, place] : _places) {
        if (place.unreported == 0) continue;
        if (!end && now + slack < place.reported + _interval) continue;
        uint64_t count = place.unreported;
        // at the end, the part of the interval that has gone, in whole seconds
        double seconds = end ? std::min(std::max(std::ceil(now - place.reported), 1.), _interval) : _interval;
        place.unreported = 0;
        place.reported = now;
        write(key, count, seconds);
    }
}

}
