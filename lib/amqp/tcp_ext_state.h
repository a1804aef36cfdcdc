#pragma once
#include "amqp/tcp_state.h"

namespace AMQP {

// A state that may own a socket. Its destructor releases a socket it still
// holds: stops the watch, closes it and reports the loss to the parent.
class TcpExtState : public TcpState
{
public:
    explicit TcpExtState(TcpParent *parent) : TcpState(parent) {}
    // Takes over the previous state's socket (the previous one keeps -1).
    explicit TcpExtState(TcpExtState *previous) : TcpState(previous->_parent), _socket(previous->_socket)
    {
        previous->_socket = -1;
    }
    ~TcpExtState() override { cleanup(); }

    int fileno() const override { return _socket; }

protected:
    // Stops watching, closes and forgets the socket, and reports the loss.
    void cleanup();

    int _socket = -1;
};

}
