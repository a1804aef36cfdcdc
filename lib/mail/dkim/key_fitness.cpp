#include "mail/dkim/key_fitness.h"

#include "openssl/functions.h"

namespace Zorvane::Mime {

namespace {

/** OpenSSL's type of an RSA key (NID_rsaEncryption) */
constexpr int rsaKeyType = 6;
/** shorter RSA keys can be factored: their signatures prove nothing */
constexpr int leastRsaBits = 1024;
/** a longer key costs a verifier more than any signer needs to spend (RFC 8301) */
constexpr int mostRsaBits = 4096;
/** signers use 65537; a larger exponent only makes each check slower */
constexpr int mostExponentBits = 32;

/** the exponent of an RSA key is at most 2^32 */
bool smallExponent(EVP_PKEY *key)
{
    RSA *rsa = OpenSSL::EVP_PKEY_get1_RSA(key);
    if (rsa == nullptr) return false;
    const BIGNUM *exponent = OpenSSL::RSA_get0_e(rsa);
    // 2^32 itself has 33 bits but is even, so no RSA exponent: 32 bits is the test
    bool small = exponent != nullptr && OpenSSL::BN_num_bits(exponent) <= mostExponentBits;
    OpenSSL::RSA_free(rsa);
    return small;
}

}

const char *unfitKey(const OpenSSL::PublicKey &key)
{
    // an rsa-* signature checked with another kind of key would mean nothing
    if (OpenSSL::EVP_PKEY_base_id(key.key()) != rsaKeyType) return "Only RSA keys are supported";
    const int bits = OpenSSL::EVP_PKEY_bits(key.key());
    if (bits < leastRsaBits) return "RSA key shorter than 1024 bits";
    if (bits > mostRsaBits) return "RSA key longer than 4096 bits";
    if (!smallExponent(key.key())) return "RSA public exponent above 2^32";
    return nullptr;
}

}
