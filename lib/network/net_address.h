#pragma once
#include <cstdint>

#include "dns/ip.h"

namespace Zorvane::Network {

class TcpSocket;
class ProxyHeader;

/**
 *  An address and port (host order). SocketAddress is the local end of a
 *  socket, PeerAddress the remote end; both can also be read from a PROXY
 *  protocol header, which tells them for the client's original connection.
 */
class NetAddress
{
protected:
    DNS::Ip _ip;
    uint16_t _port = 0;

    NetAddress() = default;
    NetAddress(const DNS::Ip &ip, uint16_t port) : _ip(ip), _port(port) {}

    /** from a sockaddr of either family; other families give "0.0.0.0" and port 0 */
    void assign(const void *address);

public:
    virtual ~NetAddress() = default;

    const DNS::Ip &ip() const { return _ip; }
    uint16_t port() const { return _port; }
};

class SocketAddress : public NetAddress
{
public:
    /** getsockname; throws std::runtime_error with the system's text on failure */
    explicit SocketAddress(const TcpSocket *socket);

    /** the destination of the header: the address the client connected to */
    explicit SocketAddress(const ProxyHeader &header);

    ~SocketAddress() override = default;
};

class PeerAddress : public NetAddress
{
public:
    /** getpeername; throws std::runtime_error with the system's text on failure */
    explicit PeerAddress(const TcpSocket *socket);

    /** the source of the header: the client */
    explicit PeerAddress(const ProxyHeader &header);

    ~PeerAddress() override = default;
};

}
