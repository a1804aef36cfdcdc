#include "openssl/digest.h"
#include "openssl/exception.h"
#include "openssl/functions.h"
#include <cstdlib>
#include <memory>

namespace Zorvane::OpenSSL {

namespace {

struct FreeContext
{
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

}

Digest::Digest(const char *data, size_t size, const char *algorithm)
{
    const EVP_MD *md = EVP_get_digestbyname(algorithm);
    if (md == nullptr) throw Exception("unknown digest");
    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1) throw Exception(ERR_get_error());
    if (EVP_DigestUpdate(context.get(), data, size) != 1) throw Exception(ERR_get_error());
    _data = static_cast<unsigned char *>(malloc(EVP_MD_size(md)));
    if (_data == nullptr) throw std::runtime_error("memory allocation failed");
    unsigned int count = 0;
    if (EVP_DigestFinal_ex(context.get(), _data, &count) != 1)
    {
        free(_data);
        throw Exception(ERR_get_error());
    }
    _size = count;
}

Digest::~Digest()
{
    free(_data);
}

}
