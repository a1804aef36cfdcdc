#pragma once
#include <ev.h>

#include "dns/handler.h"
#include "event/handlers.h"

namespace Zorvane::Dns {

/**
 *  The handler a synchronous query gives the engine: it stops the private
 *  loop at the answer or the time-out and passes the report on to the
 *  user's handler, which sees the answer through its own onReceived. As
 *  the handler of the query's own time limit it ends the loop too, and the
 *  user's handler gets onTimeout without an operation. The user's handler
 *  hears of one of these only.
 */
class Blocking : public DNS::Handler, public Event::TimerHandler
{
private:
    struct ev_loop *_loop;
    DNS::Handler *_handler;
    bool _answered = false;
    bool _reported = false;

public:
    Blocking(struct ev_loop *loop, DNS::Handler *handler) : _loop(loop), _handler(handler) {}
    virtual ~Blocking() = default;

    void onReceived(const DNS::Operation *operation, const DNS::Response &response) override;
    void onTimeout(const DNS::Operation *operation) override;
    void onExpired() override;

    bool answered() const { return _answered; }
};

}
