/*
 * Creates an EVP_MD_CTX in the constructor, refusing null, and frees it in the destructor.
 */
#include "openssl/digest_context.h"

#include <stdexcept>

#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

DigestContext::DigestContext() : _context(EVP_MD_CTX_new())
{
    if (_context == nullptr) throw std::runtime_error("memory allocation failed");
}

DigestContext::~DigestContext() { EVP_MD_CTX_free(_context); }

}
