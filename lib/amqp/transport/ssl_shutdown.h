#pragma once
#include "amqp/transport/ssl_wrapper.h"
#include "amqp/transport/tcp_ext_state.h"

namespace AMQP {

// The TLS close exchange after an orderly close or a rejected handshake.
// Owns the socket and the SSL object, which is freed before the socket is
// closed; owned by its TcpConnection.
class SslShutdown : public TcpExtState
{
public:
    SslShutdown(TcpExtState *previous, SslWrapper &&ssl);

    TcpState *process(const Monitor &monitor, int descriptor, int flags) override;
    // The final state, once the exchange is over or has failed.
    virtual TcpState *proceed(const Monitor &monitor);

private:
    // SSL_shutdown is called again at once while it answers 0 (its close
    // notification sent, the broker's not yet read), at most this often
    static constexpr int maxImmediateCalls = 4;

    SslWrapper _ssl;
};

}
