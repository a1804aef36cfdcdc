#include "amqp/transport/tcp_ext_state.h"

#include <unistd.h>

#include "amqp/channel/monitor.h"
#include "amqp/transport/tcp_in_buffer.h"
#include "amqp/transport/tcp_parent.h"

namespace AMQP {

void TcpExtState::cleanup()
{
    if (_socket < 0) return;
    _parent->onIdle(this, _socket, 0);
    ::close(_socket);
    _socket = -1;
    _parent->onLost(this);
}

void TcpExtState::discard()
{
    if (_socket < 0) return;
    ::close(_socket);
    _socket = -1;
}

bool TcpExtState::deliver(const Monitor &monitor, TcpInBuffer &in, size_t &pending)
{
    // the buffer leaves the state while the connection parses it, so a
    // callback that destroys the connection cannot pull it away underneath
    TcpInBuffer buffer(std::move(in));
    uint64_t consumed = _parent->onReceived(this, buffer);
    if (!monitor.valid()) return false;
    buffer.shrink(consumed);
    in = std::move(buffer);
    if (pending > 0) {
        // an unusable size leaves the buffer as it is: reserve grows it to
        // what each frame needs, up to its bound
        in.reallocate(pending);
        pending = 0;
    }
    return true;
}

}
