#pragma once
#include "dns/context.h"
#include "dns/ip.h"
#include "dns/lib_ev.h"
#include "event/loop.h"
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <vector>

namespace DNS {
class Handler;
}

namespace Zorvane::Dns::Spf2 {

/**
 *  The DNS of one synchronous check: a private loop with a resolver that
 *  reads neither "/etc/resolv.conf" nor "/etc/hosts" and asks only the
 *  nameservers given, and the deadline of the whole check. Used on the
 *  thread that made it; the lookups run one at a time.
 */
class Queries
{
private:
    Event::ThreadLoop _loop;
    DNS::LibEv _adapter;
    DNS::Context _core;
    /** on the loop's clock */
    ev_tstamp _deadline;

    /** runs the loop until the lookup has reported (set by its handler) or the deadline passed */
    bool wait(DNS::Operation *operation, const bool &reported);

public:
    /** thrown by run when the check's time is over */
    struct Expired
    {};

    Queries(const std::vector<DNS::Ip> &nameservers, double seconds);
    Queries(const Queries &) = delete;
    Queries &operator=(const Queries &) = delete;
    virtual ~Queries() = default;

    /** one lookup to its report into the handler; false when it could not be started */
    bool run(const char *name, ns_type type, DNS::Handler *handler);
    /** the reverse (PTR) lookup of an address */
    bool run(const DNS::Ip &ip, DNS::Handler *handler);
};

}
