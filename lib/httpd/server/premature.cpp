/*
 * Starts a connection in its handshake or head state and closes it once; the state turns closed
 * only when the socket's close succeeds.
 */
#include "httpd/server/premature.h"

namespace Zorvane::Httpd {

Premature::Premature(Event::Loop *loop, Network::TcpSocket *listener, bool tls)
    : _socket(loop, listener, this), _peer(&_socket), _state(tls ? stateHandshake : stateHead)
{}

bool Premature::close() { return close(false); }

bool Premature::close(bool lingering)
{
    if (_state == stateClosed) return true;
    if (_state == stateBusyLost) {
        // Nothing else owns it, so no member may be touched after this.
        delete this;
        return true;
    }
    if (!(lingering ? _socket.lingeringClose() : _socket.close())) return false;
    _state = stateClosed;
    return true;
}

}
