#pragma once
#include <cstdint>
#include <memory>

#include "browse/connection/proxy.h"
#include "dns/ip.h"
#include "network/http_proxy_handshake.h"
#include "network/socks_handshake.h"

namespace Zorvane::Network {
class TcpSocket;
}

namespace Zorvane::Browse {

/**
 *  The proxy handshake of one client connection: an HTTP CONNECT or a
 *  SOCKS5 handshake (by the proxy's kind) to the target address and port,
 *  with its failures put into words. Owned by the connection, which deletes
 *  it inside onCompleted or onFailed; nothing touches it after those calls.
 */
class ProxyHandshake : private Network::SocksHandler, private Network::HttpProxyHandler
{
public:
    /** told how the handshake ended; the connection */
    class Handler
    {
    public:
        virtual void onCompleted(const ProxyHandshake *handshake) = 0;
        virtual void onFailed(const ProxyHandshake *handshake, const char *text) = 0;

    protected:
        ~Handler() = default;
    };

private:
    DNS::Ip _target;
    uint16_t _port;
    Proxy _proxy;
    Handler *_handler;

    /** the handshake on the socket, once executed */
    std::unique_ptr<Network::TunnelHandshake> _running;

    void onCompleted(Network::SocksHandshake *handshake, const Network::SocksReply &reply) override;
    void onFailed(Network::SocksHandshake *handshake) override;
    void onCompleted(Network::HttpProxyHandshake *handshake, const Network::HttpProxyReply &reply) override;
    void onFailed(Network::HttpProxyHandshake *handshake) override;

public:
    ProxyHandshake(const DNS::Ip &target, uint16_t port, const Proxy &proxy, Handler *handler);
    ProxyHandshake(const ProxyHandshake &) = delete;
    ProxyHandshake &operator=(const ProxyHandshake &) = delete;
    virtual ~ProxyHandshake();

    /** starts on a connected socket; false when it cannot */
    bool execute(Network::TcpSocket *socket);

    const Proxy &proxy() const { return _proxy; }

    /** why a SOCKS5 handshake failed, by the handshake's message, method and reply */
    static const char *failure(const Network::SocksHandshake &handshake);

    /** why an HTTP CONNECT handshake failed, by the handshake's message and reply */
    static const char *failure(const Network::HttpProxyHandshake &handshake);
};

}
