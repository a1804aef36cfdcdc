/*
 * Computes the "Digest" header value once, at construction: the SHA-256 of the body,
 * base64-encoded, after "sha-256=".
 */
#include "vestrel/digest.h"

#include "openssl/base64.h"
#include "openssl/digest.h"

namespace {

std::string compute(const char *body, size_t size)
{
    Zorvane::OpenSSL::Digest digest(body, size, "sha256");
    // The digest's raw bytes are viewed as chars only to pass them to the base64 encoder.
    auto *bytes = reinterpret_cast<const char *>(digest.data());
    return "sha-256=" + Zorvane::OpenSSL::Base64::encode(bytes, digest.size(), false);
}

}

Digest::Digest(const char *body, size_t size) : _value(compute(body, size)) {}
