/*
 * Turns a server address into a socket address for DNS port 53, filled as IPv6 when the address is
 * version 6 and as IPv4 otherwise, and returns the size of the structure it filled.
 */
#include "dns/endpoint.h"

#include <cstring>

#include <netinet/in.h>

namespace DNS {

namespace {
constexpr uint16_t dnsPort = 53;
}

socklen_t endpoint(const Ip &server, sockaddr_storage &address)
{
    // Zeroing first leaves every field not set below, such as the IPv6 flow label and scope id, at
    // zero.
    memset(&address, 0, sizeof address);
    if (server.version() == 6) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(dnsPort);
        memcpy(&v6->sin6_addr, server.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(dnsPort);
    memcpy(&v4->sin_addr, server.data(), 4);
    return sizeof(sockaddr_in);
}

}
