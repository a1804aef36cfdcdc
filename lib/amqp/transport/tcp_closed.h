#pragma once
#include "amqp/transport/tcp_state.h"

namespace AMQP {

// The final state: no socket, nothing is sent, nothing happens.
class TcpClosed : public TcpState
{
public:
    explicit TcpClosed(TcpParent *parent) : TcpState(parent) {}
    explicit TcpClosed(const TcpState *previous) : TcpState(previous->parent()) {}

    bool closed() const override { return true; }
};

}
