#pragma once
#include "openssl/key.h"
#include <cstddef>
#include <string>

namespace Zorvane::OpenSSL {

/** the signature of a buffer with a key over a digest named as OpenSSL names it */
class Signature
{
private:
    Key _key;
    const EVP_MD *_md = nullptr;
    std::string _bytes;

public:
    /** throws Exception "unknown digest", or with OpenSSL's text when a step fails */
    Signature(EVP_PKEY *key, const char *data, size_t size, const char *algorithm);
    virtual ~Signature() = default;

    const Key &key() const { return _key; }
    const EVP_MD *md() const { return _md; }
    const std::string &bytes() const { return _bytes; }
    const char *data() const { return _bytes.data(); }
    size_t size() const { return _bytes.size(); }
};

}
