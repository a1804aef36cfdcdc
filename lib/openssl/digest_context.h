#pragma once
#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/**
 *  One digest context (EVP_MD_CTX), owned and freed by the destructor. A
 *  context OpenSSL cannot make throws std::runtime_error "memory allocation
 *  failed", so no step ever runs on a null context.
 */
class DigestContext
{
private:
    EVP_MD_CTX *_context;

public:
    DigestContext();
    DigestContext(const DigestContext &) = delete;
    DigestContext &operator=(const DigestContext &) = delete;
    virtual ~DigestContext();

    EVP_MD_CTX *context() const { return _context; }
};

}
