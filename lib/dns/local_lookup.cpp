/*
 * Answers a lookup from the hosts table instead of the network. Both constructors build a QUERY
 * with no flag bits; the address form asks for the PTR record of Reverse(ip). The core runs it in
 * its next cycle, since delay is always 0, and execute reports in that single step.
 */
#include "dns/local_lookup.h"

#include <stdexcept>
#include <utility>

#include "dns/core.h"
#include "dns/handler.h"
#include "dns/hosts.h"
#include "dns/message.h"
#include "dns/reverse.h"
#include "dns/types.h"

namespace DNS {

namespace {
constexpr int opcodeQuery = 0;
}

LocalLookup::LocalLookup(Core *core, const Hosts &hosts, const char *name, int type, Handler *handler)
    : Lookup(core, handler, Query(opcodeQuery, name, type, Bits(0), nullptr)), _hosts(hosts)
{}

LocalLookup::LocalLookup(Core *core, const Hosts &hosts, const Ip &ip, Handler *handler)
    : LocalLookup(core, hosts, Reverse(ip), TYPE_PTR, handler)
{}

bool LocalLookup::execute(double now)
{
    (void)now;
    // Taking the handler first means a second execute, or one after cancel, returns true without
    // reporting again.
    Handler *handler = std::exchange(_handler, nullptr);
    if (!handler) return true;
    if (_core) _core->ended(this);
    // the question came from this lookup's own query, so the answer can be built
    _hosts.notify(Request(_query), handler, this);
    return true;
}

void LocalLookup::cancel()
{
    if (finished()) return;
    _core->cancel(this);
    // The core drops the lookup before onCancelled runs, and the handler is cleared, so it is told
    // only once.
    std::exchange(_handler, nullptr)->onCancelled(this);
}

}
