#pragma once
#include "dns/ip.h"
#include "network/http_proxy_reply.h"
#include "network/tunnel_handshake.h"

namespace Zorvane::Network {

class HttpProxyHandshake;

/** told how an HTTP CONNECT handshake ended; the user keeps it alive until then */
class HttpProxyHandler
{
public:
    /** the proxy answered 2xx; the socket is the user's again */
    virtual void onCompleted(HttpProxyHandshake *handshake, const HttpProxyReply &reply)
    {
        (void)handshake;
        (void)reply;
    }

    /** see the handshake's message, or its reply head, for why */
    virtual void onFailed(HttpProxyHandshake *handshake) { (void)handshake; }

protected:
    ~HttpProxyHandler() = default;
};

/**
 *  The client side of an HTTP CONNECT through an HTTP proxy, on a connected
 *  socket (see TunnelHandshake for who owns what). The request names the
 *  target by address ("[addr]:port" for IPv6) and has no header lines.
 */
class HttpProxyHandshake : public TunnelHandshake
{
private:
    HttpProxyHandler *_handler;
    DNS::Ip _ip;
    unsigned long _port;
    HttpProxyReply _reply;

    void onData(TcpSocket *socket, Buffer *buffer) override;
    void reportCompleted() override { _handler->onCompleted(this, _reply); }
    void reportFailed() override { _handler->onFailed(this); }

public:
    /** sends the request; std::runtime_error "socket should be connected" when it is not */
    HttpProxyHandshake(TcpSocket *socket, const DNS::Ip &ip, unsigned long port, HttpProxyHandler *handler);
    ~HttpProxyHandshake() override = default;

    /** the address and port the proxy is asked to connect to */
    const DNS::Ip &target() const { return _ip; }
    unsigned long port() const { return _port; }

    bool complete() const { return _reply.complete(); }
    const HttpProxyReply &reply() const { return _reply; }
};

}
