#pragma once
#include <chrono>
#include <coroutine>
#include <vector>

#include <arpa/nameser.h>

#include "dns/context.h"
#include "dns/ip.h"

namespace DNS {
class Handler;
class Operation;
class Response;
}

namespace Zorvane::Dns::Spf2 {

/**
 *  The lookups of one evaluation on a DNS engine: lookups are started by
 *  ask or start and awaited by the evaluation, which resumes when every
 *  lookup started has reported into its records. The engine reports to the
 *  handler given here, which passes the reports on to received and
 *  timedout. The time of the evaluation ends at the deadline given here,
 *  whether it waits for the DNS then or works on its own (due()). Used on
 *  the engine's thread.
 */
class Queries
{
private:
    /** a lookup in flight and what collects its answer */
    struct Flight
    {
        DNS::Operation *operation;
        DNS::Handler *records;
    };

    DNS::Context *_engine;
    DNS::Handler *_handler;
    std::vector<Flight> _flights;
    std::coroutine_handle<> _waiting;
    /** the records whose lookup the evaluation waits for; null: every lookup in flight */
    DNS::Handler *_awaited = nullptr;
    bool _expired = false;
    std::chrono::steady_clock::time_point _deadline;

    /** the records of a lookup that reported, which leaves the flights */
    DNS::Handler *landed(const DNS::Operation *operation);
    /** resumes the evaluation once what it waits for has reported */
    void resume();
    bool flying(const DNS::Handler *records) const;

public:
    /** thrown into the evaluation when its time is over */
    struct Expired
    {};

    /** awaited: whether any lookup was started (and all have then reported into their records) */
    class Asked
    {
    private:
        Queries *_queries;
        bool _started;

    public:
        Asked(Queries *queries, bool started) : _queries(queries), _started(started) {}
        bool await_ready() const noexcept { return !_started; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { _queries->_waiting = waiting; }
        /** throws Expired when the time ran out while it waited */
        bool await_resume() const;
    };

    /** the evaluation may take the given seconds from now */
    Queries(DNS::Context *engine, DNS::Handler *handler, double seconds);
    Queries(const Queries &) = delete;
    Queries &operator=(const Queries &) = delete;
    /** cancels the lookups in flight */
    virtual ~Queries();

    /** starts a lookup whose answer goes to the records handler; false when it could not be started */
    bool start(const char *name, ns_type type, DNS::Handler *records);
    /** the lookups in flight, to their reports */
    Asked settled();
    /** the lookup into these records, to its report; the others stay in flight */
    Asked reported(DNS::Handler *records);
    /** cancels the lookups in flight: their records hear nothing more */
    void cancel();

    /** one lookup to its report */
    Asked ask(const char *name, ns_type type, DNS::Handler *records);
    /** the reverse (PTR) lookup of an address */
    Asked ask(const DNS::Ip &ip, DNS::Handler *records);

    /** the engine's reports of a lookup in flight: into its records, then the evaluation may go on */
    void received(const DNS::Operation *operation, const DNS::Response &response);
    void timedout(const DNS::Operation *operation);

    /** the time is over: the lookups in flight are cancelled and the evaluation resumed with Expired */
    void expire();
    /** throws Expired once the deadline has passed, also before the loop could tell */
    void due();
};

}
