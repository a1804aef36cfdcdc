#pragma once
#include "openssl/types.h"
#include <cstddef>

namespace Zorvane::OpenSSL {

/** a public key in SubjectPublicKeyInfo form, from PEM text or its bare base64 body; owns its EVP_PKEY */
class PublicKey
{
private:
    EVP_PKEY *_key;

public:
    /** throws Exception with OpenSSL's text when no key can be read */
    PublicKey(const char *text, size_t size);
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;
    virtual ~PublicKey();

    EVP_PKEY *key() const { return _key; }
};

}
