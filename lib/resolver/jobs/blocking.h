#pragma once
#include <cstddef>

#include <ev.h>

#include "dns/handler.h"

namespace Zorvane::Dns {

/**
 *  The handler a synchronous query gives the engine for one question: it
 *  passes the report on to the user's handler, which sees the answer
 *  through its own onReceived, and stops the private loop once no question
 *  of the query is left unreported. When the query's own time ends first,
 *  expire gives the user's handler onTimeout without an operation. The
 *  user's handler hears of one of these only.
 */
class Blocking : public DNS::Handler
{
private:
    struct ev_loop *_loop;
    DNS::Handler *_handler;
    // the questions of the query not yet reported, shared by their handlers
    size_t &_pending;
    bool _answered = false;
    bool _reported = false;

    // true when this is the first report
    bool report();

public:
    Blocking(struct ev_loop *loop, DNS::Handler *handler, size_t &pending)
        : _loop(loop), _handler(handler), _pending(pending)
    {}
    virtual ~Blocking() = default;

    void onReceived(const DNS::Operation *operation, const DNS::Response &response) override;
    void onTimeout(const DNS::Operation *operation) override;

    /** the time of the whole query is over: a lookup not reported yet is a time-out */
    void expire();
    /** a lookup that was never started: its handler hears nothing */
    void dismiss() { _reported = true; }

    bool answered() const { return _answered; }
};

}
