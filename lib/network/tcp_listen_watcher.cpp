/*
 * Watches the listening descriptor for readability and turns each wakeup into the socket's connect
 * report; attach restarts watching on another loop and refuses a null one.
 */
#include "network/tcp_listen_watcher.h"

#include "network/tcp_socket.h"

namespace Zorvane::Network {

TcpListenWatcher::TcpListenWatcher(Event::Loop *loop, TcpSocket *socket)
    : TcpWatcher(socket), _io(this, socket->fd(), EV_READ)
{
    _io.start(loop->loop());
}

void TcpListenWatcher::onReadable(int fd)
{
    (void)fd;
    _socket->reportConnect();
}

bool TcpListenWatcher::detach()
{
    _io.stop();
    return true;
}

bool TcpListenWatcher::attach(Event::Loop *loop)
{
    detach();
    if (loop == nullptr) return false;
    _io.start(loop->loop());
    return true;
}

}
