#pragma once
#include <string>
#include <vector>

#include "resolver/ranges/ip_address.h"
#include "resolver/records/record_lists.h"

namespace Zorvane::Dns {

class Context;

/** an address of a mail exchanger with the exchanger's preference and name (null when none is known) */
class MxIpAddress : public IpAddress
{
private:
    int _preference;
    uint32_t _ttl;
    std::string _hostname;
    bool _named;

public:
    MxIpAddress(const DNS::Ip &ip, const char *hostname, int preference, uint32_t ttl)
        : IpAddress(ip), _preference(preference), _ttl(ttl), _hostname(hostname ? hostname : ""),
          _named(hostname != nullptr)
    {}

    int preference() const { return _preference; }
    uint32_t ttl() const { return _ttl; }
    /** valid as long as this entry; a copy of its own */
    const char *hostname() const { return _named ? _hostname.c_str() : nullptr; }

    /** takes the other entry's preference, TTL and name */
    void take(const MxIpAddress &other) { *this = other; }
};

/**
 *  The addresses of the mail exchangers of a domain: each address once,
 *  with the lowest preference offered for it, sorted by preference once
 *  complete. A domain without MX records is its own exchanger (preference
 *  0). A plain value: a handler may move it out and keep it.
 */
class MxIpAddresses
{
private:
    std::string _domain;
    MxRecords _records;
    std::vector<MxIpAddress> _addresses;

public:
    explicit MxIpAddresses(const char *domain) : _domain(domain ? domain : "") {}

    /**
     *  A synchronous lookup: the MX records, then the addresses of the
     *  families of type of each exchanger; a domain without MX records (and
     *  with type other than 6) is its own exchanger with its IPv4
     *  addresses. At most limit exchangers are asked (the resolver's mxLimit
     *  when not given), as mxips asks them: a domain that lists many cannot
     *  make one call wait for each. Throws the MX lookup's exception, or
     *  Exception type 1 (a server failure), 2 (a time-out) or 5 when no
     *  address was found.
     */
    MxIpAddresses(const Context &context, const char *name, int type);
    MxIpAddresses(const Context &context, const char *name, int type, size_t limit);

    const char *domain() const { return _domain.c_str(); }
    const MxRecords &records() const { return _records; }
    /** the exchangers, sorted; the addresses are emptied */
    void records(MxRecords records);

    /** keeps the address once, with the lowest preference; between equal ones the later wins */
    void append(const char *hostname, int preference, const DNS::Ip &ip, uint32_t ttl);
    /** with the record's exchanger and preference; without a record the domain's own (no MX at all) or nobody's */
    void append(const MxRecord *record, const DNS::Ip &ip, uint32_t ttl);
    /** the addresses of an answer for an exchanger (or for the domain itself) */
    void append(const DNS::Response &response);

    /** the exchangers to ask, in order of preference: each name once, no null MX, at most limit */
    std::vector<const MxRecord *> exchangers(size_t limit) const;

    /** the first MX record whose exchanger is the name, or null */
    const MxRecord *record(const char *name) const;

    /** ascending preference */
    void sort();

    size_t size() const { return _addresses.size(); }
    bool empty() const { return _addresses.empty(); }
    const MxIpAddress &operator[](size_t index) const { return _addresses[index]; }
    std::vector<MxIpAddress>::const_iterator begin() const { return _addresses.begin(); }
    std::vector<MxIpAddress>::const_iterator end() const { return _addresses.end(); }
};

}
