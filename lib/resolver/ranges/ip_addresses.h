#pragma once
#include <cstdint>
#include <vector>

#include "resolver/ranges/ip_address.h"

namespace DNS {
class Response;
}

namespace Zorvane::Dns {

class ARecords;
class AaaaRecords;
class Context;

/** addresses with their TTLs, in the order they were appended (duplicates kept); a plain value */
class IpAddresses
{
private:
    std::vector<IpAddress> _addresses;
    std::vector<uint32_t> _ttls;

public:
    IpAddresses() = default;

    /**
     *  A synchronous lookup: a literal address is itself (TTL 0); otherwise
     *  A unless type is 6 and AAAA unless type is 4. With both families
     *  asked, a name with addresses of one family only succeeds; a response
     *  code or a time-out ends the lookup with its exception, and no address
     *  at all with Exception type 5.
     */
    IpAddresses(const Context &context, const char *name, int type);

    IpAddresses(const IpAddresses &) = default;
    IpAddresses(IpAddresses &&) noexcept = default;
    IpAddresses &operator=(const IpAddresses &) = default;
    IpAddresses &operator=(IpAddresses &&) noexcept = default;
    virtual ~IpAddresses() = default;

    void append(const DNS::Ip &ip, uint32_t ttl);
    void append(const ARecords &records);
    void append(const AaaaRecords &records);
    /** the A and AAAA records of the answer that belong to its question (or its CNAME chain) */
    void append(const DNS::Response &response);

    /** the smallest TTL, 0 for an empty list */
    uint32_t ttl() const;
    uint32_t ttl(size_t index) const { return _ttls[index]; }

    size_t size() const { return _addresses.size(); }
    bool empty() const { return _addresses.empty(); }
    const IpAddress &operator[](size_t index) const { return _addresses[index]; }
    std::vector<IpAddress>::const_iterator begin() const { return _addresses.begin(); }
    std::vector<IpAddress>::const_iterator end() const { return _addresses.end(); }
};

}
