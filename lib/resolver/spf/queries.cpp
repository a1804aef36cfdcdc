#include "resolver/spf/queries.h"
#include "dns/operation.h"
#include "dns/handler.h"
#include <algorithm>

namespace Zorvane::Dns::Spf2 {

namespace {

/** passes the one report on to the user's handler and stops the loop */
class Waiter : public DNS::Handler
{
private:
    struct ev_loop *_loop;
    DNS::Handler *_handler;

public:
    bool reported = false;

    Waiter(struct ev_loop *loop, DNS::Handler *handler) : _loop(loop), _handler(handler) {}

    void onReceived(const DNS::Operation *operation, const DNS::Response &response) override
    {
        reported = true;
        ev_break(_loop, EVBREAK_ONE);
        _handler->onReceived(operation, response);
    }

    void onTimeout(const DNS::Operation *operation) override
    {
        reported = true;
        ev_break(_loop, EVBREAK_ONE);
        _handler->onTimeout(operation);
    }
};

struct Deadline
{
    ev_timer timer;
    bool expired = false;

    static void expire(struct ev_loop *loop, ev_timer *timer, int)
    {
        reinterpret_cast<Deadline *>(timer)->expired = true;
        ev_break(loop, EVBREAK_ONE);
    }
};

}

Queries::Queries(const std::vector<DNS::Ip> &nameservers, double seconds)
    : _adapter(_loop.loop(), true), _core(&_adapter, false), _deadline(ev_now(_loop.loop()) + seconds)
{
    for (const DNS::Ip &ip : nameservers) _core.nameserver(ip);
}

bool Queries::run(const char *name, ns_type type, DNS::Handler *handler)
{
    Waiter waiter(_loop.loop(), handler);
    return wait(_core.query(name, type, _core.bits(), &waiter), waiter.reported);
}

bool Queries::run(const DNS::Ip &ip, DNS::Handler *handler)
{
    Waiter waiter(_loop.loop(), handler);
    return wait(_core.query(ip, _core.bits(), &waiter), waiter.reported);
}

bool Queries::wait(DNS::Operation *operation, const bool &reported)
{
    if (operation == nullptr) return false;
    struct ev_loop *loop = _loop.loop();
    ev_now_update(loop);
    Deadline deadline;
    ev_timer_init(&deadline.timer, Deadline::expire, std::max(0.0, _deadline - ev_now(loop)), 0.0);
    ev_timer_start(loop, &deadline.timer);
    while (!reported && !deadline.expired) ev_run(loop, 0);
    ev_timer_stop(loop, &deadline.timer);
    if (reported) return true;
    // the lookup is still in flight: it must not report into the handler of a finished run
    operation->cancel();
    throw Expired();
}

}
