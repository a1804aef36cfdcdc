#include "openssl/rsa.h"

#include "openssl/functions.h"
#include "openssl/pem_reader.h"

namespace Zorvane::OpenSSL {

Rsa::Rsa(const char *text, size_t size)
    : _rsa(static_cast<RSA *>(
          PemReader::read(text, size, "RSA PRIVATE KEY", [](BIO *bio, pem_password_cb *callback, void *data) -> void * {
              return PEM_read_bio_RSAPrivateKey(bio, nullptr, callback, data);
          })))
{}

Rsa::~Rsa() { RSA_free(_rsa); }

}
