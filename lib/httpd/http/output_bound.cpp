#include "httpd/http/output_bound.h"

#include "network/tcp_socket.h"

namespace Zorvane::Httpd {

OutputBound::OutputBound(Network::TcpSocket *socket) : _socket(socket), _room(this, socket->fd(), EV_WRITE) {}

void OutputBound::sent(size_t bytes)
{
    _unsent += bytes;
    // one report when the socket's queue is empty; asked once per bound, not per response
    if (full() && !_waiting) _waiting = _socket->wait();
}

void OutputBound::drained()
{
    _unsent = 0;
    _waiting = false;
    release();
}

void OutputBound::hold(size_t input)
{
    if (input <= inputBound || _room.running() || _socket->loop() == nullptr) return;
    // the socket's watcher is stopped, so the descriptor is watched here for the moment the client reads
    _socket->detach();
    _room.set(_socket->fd(), EV_WRITE);
    _room.start(_socket->loop()->loop());
}

void OutputBound::onWritable(int fd)
{
    (void)fd;
    // the socket writes its queue again, and may read one more piece, which hold() weighs anew
    release();
}

void OutputBound::release()
{
    if (!_room.running()) return;
    _room.stop();
    _socket->resume();
}

}
