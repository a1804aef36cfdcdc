#pragma once
#include <ev.h>

#include "dns/handler.h"

namespace Zorvane::Dns {

/**
 *  The handler a synchronous query gives the engine: it stops the private
 *  loop at the answer or the time-out and passes the report on to the
 *  user's handler, which sees the answer through its own onReceived.
 */
class Blocking : public DNS::Handler
{
private:
    struct ev_loop *_loop;
    DNS::Handler *_handler;
    bool _answered = false;

public:
    Blocking(struct ev_loop *loop, DNS::Handler *handler) : _loop(loop), _handler(handler) {}
    virtual ~Blocking() = default;

    void onReceived(const DNS::Operation *operation, const DNS::Response &response) override;
    void onTimeout(const DNS::Operation *operation) override;

    bool answered() const { return _answered; }
};

}
