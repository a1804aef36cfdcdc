#pragma once
#include <vector>

#include <arpa/nameser.h>
#include <netinet/in.h>

#include "dns/handler.h"
#include "dns/ip.h"

namespace Zorvane::Dns {

/**
 *  Synchronous queries: each runs one lookup to its end on a private loop
 *  of the calling thread, with the system configuration read afresh and the
 *  IPv4 nameservers of this object added after those of resolv.conf. Safe
 *  to use from any thread; one object is not shared between threads.
 */
class Context
{
private:
    std::vector<sockaddr_in> _nameservers;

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
};

}
