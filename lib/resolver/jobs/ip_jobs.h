#pragma once
#include <string>

#include "resolver/jobs/idle_report.h"
#include "resolver/jobs/pending.h"
#include "resolver/ranges/ip_addresses.h"

namespace Zorvane::Dns {

/** a literal address, reported as the lookup's result from the loop's next idle pass */
class IpJob : public IdleReport
{
private:
    IpAddresses _addresses;
    std::string _name;
    Dns::Handler *_handler;

    void report() override;

public:
    IpJob(Event::Loop *loop, const char *name, const DNS::Ip &ip, uint32_t ttl, Dns::Handler *handler);
};

/**
 *  The addresses of a name: an A and an AAAA lookup (or one of them), their
 *  addresses merged in the order the answers come. The first failure or
 *  time-out of either ends the job with that error and cancels the other.
 */
class IpsJob : public Pending
{
private:
    Dns::Handler *_handler;
    DNS::Operation *_slots[2] = {nullptr, nullptr};
    IpAddresses _addresses;

    /** empties the operation's slot; true when the other still waits */
    bool release(const DNS::Operation *operation);
    void cancelOthers();

public:
    IpsJob(Resolver *resolver, Dns::Handler *handler) : Pending(resolver), _handler(handler) {}

    /** the lookups started, either may be null; false when neither was */
    bool started(DNS::Operation *a, DNS::Operation *aaaa);

    void onResolved(const DNS::Operation *operation, const DNS::Response &response) override;
    void onFailure(const DNS::Operation *operation, int rcode) override;
    void onTimeout(const DNS::Operation *operation) override;
};

}
