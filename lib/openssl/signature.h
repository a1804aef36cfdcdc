#pragma once
#include <cstddef>
#include <string>

#include "openssl/key.h"

namespace Zorvane::OpenSSL {

/**
 *  A signature with its key and digest (named as OpenSSL names them:
 *  "sha1", "sha256", ...), either made here by signing a buffer or given
 *  as bytes to verify. Holds a reference of its own to the key.
 */
class Signature
{
private:
    Key _key;
    const EVP_MD *_md = nullptr;
    std::string _bytes;

public:
    /**
     *  Signs the buffer with the key (for RSA, RSASSA-PKCS1-v1_5). Throws
     *  Exception "unknown digest" or with OpenSSL's text when a step fails,
     *  std::runtime_error "memory allocation failed" without a digest
     *  context, and as Key does for the key.
     */
    Signature(EVP_PKEY *key, const char *data, size_t size, const char *algorithm);

    /**
     *  Signature bytes to check with verify(): a public key (or a private
     *  one, which holds the public part), the digest they were made over and
     *  the bytes. Throws Exception "unknown digest", and as Key does.
     */
    Signature(EVP_PKEY *key, const char *algorithm, std::string bytes);

    virtual ~Signature() = default;

    /**
     *  Whether the signature bytes are the key's signature of the buffer.
     *  Every failure (a wrong key, changed data or bytes, a digest step that
     *  fails, no digest context) answers false; nothing is thrown.
     */
    bool verify(const char *data, size_t size) const;
    /**
     *  The same over the bytes a digest state of this signature's digest has
     *  taken, followed by the data; the state is copied, not changed.
     */
    bool verify(const EVP_MD_CTX *state, const char *data, size_t size) const;

    const Key &key() const { return _key; }
    const EVP_MD *md() const { return _md; }
    const std::string &bytes() const { return _bytes; }
    const char *data() const { return _bytes.data(); }
    size_t size() const { return _bytes.size(); }
};

}
