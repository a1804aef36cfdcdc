#pragma once
#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/** a subject or issuer name; the pointer belongs to its certificate */
class X509Name
{
private:
    X509_NAME *_name;

public:
    /** throws std::invalid_argument "nullptr is not allowed" for null */
    explicit X509Name(X509_NAME *name);
    virtual ~X509Name() = default;

    X509_NAME *name() const { return _name; }
};

}
