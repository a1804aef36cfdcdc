#pragma once
#include "amqp/transport/tcp_state.h"

namespace AMQP {

class TcpInBuffer;

// A state that may own a socket. Its destructor releases a socket it still
// holds: stops the watch, closes it and reports the loss to the parent.
class TcpExtState : public TcpState
{
public:
    explicit TcpExtState(TcpParent *parent) : TcpState(parent) {}
    // Takes over the previous state's socket (the previous one keeps -1).
    explicit TcpExtState(TcpExtState *previous) : TcpState(previous->_parent) { adopt(previous); }
    ~TcpExtState() override { cleanup(); }

    int fileno() const override { return _socket; }

protected:
    // Stops watching, closes and forgets the socket, and reports the loss.
    void cleanup();
    // Takes over the previous state's socket once this state is ready for it.
    void adopt(TcpExtState *previous)
    {
        _socket = previous->_socket;
        previous->_socket = -1;
    }
    // Hands the received bytes to the connection, drops what it consumed
    // and applies a pending frame size (then 0); false when the connection
    // was destroyed meanwhile.
    bool deliver(const Monitor &monitor, TcpInBuffer &in, size_t &pending);
    // Closes a socket that was never watched by this state, without
    // reporting a loss: the caller reports the failure itself.
    void discard();

    int _socket = -1;
};

}
