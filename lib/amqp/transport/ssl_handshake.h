#pragma once
#include <memory>
#include <string>

#include "amqp/transport/ssl_context.h"
#include "amqp/transport/ssl_verification.h"
#include "amqp/transport/ssl_wrapper.h"
#include "amqp/transport/tcp_ext_state.h"
#include "amqp/transport/tcp_out_buffer.h"

namespace AMQP {

// The TLS handshake on the socket the resolver connected, with server name
// indication and, unless the address turned it off, verification of the
// broker's certificate chain and host name: a broker that fails the check
// is refused before any AMQP byte (and so any login) is sent. Queues what
// the AMQP connection sends meanwhile. Owns the context, the SSL object and,
// once started, the socket; owned by its TcpConnection.
//
// The context is prepared apart, before the socket is connected: loading
// the system's trust store takes long enough on a busy machine to eat into
// the broker's time for the handshake, were it done once connected.
class SslHandshake : public TcpExtState
{
public:
    // A client context with the verification's trust loaded and its mode
    // set; throws std::runtime_error when OpenSSL makes no context or the
    // CA file cannot be loaded. Any thread may call it.
    static std::unique_ptr<SslContext> prepare(const SslVerification &verification);

    // Prepares the handshake on the previous state's socket with a context
    // from prepare() without taking the socket over yet; throws
    // std::runtime_error when OpenSSL cannot be set up (the socket then
    // stays with the previous state).
    SslHandshake(TcpExtState *previous, const std::string &hostname, TcpOutBuffer &&buffer,
                 std::unique_ptr<SslContext> context, const SslVerification &verification);

    SSL *ssl() const { return _ssl; }
    // Takes over the socket and starts watching it.
    void start(TcpExtState *previous);

    size_t queued() const override { return _out.size(); }
    TcpState *process(const Monitor &monitor, int descriptor, int flags) override;
    void send(const char *data, size_t size) override { _out.add(data, size); }

private:
    void verifyHost(const std::string &hostname);
    // The text of a failed handshake: the certificate check's reason when
    // the broker is verified and the check failed, else OpenSSL's.
    std::string failure(int code) const;

    std::unique_ptr<SslContext> _context;
    SslWrapper _ssl;
    TcpOutBuffer _out;
    bool _verify;
};

}
