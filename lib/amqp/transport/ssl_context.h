#pragma once
#include <stdexcept>

#include "amqp/transport/openssl.h"

namespace AMQP {

// An OpenSSL client context that accepts a moving write buffer: a write
// OpenSSL asks to repeat is repeated from the queued copy of the data.
// Owns the SSL_CTX.
class SslContext
{
public:
    // Throws std::runtime_error when OpenSSL makes no context.
    explicit SslContext(const SSL_METHOD *method) : _context(OpenSSL::SSL_CTX_new(method))
    {
        if (_context == nullptr) throw std::runtime_error("failed to construct ssl context");
        OpenSSL::SSL_CTX_ctrl(_context, OpenSSL::ctrlMode, OpenSSL::modeAcceptMovingWriteBuffer, nullptr);
    }
    SslContext(const SslContext &) = delete;
    SslContext &operator=(const SslContext &) = delete;
    virtual ~SslContext() { OpenSSL::SSL_CTX_free(_context); }

    operator SSL_CTX *() const { return _context; }

private:
    SSL_CTX *_context;
};

}
