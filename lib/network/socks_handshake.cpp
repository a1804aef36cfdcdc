/*
 * Runs the client side of a SOCKS5 CONNECT. The constructor sends the greeting. onData first reads
 * the proxy's two-byte method choice and answers it with the CONNECT request, then feeds the input
 * to the reply collector until the reply is complete or invalid.
 */
#include "network/socks_handshake.h"

#include "network/buffer.h"
#include "network/tcp_socket.h"

namespace Zorvane::Network {

namespace {

constexpr uint8_t version5 = 5;
constexpr uint8_t noAuthentication = 0;

/** version 5, one method offered: no authentication */
constexpr char greeting[] = {version5, 1, noAuthentication};

}

SocksHandshake::SocksHandshake(TcpSocket *socket, const DNS::Ip &ip, unsigned long port, SocksHandler *handler)
    : TunnelHandshake(socket), _handler(handler), _ip(ip), _port(port)
{
    socket->write(greeting, sizeof(greeting), true);
}

void SocksHandshake::onData(TcpSocket *socket, Buffer *buffer)
{
    (void)socket;
    if (_method < 0) {
        // Nothing is consumed until both bytes are there.
        if (buffer->size() < 2) return;
        unsigned char answer[2];
        buffer->copyto(reinterpret_cast<char *>(answer), 0, 2);
        buffer->shrink(2);
        _method = answer[1];
        if (answer[0] != version5) {
            _message = "unknown SOCKS protocol version";
            return fail();
        }
        // Any method but no authentication fails without a message; the method stays readable for
        // the handler.
        if (_method != noAuthentication) return fail();
        Socks5Request request(_ip, static_cast<uint16_t>(_port));
        _socket->write(request.data(), request.size(), true);
        // a proxy that answered ahead of the request is served at once
        if (buffer->size() == 0) return;
    }
    switch (_reply.collect(*buffer)) {
    case SocksReply::Progress::incomplete: return;
    case SocksReply::Progress::invalid: _message = "invalid SOCKS reply"; return fail();
    // Bytes after the reply stay in the buffer for finish; success needs version 5 and code 0.
    case SocksReply::Progress::complete: return finish(buffer, _reply.version() == version5 && _reply.code() == 0);
    }
}

}
