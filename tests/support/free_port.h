#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace Support {

/**
 *  A TCP port that nothing listens on at the moment on the address, for a
 *  program under test that takes a port number in its options (a metrics
 *  web server): the kernel picks it for a socket that is closed again at
 *  once. Another process may take it in between, as always with this
 *  trick; the kernel hands out ports in turn, so that is rare.
 */
inline uint16_t freePort(const std::string &address = "127.0.0.1")
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in place{};
    place.sin_family = AF_INET;
    socklen_t length = sizeof place;
    bool found = fd >= 0 && inet_pton(AF_INET, address.c_str(), &place.sin_addr) == 1 &&
                 ::bind(fd, reinterpret_cast<sockaddr *>(&place), sizeof place) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr *>(&place), &length) == 0;
    if (fd >= 0) ::close(fd);
    if (!found) throw std::runtime_error("no free port on " + address);
    return ntohs(place.sin_port);
}

}
