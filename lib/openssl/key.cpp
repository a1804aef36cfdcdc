/*
 * Holds one counted reference to an EVP_PKEY: a null key throws before EVP_PKEY_up_ref runs, and
 * the destructor releases that reference.
 */
#include "openssl/key.h"

#include <stdexcept>

#include "openssl/exception.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

EVP_PKEY *required(EVP_PKEY *key)
{
    if (key == nullptr) throw std::invalid_argument("nullptr is not allowed");
    return key;
}

}

Key::Key(EVP_PKEY *key) : _key(required(key))
{
    if (EVP_PKEY_up_ref(key) != 1) throw Exception(ERR_get_error());
}

Key::~Key()
{
    if (_key) EVP_PKEY_free(_key);
}

}
