#pragma once
#include <cstddef>

#include "amqp/fields/shared_body.h"

namespace AMQP {

class Monitor;
class TcpParent;

// One state of the transport of a TcpConnection, which owns exactly one at
// a time. process returns the state to go on with: itself, a new state
// that the connection installs (deleting this one), or null when the
// connection was destroyed during the call.
class TcpState
{
public:
    explicit TcpState(TcpParent *parent) : _parent(parent) {}
    TcpState(const TcpState &) = delete;
    TcpState &operator=(const TcpState &) = delete;
    virtual ~TcpState() = default;

    virtual int fileno() const { return -1; }
    // Bytes waiting to be written.
    virtual size_t queued() const { return 0; }
    virtual bool closed() const { return false; }
    virtual TcpState *process(const Monitor &, int /*descriptor*/, int /*flags*/) { return this; }
    virtual void send(const char * /*data*/, size_t /*size*/) {}
    // Makes room for the next size bytes sent, so that they go out whole or
    // not at all; false when memory runs out.
    virtual bool reserve(size_t /*size*/) { return true; }
    // The same, followed by a shared body's frames; false when this state
    // writes no shared body or memory runs out.
    virtual bool reserveShared(size_t /*size*/) { return false; }
    // The body frames, only after reserveShared() said true.
    virtual void share(const SharedBody & /*body*/) {}
    // Starts an orderly shut-down of the socket.
    virtual void close() {}
    // The negotiated frame size.
    virtual void maxframe(size_t /*size*/) {}

    TcpParent *parent() const { return _parent; }

protected:
    TcpParent *_parent;
};

}
