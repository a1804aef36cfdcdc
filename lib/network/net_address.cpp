/*
 * Sets the address and port of a NetAddress in one of two ways: from a kernel sockaddr for the
 * local or remote end of a socket, or from the destination or source fields of a PROXY header.
 */
#include "network/net_address.h"

#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "network/proxy_header.h"
#include "network/system_error.h"
#include "network/tcp_socket.h"

namespace Zorvane::Network {

namespace {

/** room for the largest socket address the sockets use (sockaddr_in6) */
constexpr socklen_t addressRoom = 28;

}

void NetAddress::assign(const void *address)
{
    auto *generic = static_cast<const sockaddr *>(address);
    // The family field is read through the generic view first; the bytes are then read as the
    // layout that matches it.
    if (generic->sa_family == AF_INET6) {
        auto *v6 = static_cast<const sockaddr_in6 *>(address);
        _ip = DNS::Ip(v6->sin6_addr);
        // ntohs turns network order into host order: the bytes 0x01 0xBB give 443.
        _port = ntohs(v6->sin6_port);
    } else if (generic->sa_family == AF_INET) {
        auto *v4 = static_cast<const sockaddr_in *>(address);
        _ip = DNS::Ip(v4->sin_addr);
        _port = ntohs(v4->sin_port);
    } else {
        _ip = DNS::Ip("0.0.0.0");
        _port = 0;
    }
}

SocketAddress::SocketAddress(const TcpSocket *socket)
{
    sockaddr_storage storage{};
    // length goes in as the room given and comes back as the size the kernel filled.
    socklen_t length = addressRoom;
    if (getsockname(socket->fd(), reinterpret_cast<sockaddr *>(&storage), &length) != 0) throwSystemError();
    assign(&storage);
}

PeerAddress::PeerAddress(const TcpSocket *socket)
{
    sockaddr_storage storage{};
    socklen_t length = addressRoom;
    if (getpeername(socket->fd(), reinterpret_cast<sockaddr *>(&storage), &length) != 0) throwSystemError();
    assign(&storage);
}

SocketAddress::SocketAddress(const ProxyHeader &header)
    : NetAddress(header.destinationAddress(), header.destinationPort())
{}

PeerAddress::PeerAddress(const ProxyHeader &header) : NetAddress(header.sourceAddress(), header.sourcePort()) {}

}
