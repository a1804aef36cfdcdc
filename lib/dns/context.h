#pragma once
#include <arpa/nameser.h>

#include "dns/core.h"
#include "dns/handler.h"

namespace DNS {

/**
 *  The asynchronous resolver. A query starts a lookup and returns its
 *  operation, which may be cancelled until the handler has been called, or
 *  null when the lookup cannot be built (the handler is then never called).
 *  Every lookup reports once, from the loop, never from inside query. Used
 *  on the thread of its loop only; a handler may destroy the context.
 */
class Context : private Core
{
public:
    using Core::Core;
    virtual ~Context() = default;

    Operation *query(const char *name, ns_type type, const Bits &bits, DNS::Handler *handler);
    /** the name of an address: the hosts table, else a PTR query */
    Operation *query(const Ip &ip, const Bits &bits, DNS::Handler *handler);
    /** the same with two function objects, wrapped in a Callbacks that deletes itself */
    Operation *query(const char *name, ns_type type, const Bits &bits, Callbacks::Resolved onresolved,
                     Callbacks::Failed onfailure);
    Operation *query(const Ip &ip, const Bits &bits, Callbacks::Resolved onresolved, Callbacks::Failed onfailure);

    /** whether the name is run over the search paths */
    bool searchable(const char *name, DNS::Handler *handler) const;

    using Core::attempts;
    using Core::bits;
    using Core::buffersize;
    using Core::capacity;
    using Core::exists;
    using Core::inflight;
    using Core::interval;
    using Core::nameserver;
    using Core::nameservers;
    using Core::ndots;
    using Core::rotate;
    using Core::searchpaths;
    using Core::timeout;

    /** the core for the lookups this context makes */
    Core *core() { return this; }
};

}
