#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dns/ip.h"
#include "resolver/ranges/ip_range.h"

namespace Zorvane::Browse {

/**
 *  A list of address ranges, each for one port or for any, read from a text
 *  such as "192.168.0.0/16,127.0.0.1/32,[::1]:443". The client checks every
 *  address it is about to connect to against a blacklist and a whitelist of
 *  this kind. A text that does not parse fails as a whole, so a typo can
 *  never leave a list shorter than it was meant to be.
 */
class IpAddresses
{
public:
    /** one range; port 0 stands for any port */
    struct Entry
    {
        Zorvane::Dns::IpRange range;
        uint16_t port = 0;

        /** same family, inside the range, and any port or the same one */
        bool matches(const DNS::Ip &address, uint16_t port) const;
    };

private:
    std::vector<Entry> _entries;

public:
    IpAddresses() = default;

    /**
     *  Items separated by "," or ";": "range", "ipv4range:port" or
     *  "[range]:port", where a range is an address with an optional
     *  "/length". Throws "invalid port number" (not 1 to 65535, or not only
     *  digits), "invalid IP address supplied" or "invalid prefix length".
     */
    IpAddresses(const char *text, size_t length);

    virtual ~IpAddresses() = default;

    const std::vector<Entry> &entries() const { return _entries; }
    std::vector<Entry>::const_iterator begin() const { return _entries.begin(); }
    std::vector<Entry>::const_iterator end() const { return _entries.end(); }
    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }

    /** appends copies of the entries of another list, in their order */
    void append(const IpAddresses &other);

    /**
     *  Some entry matches the address and port. An IPv6 address that carries
     *  an IPv4 one (NAT64 64:ff9b::/96, 6to4 2002::/16, IPv4-compatible
     *  ::/96) also matches through that IPv4 address, as an IPv4-mapped one
     *  does (it is read as IPv4 in the first place).
     */
    bool contains(const DNS::Ip &address, uint16_t port) const;
};

}
