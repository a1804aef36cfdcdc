#pragma once
#include <cstddef>
#include <cstdint>

#include "amqp/fields/shared_body.h"

namespace AMQP {

class Connection;
class Table;

// Events of a connection. The transport implements it: it writes what
// onData hands it and hears about the connection's life. The Connection*
// passed is the handle that owns the state machine.
class ConnectionHandler
{
public:
    virtual ~ConnectionHandler() = default;

    // The broker's server properties arrived; the client properties may be filled.
    virtual void onProperties(Connection *, const Table &, Table &) {}

    // The broker proposes a heartbeat interval in seconds; the result is announced.
    virtual uint16_t onNegotiate(Connection *, uint16_t interval) { return interval; }

    // Bytes to be written to the broker, in order.
    virtual void onData(Connection *connection, const char *buffer, size_t size) = 0;

    // The next size bytes handed to onData belong together (a publication's
    // frames): false when they cannot all be taken for want of memory, and
    // then none is sent. A transport that never runs out says true.
    virtual bool onReserve(Connection *, size_t /*size*/) { return true; }

    // The same for size bytes followed by the body frames of onShared:
    // false when the transport writes no shared body (the frames are then
    // handed to onData as ever) or memory runs out for the room.
    virtual bool onReserveShared(Connection *, size_t /*size*/) { return false; }
    // A publication's body frames, after the bytes of the reservation; only
    // after onReserveShared said true, and then they cannot be refused.
    virtual void onShared(Connection *, const SharedBody & /*body*/) {}

    virtual void onHeartbeat(Connection *) {}
    virtual void onError(Connection *, const char *) {}
    virtual void onReady(Connection *) {}
    virtual void onClosed(Connection *) {}
};

}
