/*
 * Adds TLS to an HTTP connection. proceed() starts the handshake within the remaining time, giving
 * a server name only for real host names. onSecured() grades the peer certificate as verified,
 * wrongHost, notSecured or checkFailed. With verification on, any grade but verified fails the
 * connection with a message kept in _failure; otherwise the handler hears onAvailable.
 */
#include "browse/connection/https_connection.h"

#include <exception>

#include <arpa/inet.h>

#include "browse/client/handler.h"
#include "network/certificate.h"
#include "network/tcp_socket.h"
#include "resolver/names/hostname.h"

namespace Zorvane::Browse {

namespace {

/** an address literal is no server name to present */
bool literal(const char *name)
{
    // sizeof(in6_addr) is 16 bytes, room for an address of either family.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

}

HttpsConnection::HttpsConnection(Base *owner, Event::Loop *loop, const Dns::Hostname &host, const FixedHeaders &headers,
                                 const DNS::Ip &local, const DNS::Ip &remote, uint16_t port, double timelimit,
                                 const Proxy *proxy, OpenSSL::SslContext &context, Browse::Handler *handler,
                                 bool verify)
    : HttpConnection(owner, loop, host, headers, local, remote, port, timelimit, proxy, handler), _context(context),
      _verify(verify)
{}

void HttpsConnection::proceed()
{
    const char *name = host().ascii();
    // An empty name or an IPv4 or IPv6 literal is sent as a null name instead.
    if (name != nullptr && (*name == '\0' || literal(name))) name = nullptr;
    // when TLS cannot start, the deadline ends the connection
    tcp().startTls(_context, remaining(), name);
}

void HttpsConnection::onSecured(Network::TcpSocket *socket)
{
    _secured = true;
    try {
        Network::Certificate certificate(socket);
        // A pass that includes the host is verified. A pass only without the host is wrongHost,
        // and failing both is notSecured.
        if (certificate.secure(host(), 0)) _tls = verified;
        else if (certificate.secure(0)) _tls = wrongHost;
        else _tls = notSecured;
    } catch (const std::exception &) {
        // Any exception while reading or checking the certificate becomes checkFailed instead of
        // leaving the callback.
        _tls = checkFailed;
    }
    if (_verify && _tls != verified) {
        const char *name = host().ascii() ? host().ascii() : "";
        switch (_tls) {
        // The text lives in the member _failure, so the pointer given to failed() stays valid
        // after this function returns.
        case wrongHost: _failure = std::string("certificate is not valid for host ") + name; break;
        case checkFailed: _failure = "server certificate could not be checked"; break;
        default: _failure = "server certificate is not trusted"; break;
        }
        return failed(_failure.c_str());
    }
    // Without verification every grade reaches here. The handler is tested for null before it is
    // told.
    if (handler()) handler()->onAvailable(this);
}

}
