/*
 * Lends a connected socket to a proxy handshake: the constructor records the current handler and
 * installs the handshake, and each ending path hands the socket back once before the user is told.
 */
#include "network/tunnel_handshake.h"

#include <stdexcept>

#include "event/watchable.h"
#include "network/buffer.h"
#include "network/tcp_socket.h"

namespace Zorvane::Network {

TunnelHandshake::TunnelHandshake(TcpSocket *socket) : _socket(socket), _previous(socket->handler())
{
    if (!socket->connected()) throw std::runtime_error("socket should be connected");
    socket->handler(this);
}

TunnelHandshake::~TunnelHandshake() { handBack(); }

TcpHandler *TunnelHandshake::handBack()
{
    TcpHandler *previous = _previous;
    // A second call finds null and leaves the handler alone, so the destructor after a finished
    // handshake changes nothing.
    if (previous == nullptr) return nullptr;
    _socket->handler(previous);
    _previous = nullptr;
    return previous;
}

void TunnelHandshake::fail()
{
    handBack();
    reportFailed();
}

void TunnelHandshake::finish(Buffer *input, bool success)
{
    // what the user may delete or replace: only locals after the report
    TcpSocket *socket = _socket;
    TcpHandler *previous = handBack();
    // Read before the report, so a TLS start by the user shows as the SSL object appearing.
    bool secured = socket->ssl() != nullptr;
    // The monitor tells whether the report deleted the input buffer.
    Event::Monitor monitor(input);
    if (success) reportCompleted();
    else reportFailed();
    // starting TLS replaced the watcher and its input buffer with it
    if (!monitor.valid() || (!secured && socket->ssl() != nullptr)) return;
    if (previous && input->size() > 0) previous->onData(socket, input);
}

void TunnelHandshake::onLost(TcpSocket *socket)
{
    _message = "proxy server unexpectedly closed connection";
    // Kept in a local, as reportFailed may delete the handshake.
    TcpHandler *previous = handBack();
    reportFailed();
    if (previous) previous->onLost(socket);
}

void TunnelHandshake::onClosed(TcpSocket *socket)
{
    _message = "client closed connection during handshake";
    TcpHandler *previous = handBack();
    reportFailed();
    if (previous) previous->onClosed(socket);
}

void TunnelHandshake::onMoved(TcpSocket *from, TcpSocket *to)
{
    _socket = to;
    if (_previous) _previous->onMoved(from, to);
}

}
