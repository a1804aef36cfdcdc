#pragma once
#include <functional>

#include "dns/handler.h"
#include "event/handlers.h"
#include "event/idle_watcher.h"
#include "event/timer_watcher.h"
#include "resolver/spf/check.h"
#include "resolver/spf/inputs.h"
#include "resolver/spf/queries.h"
#include "resolver/spf/task.h"

namespace DNS {
class Context;
}

namespace Zorvane::Dns::Spf2 {

/**
 *  One check on an event loop and a DNS engine driven by that loop, within
 *  an overall time bound (temperror when it is over). Reports its result
 *  once, always from a later callback of the loop and never from inside
 *  the constructor, to a function object that may destroy the evaluation.
 *  Destroyed before, it cancels its lookup in flight and reports nothing.
 */
class Evaluation : private DNS::Handler, private Event::TimerHandler, private Event::IdleHandler
{
public:
    using Ended = std::function<void(const char *result)>;

private:
    Queries _queries;
    Check _check;
    Task<const char *> _task;
    Event::TimerWatcher _deadline;
    Event::IdleWatcher _idle;
    Ended _ended;

    void onReceived(const DNS::Operation *operation, const DNS::Response &response) override;
    void onTimeout(const DNS::Operation *operation) override;
    void onExpired() override;
    void onIdle() override;
    /** after the evaluation ran on: reports when it has ended */
    void progressed();
    void report();

public:
    Evaluation(Event::Loop *loop, DNS::Context *engine, Inputs inputs, double seconds, Ended ended);
    Evaluation(const Evaluation &) = delete;
    Evaluation &operator=(const Evaluation &) = delete;
    virtual ~Evaluation() = default;
};

}
