#pragma once
#include "dns/context.h"
#include "dns/ip.h"
#include <arpa/nameser.h>
#include <coroutine>

namespace DNS {
class Handler;
class Operation;
class Response;
}

namespace Zorvane::Dns::Spf2 {

/**
 *  The lookups of one evaluation on a DNS engine, one at a time: a lookup
 *  is started by ask and awaited by the evaluation, which the answer
 *  resumes. The engine reports to the handler given here, which passes the
 *  reports on to received and timedout. Used on the engine's thread.
 */
class Queries
{
private:
    DNS::Context *_engine;
    DNS::Handler *_handler;
    DNS::Operation *_operation = nullptr;
    /** what collects the answer of the lookup in flight */
    DNS::Handler *_records = nullptr;
    std::coroutine_handle<> _waiting;
    bool _expired = false;

    void resume();

public:
    /** thrown into the evaluation when its time is over */
    struct Expired
    {};

    /** awaited: whether the lookup was started (and has then reported into its records) */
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

    Queries(DNS::Context *engine, DNS::Handler *handler) : _engine(engine), _handler(handler) {}
    Queries(const Queries &) = delete;
    Queries &operator=(const Queries &) = delete;
    /** cancels the lookup in flight */
    virtual ~Queries();

    /** one lookup whose answer goes to the records handler */
    Asked ask(const char *name, ns_type type, DNS::Handler *records);
    /** the reverse (PTR) lookup of an address */
    Asked ask(const DNS::Ip &ip, DNS::Handler *records);

    /** the engine's reports of the lookup in flight: into its records, then the evaluation goes on */
    void received(const DNS::Operation *operation, const DNS::Response &response);
    void timedout(const DNS::Operation *operation);

    /** the time is over: the lookup in flight is cancelled and the evaluation resumed with Expired */
    void expire();
};

}
