#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace Support {

namespace FreePort {

// ports below this are left to well-known services
constexpr unsigned lowest = 10000;
// the range left to pick from must be at least this wide to be worth it
constexpr unsigned narrowest = 1000;
constexpr int attempts = 200;

// true when a socket could be bound to the port (0: any) on the address; the
// port bound in the end is stored
inline bool bindable(const std::string &address, uint16_t &port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in place{};
    place.sin_family = AF_INET;
    place.sin_port = htons(port);
    socklen_t length = sizeof place;
    bool bound = inet_pton(AF_INET, address.c_str(), &place.sin_addr) == 1 &&
                 ::bind(fd, reinterpret_cast<sockaddr *>(&place), sizeof place) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr *>(&place), &length) == 0;
    ::close(fd);
    if (bound) port = ntohs(place.sin_port);
    return bound;
}

// the first port the kernel hands out by itself (bind to 0, connect)
inline unsigned firstEphemeral()
{
    unsigned first = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
    return first;
}

}

/**
 *  A TCP port that nothing listens on at the moment on the address, for a
 *  program under test that takes a port number in its options (a metrics
 *  web server). The port is picked at random below the kernel's ephemeral
 *  range: a port from that range is handed out again at once to the
 *  listeners and connections of tests running in parallel, which then take
 *  it before the program binds it. Only another caller of this function can
 *  still pick the same port, by a chance of one in many thousands.
 */
inline uint16_t freePort(const std::string &address = "127.0.0.1")
{
    unsigned first = FreePort::firstEphemeral();
    if (first >= FreePort::lowest + FreePort::narrowest && first <= 65536) {
        std::random_device seed;
        std::mt19937 random(seed());
        std::uniform_int_distribution<unsigned> pick(FreePort::lowest, first - 1);
        for (int attempt = 0; attempt < FreePort::attempts; ++attempt) {
            auto port = static_cast<uint16_t>(pick(random));
            if (FreePort::bindable(address, port)) return port;
        }
    }
    // a system without room below its ephemeral range: the kernel picks
    uint16_t port = 0;
    if (!FreePort::bindable(address, port)) throw std::runtime_error("no free port on " + address);
    return port;
}

}
