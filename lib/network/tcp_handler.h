#pragma once

namespace Zorvane::Network {

class TcpSocket;
class Buffer;

/**
 *  The reports of a TcpSocket, each empty by default. Owned by the user, who
 *  keeps it alive until the last report. Every report comes from the event
 *  loop, never from inside the call that caused it, and is the last thing
 *  the socket does: a handler may destroy or reuse the socket inside any of
 *  them (onFailure, onTimeout, onClosed and onLost find it idle already).
 */
class TcpHandler
{
public:
    /** the connect was refused or failed otherwise */
    virtual void onFailure(TcpSocket *socket) { (void)socket; }

    /** the connect did not complete in time */
    virtual void onTimeout(TcpSocket *socket) { (void)socket; }

    /** the connect completed */
    virtual void onConnected(TcpSocket *socket) { (void)socket; }

    /** our own close() finished: queued output was sent, then the stream ended */
    virtual void onClosed(TcpSocket *socket) { (void)socket; }

    /** the peer ended the stream, or the connection broke */
    virtual void onLost(TcpSocket *socket) { (void)socket; }

    /**
     *  The peer ended its stream on a socket that lets it end only its own
     *  sending (TcpSocket::halfOpen): nothing more will be read, what is
     *  queued still goes, and close() ends the connection once it is out.
     */
    virtual void onEnded(TcpSocket *socket) { (void)socket; }

    /** the TLS handshake completed; checks of the peer certificate belong here */
    virtual void onSecured(TcpSocket *socket) { (void)socket; }

    /** bytes arrived; consume what is used with buffer->shrink(), the rest stays for the next call */
    virtual void onData(TcpSocket *socket, Buffer *buffer)
    {
        (void)socket;
        (void)buffer;
    }

    /** everything queued was sent, after a wait() */
    virtual void onWritable(TcpSocket *socket) { (void)socket; }

    /** a listening socket has a connection to accept */
    virtual void onConnect(TcpSocket *socket) { (void)socket; }

    /** the socket object was moved; from is left idle */
    virtual void onMoved(TcpSocket *from, TcpSocket *to)
    {
        (void)from;
        (void)to;
    }

protected:
    ~TcpHandler() = default;
};

}
