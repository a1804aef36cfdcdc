/*
 * Runs the client TLS handshake before any AMQP byte is written. prepare() builds the context
 * ahead of time. The constructor makes the SSL object, sets the server name and host check, and
 * binds the previous state's socket; start() then adopts that socket. Each socket event calls
 * SSL_do_handshake and, by its result, moves to SslConnected, SslShutdown or TcpClosed, or waits
 * for readable or writable.
 */
#include "amqp/transport/ssl_handshake.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "amqp/channel/monitor.h"
#include "amqp/transport/ssl_connected.h"
#include "amqp/transport/ssl_error_printer.h"
#include "amqp/transport/ssl_shutdown.h"
#include "amqp/transport/tcp_closed.h"
#include "amqp/transport/tcp_handler.h"
#include "amqp/transport/tcp_parent.h"

namespace AMQP {

namespace {

constexpr const char *rejected = "TLS connection has been rejected";
constexpr const char *refusedCertificate = "TLS certificate of the broker refused: ";

// True for an IPv4 or IPv6 literal; the buffer is sized for the larger IPv6 address.
bool isAddressLiteral(const std::string &hostname)
{
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, hostname.c_str(), address) == 1 || inet_pton(AF_INET6, hostname.c_str(), address) == 1;
}

}

SslHandshake::SslHandshake(TcpExtState *previous, const std::string &hostname, TcpOutBuffer &&buffer,
                           std::unique_ptr<SslContext> context, const SslVerification &verification)
    : TcpExtState(previous->parent()), _context(std::move(context)), _ssl(*_context), _out(std::move(buffer)),
      _verify(verification.verify)
{
    OpenSSL::SSL_set_connect_state(_ssl);
    // The host name goes out as server name indication whatever its form.
    OpenSSL::SSL_ctrl(_ssl, OpenSSL::ctrlSetTlsextHostname, OpenSSL::nametypeHostName,
                      const_cast<char *>(hostname.c_str()));
    if (verification.verify) verifyHost(hostname);
    // SSL_set_fd returns 0 on failure; throwing here leaves the socket with the previous state,
    // since start() has not adopted it yet.
    if (OpenSSL::SSL_set_fd(_ssl, previous->fileno()) == 0)
        throw std::runtime_error("failed to associate filedescriptor with ssl socket");
}

std::unique_ptr<SslContext> SslHandshake::prepare(const SslVerification &verification)
{
    auto context = std::make_unique<SslContext>(OpenSSL::TLS_client_method());
    OpenSSL::SSL_CTX_set_default_verify_paths(*context);
    if (!verification.caFile.empty() &&
        OpenSSL::SSL_CTX_load_verify_locations(*context, verification.caFile.c_str(), nullptr) != 1) {
        // The queued OpenSSL errors are cleared so that a later, unrelated failure text does not
        // include them.
        OpenSSL::ERR_clear_error();
        throw std::runtime_error("failed to load CA file " + verification.caFile);
    }
    // the mode is copied into each SSL object, so it is set before any
    OpenSSL::SSL_CTX_set_verify(*context, verification.verify ? OpenSSL::verifyPeer : OpenSSL::verifyNone, nullptr);
    return context;
}

void SslHandshake::verifyHost(const std::string &hostname)
{
    // an address literal is checked against the certificate's IP addresses,
    // a name against its DNS names
    int result = isAddressLiteral(hostname)
                     ? OpenSSL::X509_VERIFY_PARAM_set1_ip_asc(OpenSSL::SSL_get0_param(_ssl), hostname.c_str())
                     : OpenSSL::SSL_set1_host(_ssl, hostname.c_str());
    if (result != 1) throw std::runtime_error("failed to set the broker's host name to verify");
}

void SslHandshake::start(TcpExtState *previous)
{
    adopt(previous);
    // Writable is watched first because the client sends the first handshake message.
    _parent->onIdle(this, _socket, writable);
}

std::string SslHandshake::failure(int code) const
{
    // OpenSSL checks the chain and keeps the result also when it was told
    // not to act on it: without verification that result refused nothing
    long result = _verify ? OpenSSL::SSL_get_verify_result(_ssl) : OpenSSL::verifyOk;
    if (result != OpenSSL::verifyOk)
        return refusedCertificate + std::string(OpenSSL::X509_verify_cert_error_string(result));
    return SslErrorPrinter(code).text();
}

TcpState *SslHandshake::process(const Monitor &monitor, int descriptor, int)
{
    if (descriptor != _socket) return this;
    // The parent is kept in a local because the callbacks below may destroy this state;
    // monitor.valid() is checked after each one.
    TcpParent *parent = _parent;
    // Cleared so that failure() reads only errors left by this handshake call.
    OpenSSL::ERR_clear_error();
    int result = OpenSSL::SSL_do_handshake(_ssl);
    if (result == 1) {
        bool accepted = parent->onSecured(this, _ssl);
        if (!monitor.valid()) return nullptr;
        // The SSL object and the queued bytes move on to the connected state.
        if (accepted) return new SslConnected(this, std::move(_ssl), std::move(_out));
        parent->onError(this, rejected, true);
        if (!monitor.valid()) return nullptr;
        // A refused broker still gets the TLS close exchange before the socket closes.
        return new SslShutdown(this, std::move(_ssl));
    }
    int code = OpenSSL::SSL_get_error(_ssl, result);
    if (code == OpenSSL::errorWantRead) {
        parent->onIdle(this, _socket, readable);
        return this;
    }
    if (code == OpenSSL::errorWantWrite) {
        // Writable is added so the handshake resumes once the socket takes more bytes.
        parent->onIdle(this, _socket, readable | writable);
        return this;
    }
    // failure() gives the certificate check's reason before OpenSSL's own text.
    parent->onError(this, failure(code).c_str(), true);
    return monitor.valid() ? new TcpClosed(parent) : nullptr;
}

}
