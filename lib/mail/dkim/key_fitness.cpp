#include "mail/dkim/key_fitness.h"

#include "openssl/functions.h"

namespace Zorvane::Mime {

namespace {

/** OpenSSL's type of an RSA key (NID_rsaEncryption) */
constexpr int rsaKeyType = 6;
/** shorter RSA keys can be factored: their signatures prove nothing */
constexpr int leastRsaBits = 1024;

}

const char *unfitKey(const OpenSSL::PublicKey &key)
{
    // an rsa-* signature checked with another kind of key would mean nothing
    if (OpenSSL::EVP_PKEY_base_id(key.key()) != rsaKeyType) return "Only RSA keys are supported";
    if (OpenSSL::EVP_PKEY_bits(key.key()) < leastRsaBits) return "RSA key shorter than 1024 bits";
    return nullptr;
}

}
