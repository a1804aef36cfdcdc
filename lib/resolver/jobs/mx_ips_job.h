#pragma once
#include <string>
#include <vector>

#include "resolver/jobs/pending.h"
#include "resolver/ranges/mx_ip_addresses.h"

namespace DNS {
class Context;
}

namespace Zorvane::Dns {

/**
 *  The addresses of the mail exchangers of a domain: the MX lookup, then an
 *  A and an AAAA lookup for each exchanger (at most the cap of exchangers,
 *  each name once; a null MX gets none), with the engine's default header
 *  bits. A domain without MX records is its own exchanger: one A lookup of
 *  its name. Only a failure or time-out of the MX lookup ends the job
 *  early; failed address lookups are counted for the kind of the error
 *  reported when no address is found.
 */
class MxIpsJob : public Pending
{
private:
    Dns::Handler *_handler;
    DNS::Context *_context;
    DNS::Operation *_mx = nullptr;
    std::vector<DNS::Operation *> _inflight;
    MxIpAddresses _addresses;
    std::string _name;
    size_t _limit;
    int _servfails = 0;
    int _timeouts = 0;

    /** starts an address lookup with the default bits; a refused name is passed over */
    void start(const char *name, ns_type type);
    void proceed(const std::string &name, const DNS::Response &response);
    /** the report once nothing is in flight */
    void finalize();
    void report(const std::string &name, const Exception &exception);
    /** leaves the in-flight list; false when it was the MX lookup */
    bool done(const DNS::Operation *operation);

public:
    MxIpsJob(Resolver *resolver, DNS::Context *context, const char *name, size_t limit, Dns::Handler *handler)
        : Pending(resolver), _handler(handler), _context(context), _addresses(name), _limit(limit)
    {}

    void mx(DNS::Operation *operation) { _mx = operation; }

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override;
    void onFailure(const DNS::Operation *operation, int rcode) override;
    void onTimeout(const DNS::Operation *operation) override;
};
}
