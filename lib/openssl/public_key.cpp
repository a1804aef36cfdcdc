/*
 * Either reads a SubjectPublicKeyInfo key through PemReader, which retries bare base64 as a PUBLIC
 * KEY block, or adopts an EVP_PKEY from the caller. In both cases the destructor frees the key.
 */
#include "openssl/public_key.h"

#include <stdexcept>

#include "openssl/functions.h"
#include "openssl/pem_reader.h"

namespace Zorvane::OpenSSL {

PublicKey::PublicKey(const char *text, size_t size)
    : _key(static_cast<EVP_PKEY *>(
          PemReader::read(text, size, "PUBLIC KEY", [](BIO *bio, pem_password_cb *callback, void *data) -> void * {
              return PEM_read_bio_PUBKEY(bio, nullptr, callback, data);
          })))
{}

PublicKey::PublicKey(EVP_PKEY *key) : _key(key)
{
    if (key == nullptr) throw std::invalid_argument("nullptr is not allowed");
}

PublicKey::~PublicKey() { EVP_PKEY_free(_key); }

}
