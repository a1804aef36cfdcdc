#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "amqp/transport/connection_order.h"

struct addrinfo;

namespace AMQP {

/**
 *  The addresses of a host, looked up with getaddrinfo (any family, stream
 *  sockets) and put in the order in which they are to be tried. Owns the
 *  lookup's result list and frees it; not copyable. Blocks while it looks
 *  up: build it on the resolver thread, never on the event loop.
 */
class AddressInfo
{
public:
    using Entries = std::vector<const struct addrinfo *>;

    /**
     *  Throws std::runtime_error with the gai_strerror text when the lookup
     *  fails.
     */
    AddressInfo(const char *host, uint16_t port, const ConnectionOrder &order);
    AddressInfo(const AddressInfo &that) = delete;
    AddressInfo &operator=(const AddressInfo &that) = delete;
    virtual ~AddressInfo();

    size_t size() const { return _entries.size(); }
    const struct addrinfo *operator[](int index) const { return _entries[index]; }

    /**
     *  Puts entries in the given order: standard keeps them; random shuffles
     *  them with a freshly seeded generator; ascending sorts by family (IPv4
     *  before IPv6), then IPv4 numerically (9.0.0.3 before 10.0.0.2) and
     *  IPv6 bytewise; descending is ascending reversed.
     */
    static void reorder(Entries &entries, const ConnectionOrder &order);

private:
    struct addrinfo *_list = nullptr;
    Entries _entries;
};

}
