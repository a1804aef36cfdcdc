#pragma once
#include <string>

#include "browse/connection/http_connection.h"

namespace Zorvane::OpenSSL {
class SslContext;
}

namespace Zorvane::Browse {

/**
 *  A client connection with TLS: once connected (through the proxy, when
 *  there is one) it runs the TLS handshake, presenting the host name in
 *  its ASCII form, and examines the server's certificate. With the check
 *  on (the default) a certificate that is not trusted or not valid for the
 *  host name fails the connection with onFailed; with it off the handler
 *  hears onAvailable and may ask secure(). The TLS context belongs to the
 *  client context and must outlive the connection.
 */
class HttpsConnection : public HttpConnection
{
public:
    /** what the certificate check found */
    static constexpr int notSecured = 0, checkFailed = 1, wrongHost = 2, verified = 3;

private:
    OpenSSL::SslContext &_context;
    bool _verify;
    bool _secured = false;
    int _tls = notSecured;

    /** why the certificate was refused */
    std::string _failure;

    void proceed() override;
    bool securing() const override { return !_secured; }
    void onSecured(Network::TcpSocket *socket) override;

public:
    HttpsConnection(Base *owner, Event::Loop *loop, const Dns::Hostname &host, const FixedHeaders &headers,
                    const DNS::Ip &local, const DNS::Ip &remote, uint16_t port, double timelimit, const Proxy *proxy,
                    OpenSSL::SslContext &context, Browse::Handler *handler, bool verify = true);
    ~HttpsConnection() override = default;

    bool https() const override { return true; }

    /** strict: the certificate is valid for the host; otherwise trusted at least */
    bool secure(bool strict) const override { return _tls == verified || (!strict && _tls == wrongHost); }

    /** notSecured, checkFailed, wrongHost or verified */
    int tls() const { return _tls; }

    /** the TLS handshake has completed */
    bool secured() const { return _secured; }
};

}
