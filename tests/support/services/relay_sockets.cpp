#include "support/services/relay_sockets.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Support::RelaySockets {

namespace {

// how long a thread waits for its socket before it looks whether the relay closes
constexpr int lookMs = 100;

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}

int listen(uint16_t &port, int receiveBuffer)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("relay: no socket");
    // inherited by the accepted socket
    if (receiveBuffer != 0) ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(listener);
        throw std::runtime_error("relay: cannot listen");
    }
    port = ntohs(address.sin_port);
    return listener;
}

bool join(int listener, uint16_t serverPort, const std::atomic<bool> &closing, std::atomic<int> &client,
          std::atomic<int> &server)
{
    while (!closing && !readable(listener)) {}
    if (closing) return false;
    client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int connected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(serverPort);
    if (client < 0 || connected < 0 ||
        ::connect(connected, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        if (connected >= 0) ::close(connected);
        return false;
    }
    server = connected;
    return true;
}

bool readable(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, lookMs) > 0;
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}
