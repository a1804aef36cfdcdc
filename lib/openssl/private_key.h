#pragma once
#include <cstddef>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/** an RSA private key, from PEM text or its bare base64 body; owns its EVP_PKEY */
class PrivateKey
{
private:
    EVP_PKEY *_key;

public:
    /** throws Exception: OpenSSL's text, "Invalid RSA private key" or "Unable to generate key" */
    PrivateKey(const char *text, size_t size);
    PrivateKey(const PrivateKey &) = delete;
    PrivateKey &operator=(const PrivateKey &) = delete;
    virtual ~PrivateKey();

    EVP_PKEY *key() const { return _key; }
};

}
