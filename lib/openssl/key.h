#pragma once
#include "openssl/types.h"

namespace Zorvane::OpenSSL {

/** a key of either kind, holding one reference of its own to the EVP_PKEY */
class Key
{
private:
    EVP_PKEY *_key;

public:
    /**
     *  Takes a reference of its own: a null key throws std::invalid_argument
     *  "nullptr is not allowed", a reference OpenSSL refuses Exception.
     */
    explicit Key(EVP_PKEY *key);
    Key(const Key &other) : Key(other._key) {}
    Key &operator=(const Key &) = delete;
    virtual ~Key();

    EVP_PKEY *key() const { return _key; }
};

}
