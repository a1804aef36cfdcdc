/*
 * Builds an owned EVP_PKEY from RSA private-key text: Rsa parses the text, RSA_check_key validates
 * it, and EVP_PKEY_set1_RSA attaches it, taking a reference of its own.
 */
#include "openssl/private_key.h"

#include <memory>

#include "openssl/exception.h"
#include "openssl/functions.h"
#include "openssl/rsa.h"

namespace Zorvane::OpenSSL {

namespace {

struct FreeKey
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

EVP_PKEY *make(const char *text, size_t size)
{
    // The unique_ptr frees the new key on any throw below; release() then hands ownership to
    // PrivateKey.
    std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_PKEY_new());
    if (key == nullptr) throw Exception("Unable to generate key");
    Rsa rsa(text, size);
    if (RSA_check_key(rsa.rsa()) != 1) {
        ERR_clear_error();
        throw Exception("Invalid RSA private key");
    }
    if (EVP_PKEY_set1_RSA(key.get(), rsa.rsa()) == 0) throw Exception("Unable to generate key");
    return key.release();
}

}

PrivateKey::PrivateKey(const char *text, size_t size) : _key(make(text, size)) {}

PrivateKey::~PrivateKey() { EVP_PKEY_free(_key); }

}
