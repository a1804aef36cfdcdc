#pragma once
#include <cstddef>

#include "dns/ip.h"

namespace DNS {

/** a reverse-lookup name: "d.c.b.a.in-addr.arpa" or the 32 nibbles of an IPv6 address under "ip6.arpa" */
class Reverse
{
private:
    char _buffer[128] = {};

    Ip scanipv4() const;
    Ip scanipv6() const;

public:
    explicit Reverse(const Ip &ip);
    /** throws "address is too long to contain an IPv4 address" or "address is not in reverse notation" */
    explicit Reverse(const char *name);
    virtual ~Reverse() = default;

    operator const char *() const { return _buffer; }
    size_t size() const;

    /** 4 for an "in-addr.arpa" name, 6 for an "ip6.arpa" name, 0 otherwise */
    int version() const;

    /** the address the name stands for; throws "address is not in reverse notation" unless the name holds
     *  exactly four numbers up to 255 or 32 hexadecimal digits */
    Ip ip() const;
};

}
