/*
 * Computes a digest in one pass. The algorithm is looked up by name, and a DigestContext runs
 * init, update and final on it. The result goes into a malloc'd buffer sized by EVP_MD_size, which
 * the destructor frees.
 */
#include "openssl/digest.h"

#include <cstdlib>
#include <stdexcept>

#include "openssl/digest_context.h"
#include "openssl/exception.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

Digest::Digest(const char *data, size_t size, const char *algorithm)
{
    const EVP_MD *md = EVP_get_digestbyname(algorithm);
    if (md == nullptr) throw Exception("unknown digest");
    DigestContext context;
    if (EVP_DigestInit_ex(context.context(), md, nullptr) != 1) throw Exception(ERR_get_error());
    if (EVP_DigestUpdate(context.context(), data, size) != 1) throw Exception(ERR_get_error());
    _data = static_cast<unsigned char *>(malloc(EVP_MD_size(md)));
    if (_data == nullptr) throw std::runtime_error("memory allocation failed");
    unsigned int count = 0;
    // A constructor that throws never reaches the destructor, so the buffer is freed here before
    // throwing; the DigestContext still frees itself on unwinding.
    if (EVP_DigestFinal_ex(context.context(), _data, &count) != 1) {
        free(_data);
        throw Exception(ERR_get_error());
    }
    _size = count;
}

Digest::~Digest() { free(_data); }

}
