/*
 * Wraps an X509_NAME pointer, refusing null at construction; frees nothing.
 */
#include "openssl/x509_name.h"

#include <stdexcept>

namespace Zorvane::OpenSSL {

X509Name::X509Name(X509_NAME *name) : _name(name)
{
    if (name == nullptr) throw std::invalid_argument("nullptr is not allowed");
}

}
