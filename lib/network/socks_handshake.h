#pragma once
#include <cstdint>

#include "dns/ip.h"
#include "network/socks_reply.h"
#include "network/tunnel_handshake.h"

namespace Zorvane::Network {

class SocksHandshake;

/** told how a SOCKS5 handshake ended; the user keeps it alive until then */
class SocksHandler
{
public:
    /** the proxy connected to the target; the socket is the user's again */
    virtual void onCompleted(SocksHandshake *handshake, const SocksReply &reply)
    {
        (void)handshake;
        (void)reply;
    }

    /** see the handshake's message, method and reply for why */
    virtual void onFailed(SocksHandshake *handshake) { (void)handshake; }

protected:
    ~SocksHandler() = default;
};

/**
 *  The client side of a SOCKS5 CONNECT without authentication to an IPv4
 *  or IPv6 address, on a connected socket (see TunnelHandshake for who owns
 *  what). Failures without a message are told by the method (not 0: 255 is
 *  "no acceptable method") or by the reply's version and code.
 */
class SocksHandshake : public TunnelHandshake
{
private:
    SocksHandler *_handler;
    DNS::Ip _ip;
    unsigned long _port;

    /** the method the proxy chose, -1 until its answer arrived */
    int16_t _method = -1;

    SocksReply _reply;

    void onData(TcpSocket *socket, Buffer *buffer) override;
    void reportCompleted() override { _handler->onCompleted(this, _reply); }
    void reportFailed() override { _handler->onFailed(this); }

public:
    /** sends the greeting; std::runtime_error "socket should be connected" when it is not */
    SocksHandshake(TcpSocket *socket, const DNS::Ip &ip, unsigned long port, SocksHandler *handler);
    ~SocksHandshake() override = default;

    /** the address and port the proxy is asked to connect to */
    const DNS::Ip &target() const { return _ip; }
    unsigned long port() const { return _port; }

    int method() const { return _method; }
    bool complete() const { return _reply.complete(); }
    const SocksReply &reply() const { return _reply; }
};

}
