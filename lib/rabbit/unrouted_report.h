#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "event/handlers.h"
#include "event/loop.h"
#include "event/timer_watcher.h"

namespace Zorvane::Rabbit {

/**
 *  Makes publications that the broker returned (nothing is bound to take
 *  them) visible without flooding the log: per exchange and routing key,
 *  the first return is one Warning at once, and the returns after it are
 *  counted and written as one Warning with their count at most once per
 *  interval. What is counted and not yet written when the report goes (the
 *  service stops) is written then, so that no return goes untold.
 *  Exchanges and routing keys come from the options, so their number is
 *  bounded. Owned by the service part that publishes, which writes the
 *  Warning to its own log (warn must still work when the report goes);
 *  main loop only.
 */
class UnroutedReport : private Event::TimerHandler
{
public:
    /** writes one line to the service's log at priority Warning */
    using Warn = std::function<void(const std::string &text)>;

    /** seconds between two Warnings for the same exchange and routing key */
    static constexpr double minute = 60.;

    /**
     *  what: the publications, as a noun ("result"); consequence: what
     *  became of them ("dropped")
     */
    UnroutedReport(Event::Loop *loop, std::string what, std::string consequence, Warn warn, double interval = minute);
    UnroutedReport(const UnroutedReport &) = delete;
    UnroutedReport &operator=(const UnroutedReport &) = delete;
    /** writes what is still counted */
    virtual ~UnroutedReport();

    /** one publication to the exchange with the routing key was returned */
    void returned(const std::string &exchange, const std::string &routingKey);

    /** every return so far */
    uint64_t count() const { return _count; }

private:
    struct Place
    {
        // when the last Warning for it was written
        double reported = 0;
        // returns since that Warning
        uint64_t unreported = 0;
    };

    Event::Loop *_loop;
    std::string _what;
    std::string _consequence;
    Warn _warn;
    double _interval;
    Event::TimerWatcher _timer;
    std::map<std::pair<std::string, std::string>, Place> _places;
    uint64_t _count = 0;

    void write(const std::pair<std::string, std::string> &place, uint64_t count, double seconds);
    // writes the count of every place whose interval has run out, or of every place with one at the end
    void report(double now, bool end);
    // starts the timer for the earliest place that has returns to report
    void schedule(double now);
    void onExpired() override;
};

}
