/*
 * Resolves a host and port into addrinfo entries and orders them for connection attempts. The
 * constructor runs getaddrinfo, collects pointers into the returned list, and reorders those
 * pointers. The list itself is freed only in the destructor, so every entry stays valid while the
 * object lives.
 */
#include "amqp/transport/address_info.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace AMQP {

namespace {

/**
 *  Strict weak order of ascending: family number first (AF_INET before
 *  AF_INET6), then the address as a number; entries of other families are
 *  equal among themselves.
 */
bool ascending(const struct addrinfo *a, const struct addrinfo *b)
{
    if (a->ai_family != b->ai_family) return a->ai_family < b->ai_family;
    if (a->ai_family == AF_INET) {
        const auto *x = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
        const auto *y = reinterpret_cast<const sockaddr_in *>(b->ai_addr);
        return ntohl(x->sin_addr.s_addr) < ntohl(y->sin_addr.s_addr);
    }
    if (a->ai_family == AF_INET6) {
        const auto *x = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
        const auto *y = reinterpret_cast<const sockaddr_in6 *>(b->ai_addr);
        // IPv6 bytes are stored most significant first, so comparing them byte by byte gives
        // numeric order.
        return std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) < 0;
    }
    return false;
}

}

AddressInfo::AddressInfo(const char *host, uint16_t port, const ConnectionOrder &order)
{
    struct addrinfo hints
    {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;

    // The port is passed as a decimal service string, e.g. 5672 becomes "5672".
    const std::string service = std::to_string(port);
    const int result = getaddrinfo(host, service.c_str(), &hints, &_list);
    if (result != 0) throw std::runtime_error(gai_strerror(result));

    for (const struct addrinfo *entry = _list; entry != nullptr; entry = entry->ai_next) {
        // These pointers point into _list and are not copies.
        _entries.push_back(entry);
    }
    reorder(_entries, order);
}

AddressInfo::~AddressInfo()
{
    if (_list != nullptr) freeaddrinfo(_list);
}

void AddressInfo::reorder(Entries &entries, const ConnectionOrder &order)
{
    switch (order.order()) {
    case ConnectionOrder::Order::standard: return;
    case ConnectionOrder::Order::random: {
        // Each call seeds anew, so two lookups usually try their addresses in different orders.
        std::random_device device;
        std::mt19937 generator(device());
        std::shuffle(entries.begin(), entries.end(), generator);
        return;
    }
    case ConnectionOrder::Order::ascending: std::sort(entries.begin(), entries.end(), ascending); return;
    case ConnectionOrder::Order::descending:
        std::sort(entries.begin(), entries.end(), ascending);
        // Reversing also flips the relative order of entries that ascending treats as equal.
        std::reverse(entries.begin(), entries.end());
        return;
    }
}

}
