#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace Support {

/**
 *  A non-blocking client socket connecting to the port on 127.0.0.1: the
 *  kernel completes the handshake before the server accepts, so a fuzz
 *  target can send at once and run the server's loop in turn. A receive
 *  window other than 0 is set before the handshake announces it (a client
 *  that reads slowly). -1 when no socket could be made.
 */
inline int connectLoopback(uint16_t port, int receiveWindow = 0)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fd;
    if (receiveWindow > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof(receiveWindow));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    return fd;
}

/**
 *  Takes whatever arrived without waiting, so that the server never waits
 *  for the client, and keeps it in received up to limit bytes. False once
 *  the peer ended the stream or the socket failed.
 */
inline bool drainInto(int fd, std::string &received, size_t limit)
{
    char sink[65536];
    ssize_t got;
    while ((got = ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT)) > 0)
        if (received.size() < limit) received.append(sink, static_cast<size_t>(got));
    return got < 0 && (errno == EAGAIN || errno == EINTR);
}

}
