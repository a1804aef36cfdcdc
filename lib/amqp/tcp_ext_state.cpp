/*
 * Releases a held socket once: unwatches it, closes it, sets it to -1, reports the loss.
 */
#include "amqp/tcp_ext_state.h"
#include <unistd.h>
#include "amqp/tcp_parent.h"

namespace AMQP {

void TcpExtState::cleanup()
{
    if (_socket < 0) return;
    _parent->onIdle(this, _socket, 0);
    ::close(_socket);
    _socket = -1;
    _parent->onLost(this);
}

}
