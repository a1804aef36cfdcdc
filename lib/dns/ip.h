#pragma once
#include <cstdint>
#include <ostream>

#include <netinet/in.h>
#include <sys/socket.h>

namespace DNS {

class A;
class AAAA;

/** an IPv6 address that carries an IPv4 address: ::ffff:a.b.c.d */
bool isv4mapped(const in6_addr &address);

/**
 *  An IPv4 or IPv6 address, or no address (version 0). The bytes are in
 *  network order; an IPv4 address uses the first four. An IPv4-mapped IPv6
 *  address is always held as the IPv4 address. A plain copyable value.
 */
class Ip
{
private:
    uint8_t _version = 0;
    /** aligned so that the bytes can be read as in_addr and in6_addr */
    alignas(in6_addr) uint8_t _data[16] = {};

    void assign(const in6_addr &address);

public:
    Ip() = default;

    /**
     *  The standard text of an IPv4 address (four decimal numbers) or an
     *  IPv6 address (with an optional scope suffix, checked and dropped);
     *  throws "invalid IP address supplied" for anything else, also for the
     *  short, octal and hexadecimal IPv4 forms.
     */
    explicit Ip(const char *text);

    explicit Ip(const in_addr *address) : Ip(*address) {}
    explicit Ip(const in_addr &address);
    explicit Ip(const in6_addr *address) : Ip(*address) {}
    explicit Ip(const in6_addr &address) { assign(address); }

    /** the address of an A or AAAA record */
    explicit Ip(const A &record);
    explicit Ip(const AAAA &record);

    /** AF_INET or AF_INET6; any other family throws "wrong type" */
    explicit Ip(const sockaddr *address);

    virtual ~Ip() = default;

    Ip &operator=(const in6_addr *address)
    {
        assign(*address);
        return *this;
    }

    /** 0 (no address), 4 or 6 */
    uint8_t version() const { return _version; }

    /** 4, 16, or 0 for no address */
    size_t size() const { return _version == 4 ? 4 : _version == 6 ? 16 : 0; }

    const uint8_t *data() const { return _data; }

    const in_addr *v4() const { return reinterpret_cast<const in_addr *>(_data); }
    const in6_addr *v6() const { return reinterpret_cast<const in6_addr *>(_data); }
    operator const in_addr *() const { return v4(); }
    operator const in6_addr *() const { return v6(); }
    operator const in_addr &() const { return *v4(); }
    operator const in6_addr &() const { return *v6(); }

    /** IPv4 sorts before IPv6, then the bytes in network order */
    int compare(const Ip &other) const;

    bool operator<(const Ip &other) const { return compare(other) < 0; }
    bool operator==(const Ip &other) const { return compare(other) == 0; }
    bool operator!=(const Ip &other) const { return compare(other) != 0; }

    /** byte-wise OR and AND with an address of the same version; others leave it unchanged */
    Ip &operator|=(const Ip &other);
    Ip &operator&=(const Ip &other);
};

std::ostream &operator<<(std::ostream &stream, const Ip &ip);

}
