#pragma once
#include "resolver/jobs/pending.h"
#include "resolver/ranges/ip_address.h"

namespace Zorvane::Dns {

/** the host name of an address: the first PTR record of its reverse name */
class PtrJob : public Pending
{
private:
    Dns::Handler *_handler;
    IpAddress _address;

public:
    PtrJob(Resolver *resolver, const IpAddress &address, Dns::Handler *handler)
        : Pending(resolver), _handler(handler), _address(address)
    {}

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override;
    void onFailure(const DNS::Operation *operation, int rcode) override;
    void onTimeout(const DNS::Operation *operation) override;
};

}
