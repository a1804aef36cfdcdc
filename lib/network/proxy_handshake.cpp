/*
 * Borrows a connected socket's handler slot for a proxy handshake and gives it back to the
 * previous handler when the handshake ends. handBack restores it at most once. finish, fail,
 * onLost and onClosed call it before the report, so the user's callback sees the socket as its
 * own. The destructor calls it if nothing else did.
 */
#include "network/proxy_handshake.h"
#include "event/watchable.h"
#include "network/buffer.h"
#include "network/tcp_socket.h"
#include <stdexcept>

namespace Zorvane::Network {

ProxyHandshake::ProxyHandshake(TcpSocket *socket) : _socket(socket), _previous(socket->handler())
{
    // Thrown before the handler is replaced, so a failed construction leaves the socket as it was.
    if (!socket->connected()) throw std::runtime_error("socket should be connected");
    socket->handler(this);
}

ProxyHandshake::~ProxyHandshake() { handBack(); }

TcpHandler *ProxyHandshake::handBack()
{
    TcpHandler *previous = _previous;
    if (previous == nullptr) return nullptr;
    _socket->handler(previous);
    _previous = nullptr;
    return previous;
}

void ProxyHandshake::fail()
{
    handBack();
    reportFailed();
}

void ProxyHandshake::finish(Buffer *input, bool success)
{
    // what the user may delete or replace: only locals after the report
    TcpSocket *socket = _socket;
    TcpHandler *previous = handBack();
    bool secured = socket->ssl() != nullptr;
    // The report may destroy the buffer; the monitor tells whether it is still alive afterwards.
    Event::Monitor monitor(input);
    if (success) reportCompleted();
    else reportFailed();
    // starting TLS replaced the watcher and its input buffer with it
    if (!monitor.valid() || (!secured && socket->ssl() != nullptr)) return;
    if (previous && input->size() > 0) previous->onData(socket, input);
}

void ProxyHandshake::onLost(TcpSocket *socket)
{
    _message = "proxy server unexpectedly closed connection";
    TcpHandler *previous = handBack();
    reportFailed();
    if (previous) previous->onLost(socket);
}

void ProxyHandshake::onClosed(TcpSocket *socket)
{
    _message = "client closed connection during handshake";
    TcpHandler *previous = handBack();
    reportFailed();
    if (previous) previous->onClosed(socket);
}

void ProxyHandshake::onMoved(TcpSocket *from, TcpSocket *to)
{
    _socket = to;
    if (_previous) _previous->onMoved(from, to);
}

}
