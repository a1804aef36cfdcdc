#pragma once
#include "dns/context.h"
#include "dns/lib_ev.h"
#include "event/loop.h"

namespace Zorvane::Dns {

/**
 *  The resolver of a service: the DNS engine on an event loop, whose
 *  watchers keep that loop running. Used on the loop's thread; lives as
 *  long as its owner, and destroying it drops the lookups still in flight
 *  without a report.
 */
class Resolver : private DNS::LibEv, public DNS::Context
{
private:
    Event::Loop *_loop;

public:
    /** with defaults, reads "/etc/resolv.conf" and "/etc/hosts", which may throw */
    Resolver(Event::Loop *loop, bool defaults);
    virtual ~Resolver() = default;

    Event::Loop *loop() const { return _loop; }
};

}
