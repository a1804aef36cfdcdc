#include "network/tcp_connect_watcher.h"

#include <cerrno>

#include "network/tcp_socket.h"

namespace Zorvane::Network {

namespace {

// below the descriptor's priority 0: when the connect completes and the
// time-out falls due in the same loop pass, the completion wins
constexpr int timerPriority = -1;

}

TcpConnectWatcher::TcpConnectWatcher(Event::Loop *loop, TcpSocket *socket, double timeout)
    : TcpWatcher(socket), _io(this, socket->fd(), EV_WRITE), _timer(this, timeout)
{
    _timer.priority(timerPriority);
    // the time limit runs from now: the loop's time is that of its pass, which a long step may have held
    loop->freshTime();
    _io.start(loop->loop());
    _timer.start(loop->loop());
}

void TcpConnectWatcher::onWritable(int fd)
{
    (void)fd;
    if (_closing) return _socket->reportClosed();
    int error = _socket->error();
    if (error == 0) return _socket->reportSuccess();
    if (error == ETIMEDOUT) return _socket->reportTimeout();
    _socket->reportFailure();
}

void TcpConnectWatcher::onExpired()
{
    if (_closing) return _socket->reportClosed();
    if (_socket->connected()) return _socket->reportSuccess();
    _socket->reportTimeout();
}

bool TcpConnectWatcher::detach()
{
    // a stopped libev timer keeps its remaining time: the time-out pauses
    _io.stop();
    _timer.stop();
    return true;
}

bool TcpConnectWatcher::attach(Event::Loop *loop)
{
    detach();
    if (loop == nullptr) return false;
    _timer.start(loop->loop());
    _io.start(loop->loop());
    return true;
}

bool TcpConnectWatcher::close()
{
    if (_closing) return true;
    _closing = true;
    // the closed report comes from the loop
    if (_timer.running()) _timer.delay(0.);
    return true;
}

size_t TcpConnectWatcher::write(const char *data, size_t size, bool buffer)
{
    (void)buffer;
    return _output.append(data, size);
}

}
