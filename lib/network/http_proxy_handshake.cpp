/*
 * Sends a CONNECT request that names the target by address and port. It then feeds the socket's
 * input to the reply head until the head is complete or too large, and finishes with the reply's
 * verdict or fails.
 */
#include "network/http_proxy_handshake.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>

#include "network/system_error.h"
#include "network/tcp_socket.h"

namespace Zorvane::Network {

HttpProxyHandshake::HttpProxyHandshake(TcpSocket *socket, const DNS::Ip &ip, unsigned long port,
                                       HttpProxyHandler *handler)
    : TunnelHandshake(socket), _handler(handler), _ip(ip), _port(port)
{
    char address[INET6_ADDRSTRLEN];
    bool v6 = ip.version() == 6;
    // inet_ntop needs the family to match the bytes of ip.data(); a failure is thrown as a system
    // error.
    if (inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), address, sizeof(address)) == nullptr) throwSystemError();
    // an IPv6 address is bracketed, or its colons would run into the port
    std::string request = "CONNECT ";
    if (v6) request += '[';
    request += address;
    if (v6) request += ']';
    request += ':';
    // Example: 2001:db8::1 with port 443 gives "CONNECT [2001:db8::1]:443 HTTP/1.1" followed by an
    // empty line.
    request += std::to_string(port);
    request += " HTTP/1.1\r\n\r\n";
    socket->write(request.data(), request.size(), true);
}

void HttpProxyHandshake::onData(TcpSocket *socket, Buffer *buffer)
{
    (void)socket;
    switch (_reply.collect(*buffer)) {
    case HttpProxyReply::Progress::incomplete: return;
    case HttpProxyReply::Progress::tooLarge: _message = "proxy reply head too large"; return fail();
    case HttpProxyReply::Progress::complete: return finish(buffer, _reply.accepted());
    }
}

}
