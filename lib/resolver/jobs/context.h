#pragma once
#include <vector>

#include <arpa/nameser.h>
#include <netinet/in.h>

#include "dns/handler.h"
#include "dns/ip.h"

namespace Zorvane::Dns {

/**
 *  Synchronous queries: each runs its lookups to their end on a private
 *  loop of the calling thread, with the system configuration read afresh
 *  and the IPv4 nameservers of this object added after those of
 *  resolv.conf; an exclusive context asks its own nameservers only. Safe to
 *  use from any thread; one object is not shared between threads.
 */
class Context
{
public:
    /** one lookup of a query of several: the handler gets its report */
    struct Question
    {
        const char *name;
        ns_type type;
        DNS::Handler *handler;
    };

private:
    std::vector<sockaddr_in> _nameservers;
    bool _exclusive = false;

public:
    Context() = default;
    explicit Context(const std::vector<DNS::Ip> &nameservers);
    virtual ~Context() = default;

    /** adds an IPv4 nameserver; other addresses are refused with "invalid IP address supplied" */
    void nameserver(const DNS::Ip &ip);
    size_t nameservers() const { return _nameservers.size(); }
    /** the nameservers added, in order */
    std::vector<DNS::Ip> addresses() const;

    /**
     *  With exclusive set, queries ask the nameservers added here and no
     *  others: neither "/etc/resolv.conf" nor "/etc/hosts" is read, no
     *  search path applies, and the engine's own retry settings hold.
     */
    void exclusive(bool value) { _exclusive = value; }
    bool exclusive() const { return _exclusive; }

    /**
     *  Whether an answer was received; the handler gets the lookup's
     *  onReceived or onTimeout before this returns, and nothing when the
     *  query could not be started. Throws what reading "/etc/resolv.conf"
     *  and "/etc/hosts" throws.
     */
    bool query(const char *name, ns_type type, DNS::Handler *handler) const { return query(name, type, handler, 0.); }
    /**
     *  The same, ended after the seconds (when above 0) however the
     *  nameservers behave: the handler then gets onTimeout without an
     *  operation.
     */
    bool query(const char *name, ns_type type, DNS::Handler *handler, double seconds) const;
    /**
     *  The questions asked all at once, on one private loop, and all ended
     *  after the seconds (when above 0): each handler gets its lookup's
     *  onReceived or onTimeout (onTimeout without an operation for one the
     *  time ended) before this returns, and nothing when its lookup could
     *  not be started. Returns how many were answered; throws as the query
     *  of one does.
     */
    size_t query(const std::vector<Question> &questions, double seconds) const;
};

}
