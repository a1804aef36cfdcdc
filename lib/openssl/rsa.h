#pragma once
#include <cstddef>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/** an RSA private key read from PEM text or its bare base64 body; owns the RSA */
class Rsa
{
private:
    RSA *_rsa;

public:
    /** throws Exception with OpenSSL's text when no key can be read */
    Rsa(const char *text, size_t size);
    Rsa(const Rsa &) = delete;
    Rsa &operator=(const Rsa &) = delete;
    virtual ~Rsa();

    RSA *rsa() const { return _rsa; }
};

}
