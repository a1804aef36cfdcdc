#pragma once
#include <stdexcept>
#include <utility>

#include "amqp/transport/openssl.h"

namespace AMQP {

// One OpenSSL connection object. Owns the SSL; movable (the source is left
// empty), so that it passes from one transport state to the next.
class SslWrapper
{
public:
    // Throws std::runtime_error when OpenSSL makes no object.
    explicit SslWrapper(SSL_CTX *context) : _ssl(OpenSSL::SSL_new(context))
    {
        if (_ssl == nullptr) throw std::runtime_error("failed to construct ssl structure");
    }
    SslWrapper(SslWrapper &&that) noexcept : _ssl(std::exchange(that._ssl, nullptr)) {}
    SslWrapper(const SslWrapper &) = delete;
    SslWrapper &operator=(const SslWrapper &) = delete;
    SslWrapper &operator=(SslWrapper &&) = delete;
    virtual ~SslWrapper()
    {
        if (_ssl != nullptr) OpenSSL::SSL_free(_ssl);
    }

    operator SSL *() const { return _ssl; }

private:
    SSL *_ssl;
};

}
