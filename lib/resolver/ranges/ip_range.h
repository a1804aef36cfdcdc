#pragma once
#include "dns/ip.h"
#include "resolver/ranges/ip_mask.h"

namespace Zorvane::Dns {

/** an address range in CIDR notation; the default is 0.0.0.0/32 */
class IpRange
{
private:
    DNS::Ip _ip;
    IpMask _mask;

public:
    IpRange();

    /**
     *  "address" or "address/length". A malformed address throws
     *  "invalid IP address supplied" (an address with a port is one), a
     *  malformed, empty or too large length "invalid prefix length".
     */
    IpRange(const char *text, size_t length);

    virtual ~IpRange() = default;

    const DNS::Ip &ip() const { return _ip; }
    const IpMask &mask() const { return _mask; }

    /** the address lies in the range (never for another family) */
    bool contains(const DNS::Ip &address) const;
};

}
