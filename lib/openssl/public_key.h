#pragma once
#include <cstddef>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/** a public key in SubjectPublicKeyInfo form, from PEM text or its bare base64 body; owns its EVP_PKEY */
class PublicKey
{
private:
    EVP_PKEY *_key;

public:
    /** throws Exception with OpenSSL's text when no key can be read */
    PublicKey(const char *text, size_t size);

    /**
     *  Takes over a key that OpenSSL returned (the caller's reference, so
     *  the caller no longer frees it); a null key throws
     *  std::invalid_argument "nullptr is not allowed".
     */
    explicit PublicKey(EVP_PKEY *key);
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;
    virtual ~PublicKey();

    EVP_PKEY *key() const { return _key; }
};

}
