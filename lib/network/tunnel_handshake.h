#pragma once
#include "network/tcp_handler.h"

namespace Zorvane::Network {

class Buffer;

/**
 *  What the SOCKS5 and the HTTP CONNECT handshake share: each borrows a
 *  connected socket by installing itself as its handler, talks to the
 *  proxy, hands the socket back to the previous handler and tells its own
 *  handler the result. Deleted by its user, usually inside onCompleted or
 *  onFailed; nothing touches the handshake after those calls. The socket
 *  must outlive them: the bytes that followed the proxy's reply still go to
 *  the previous handler afterwards (unless the user started TLS).
 */
class TunnelHandshake : private TcpHandler
{
private:
    /** the proxy broke off or we closed: tell the user, then the previous handler */
    void onLost(TcpSocket *socket) override;
    void onClosed(TcpSocket *socket) override;
    void onMoved(TcpSocket *from, TcpSocket *to) override;

protected:
    TcpSocket *_socket;

    /** the socket's handler before the handshake; null once handed back */
    TcpHandler *_previous;

    /** why the handshake failed, null when the reply tells it */
    const char *_message = nullptr;

    /** takes the socket over; std::runtime_error "socket should be connected" when it is not */
    explicit TunnelHandshake(TcpSocket *socket);

    /** the socket goes back to the previous handler; returns that handler */
    TcpHandler *handBack();

    /** hands back and tells the user of the failure (which may delete this) */
    void fail();

    /**
     *  The reply is complete: hands back, tells the user (which may delete
     *  this), then passes what followed the reply in the input buffer to the
     *  previous handler, unless the user started TLS on the socket.
     */
    void finish(Buffer *input, bool success);

    /** the user's onCompleted and onFailed */
    virtual void reportCompleted() = 0;
    virtual void reportFailed() = 0;

    /** the bytes of the proxy's answer */
    void onData(TcpSocket *socket, Buffer *buffer) override = 0;

public:
    TunnelHandshake(const TunnelHandshake &) = delete;
    TunnelHandshake &operator=(const TunnelHandshake &) = delete;

    /** hands the socket back when that has not happened yet */
    virtual ~TunnelHandshake();

    TcpSocket *socket() const { return _socket; }

    /** why the handshake failed, null when it did not or when the reply tells it */
    const char *message() const { return _message; }
};

}
