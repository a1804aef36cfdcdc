#pragma once
#include <cstdint>

typedef struct ssl_st SSL;

namespace AMQP {

class TcpConnection;
class Table;

// Event flags of monitor and process; equal to libev's EV_READ and EV_WRITE
// so that the loop glue passes them through unchanged. 0 stops a watch.
constexpr int readable = 1;
constexpr int writable = 2;

// The events of one TcpConnection; implemented by the user (LibEvHandler for
// a libev loop). Not owned by the connection: it must outlive every
// connection it serves. After onDetached nothing more is reported for that
// connection. Every operation but onProperties and onNegotiate may destroy
// the connection.
class TcpHandler
{
public:
    virtual ~TcpHandler() = default;

    // At the end of the TcpConnection constructor.
    virtual void onAttached(TcpConnection *) {}
    // The TCP connection is established (before any TLS).
    virtual void onConnected(TcpConnection *) {}
    // The TLS object is made, before the handshake; false refuses the connection.
    virtual bool onSecuring(TcpConnection *, SSL *) { return true; }
    // The TLS handshake is done; false rejects the connection.
    virtual bool onSecured(TcpConnection *, const SSL *) { return true; }
    // The broker's properties arrived; the client's may be edited.
    virtual void onProperties(TcpConnection *, const Table &, Table &) {}
    // The broker proposes a heartbeat interval in seconds; the result is used.
    virtual uint16_t onNegotiate(TcpConnection *, uint16_t interval) { return interval; }
    // The AMQP connection is usable.
    virtual void onReady(TcpConnection *) {}
    virtual void onHeartbeat(TcpConnection *) {}
    // A failure of the AMQP connection or of its transport.
    virtual void onError(TcpConnection *, const char *) {}
    // The AMQP close handshake completed.
    virtual void onClosed(TcpConnection *) {}
    // A socket that was established has been closed; reported once.
    virtual void onLost(TcpConnection *) {}
    // A congested connection (see TcpConnection::setHighWater) has written
    // its backlog down to half the high-water mark: publishing may go on.
    virtual void onDrained(TcpConnection *) {}
    // The last call for this connection; reported once, at the latest when
    // the connection is destroyed.
    virtual void onDetached(TcpConnection *) {}
    // Watch the descriptor for the flags (readable, writable), or stop
    // watching it (0), and call TcpConnection::process when it is ready.
    virtual void monitor(TcpConnection *connection, int descriptor, int flags) = 0;
    // The connection holds bytes sent outside process: call its flush once
    // before the loop next waits, so that everything one turn of the loop
    // sends goes out in one write. false (the default) means the handler
    // cannot, and each send is written at once.
    virtual bool schedule(TcpConnection *) { return false; }
    // Received frames wait unprocessed, because those before them held the
    // loop for long: call TcpConnection::resume from a later turn of the
    // loop, after the timers then due (heartbeats). Must not destroy the
    // connection. false (the default) means the handler cannot, and the
    // connection processes them at once.
    virtual bool resume(TcpConnection *) { return false; }
};

}
