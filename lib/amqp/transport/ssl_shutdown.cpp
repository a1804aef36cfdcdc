/*
 * Runs the TLS close exchange: each socket event calls SSL_shutdown, watches for what OpenSSL
 * wants next, and ends in TcpClosed once it completes or fails.
 */
#include "amqp/transport/ssl_shutdown.h"

#include "amqp/channel/monitor.h"
#include "amqp/transport/tcp_closed.h"
#include "amqp/transport/tcp_handler.h"
#include "amqp/transport/tcp_parent.h"

namespace AMQP {

SslShutdown::SslShutdown(TcpExtState *previous, SslWrapper &&ssl) : TcpExtState(previous), _ssl(std::move(ssl))
{
    _parent->onIdle(this, _socket, readable | writable);
}

TcpState *SslShutdown::process(const Monitor &monitor, int descriptor, int)
{
    if (descriptor != _socket) return this;
    OpenSSL::ERR_clear_error();
    int result = 0;
    // A result of 1 means done, 0 calls again up to the bound, and a negative result is decided by
    // its error code.
    for (int calls = 0; result == 0 && calls < maxImmediateCalls; ++calls) result = OpenSSL::SSL_shutdown(_ssl);
    if (result >= 0) return proceed(monitor);
    switch (OpenSSL::SSL_get_error(_ssl, result)) {
    case OpenSSL::errorWantRead: _parent->onIdle(this, _socket, readable); return this;
    case OpenSSL::errorWantWrite: _parent->onIdle(this, _socket, readable | writable); return this;
    // Any other error also ends the exchange, since the connection closes either way.
    default: return proceed(monitor);
    }
}

TcpState *SslShutdown::proceed(const Monitor &monitor) { return monitor.valid() ? new TcpClosed(_parent) : nullptr; }

}
