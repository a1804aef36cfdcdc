#include "openssl/key.h"
#include "openssl/exception.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

Key::Key(EVP_PKEY *key) : _key(key)
{
    if (EVP_PKEY_up_ref(key) != 1) throw Exception(ERR_get_error());
}

Key::~Key()
{
    if (_key) EVP_PKEY_free(_key);
}

}
