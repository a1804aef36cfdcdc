#include "openssl/signature.h"
#include "openssl/exception.h"
#include "openssl/functions.h"
#include <memory>
#include <vector>

namespace Zorvane::OpenSSL {

namespace {

struct FreeContext
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

}

Signature::Signature(EVP_PKEY *key, const char *data, size_t size, const char *algorithm) :
    _key(key), _md(EVP_get_digestbyname(algorithm))
{
    if (_md == nullptr) throw Exception("unknown digest");
    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    std::vector<unsigned char> buffer(EVP_PKEY_size(key), 0);
    unsigned int length = 0;
    if (EVP_DigestInit(context.get(), _md) != 1) throw Exception(ERR_get_error());
    if (EVP_DigestUpdate(context.get(), data, size) != 1) throw Exception(ERR_get_error());
    if (EVP_SignFinal(context.get(), buffer.data(), &length, key) != 1) throw Exception(ERR_get_error());
    _bytes.assign(reinterpret_cast<const char *>(buffer.data()), length);
}

}
