/*
 * Makes and checks signatures with OpenSSL's EVP digest interface. The digest is looked up by name
 * once, at construction. Signing runs init, update and final into a buffer sized for the key.
 * Verifying runs the same steps, starting either from a fresh digest or from a copy of a caller's
 * digest state. Each failing signing step throws, while every verifying failure answers false.
 */
#include "openssl/signature.h"

#include <climits>
#include <utility>
#include <vector>

#include "openssl/digest_context.h"
#include "openssl/exception.h"
#include "openssl/functions.h"

namespace Zorvane::OpenSSL {

namespace {

const EVP_MD *digest(const char *algorithm)
{
    const EVP_MD *md = EVP_get_digestbyname(algorithm);
    if (md == nullptr) throw Exception("unknown digest");
    return md;
}

}

Signature::Signature(EVP_PKEY *key, const char *data, size_t size, const char *algorithm)
    : _key(key), _md(digest(algorithm))
{
    DigestContext context;
    // EVP_PKEY_size gives the largest signature the key can make; the real length comes back in
    // length and trims the copy into _bytes.
    std::vector<unsigned char> buffer(EVP_PKEY_size(key), 0);
    unsigned int length = 0;
    if (EVP_DigestInit(context.context(), _md) != 1) throw Exception(ERR_get_error());
    if (EVP_DigestUpdate(context.context(), data, size) != 1) throw Exception(ERR_get_error());
    if (EVP_SignFinal(context.context(), buffer.data(), &length, key) != 1) throw Exception(ERR_get_error());
    _bytes.assign(reinterpret_cast<const char *>(buffer.data()), length);
}

Signature::Signature(EVP_PKEY *key, const char *algorithm, std::string bytes)
    : _key(key), _md(digest(algorithm)), _bytes(std::move(bytes))
{}

bool Signature::verify(const char *data, size_t size) const { return verify(nullptr, data, size); }

bool Signature::verify(const EVP_MD_CTX *state, const char *data, size_t size) const
{
    // EVP_VerifyFinal takes the length as unsigned int, so bytes longer than that could not be
    // passed whole and answer false.
    if (_bytes.size() > UINT_MAX) return false;
    bool valid = false;
    try {
        DigestContext context;
        auto bytes = reinterpret_cast<const unsigned char *>(_bytes.data());
        const bool started = state == nullptr ? EVP_DigestInit(context.context(), _md) == 1
                                              : EVP_MD_CTX_copy_ex(context.context(), state) == 1;
        valid = started && EVP_DigestUpdate(context.context(), data, size) == 1 &&
                EVP_VerifyFinal(context.context(), bytes, unsigned(_bytes.size()), _key.key()) == 1;
        // a signature that does not verify leaves its reason on the error queue
        if (!valid) ERR_clear_error();
    } catch (const std::exception &) {
        // no digest context, or a function the library lacks
        valid = false;
    }
    return valid;
}

}
