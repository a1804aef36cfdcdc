/*
 * Turns a name or address query into a lookup. A relative name with few dots becomes a search over
 * the search paths, an A or AAAA name found in the hosts table is answered locally, and everything
 * else becomes a remote lookup allocated through Recycling. The overloads taking function objects
 * wrap them in a Callbacks. When no operation results, that Callbacks is deleted at once;
 * otherwise it is registered with the core, which deletes it when destroyed.
 */
#include "dns/context.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "dns/local_lookup.h"
#include "dns/recycling.h"
#include "dns/remote_lookup.h"
#include "dns/reverse.h"
#include "dns/search_lookup.h"
#include "dns/types.h"

namespace DNS {

namespace {
constexpr int opcodeQuery = 0;
}

bool Context::searchable(const char *name, DNS::Handler *handler) const
{
    size_t length = strlen(name);
    // A trailing dot marks an absolute name, which is never searched.
    if (length == 0 || name[length - 1] == '.') return false;
    // The candidates of a search are queried directly, so they do not start a second search.
    if (dynamic_cast<SearchLookup *>(handler)) return false;
    // With ndots 1, "host" (no dots) is searched, and "a.b" (one dot) is not.
    return size_t(std::count(name, name + length, '.')) < ndots();
}

Operation *Context::query(const char *name, ns_type type, const Bits &bits, DNS::Handler *handler)
{
    try {
        if (searchable(name, handler)) {
            // the bare name is the last candidate: when it cannot be encoded, no
            // longer candidate can, and the search could never end
            Query(opcodeQuery, name, type, bits, nullptr);
            return new SearchLookup(this, type, bits, name, handler);
        }
        // Only A and AAAA queries consult the hosts table; version 0 sends every other type to a
        // nameserver.
        unsigned version = type == ns_t_a ? 4 : type == ns_t_aaaa ? 6 : 0;
        if (version != 0 && _hosts.lookup(name, version))
            return add(std::make_shared<LocalLookup>(core(), _hosts, name, type, handler));
        return add(std::allocate_shared<RemoteLookup>(Recycling<RemoteLookup>(), core(), name, type, bits, handler));
    } catch (const std::runtime_error &) {
        return nullptr;
    }
}

Operation *Context::query(const Ip &ip, const Bits &bits, DNS::Handler *handler)
{
    if (_hosts.lookup(ip)) return add(std::make_shared<LocalLookup>(core(), _hosts, ip, handler));
    // An address absent from the hosts table goes out as a PTR query for its reverse name.
    return query(Reverse(ip), ns_t_ptr, bits, handler);
}

Operation *Context::query(const char *name, ns_type type, const Bits &bits, Callbacks::Resolved onresolved,
                          Callbacks::Failed onfailure)
{
    auto *callbacks = new Callbacks(std::move(onresolved), std::move(onfailure));
    Operation *operation = query(name, type, bits, callbacks);
    // A null operation will never report, so the Callbacks would otherwise never be freed.
    if (!operation) delete callbacks;
    else adopt(callbacks), callbacks->owner(this);
    return operation;
}

Operation *Context::query(const Ip &ip, const Bits &bits, Callbacks::Resolved onresolved, Callbacks::Failed onfailure)
{
    auto *callbacks = new Callbacks(std::move(onresolved), std::move(onfailure));
    Operation *operation = query(ip, bits, callbacks);
    if (!operation) delete callbacks;
    else adopt(callbacks), callbacks->owner(this);
    return operation;
}

}
