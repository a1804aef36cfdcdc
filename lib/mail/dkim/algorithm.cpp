/*
 * Maps the a= and c= texts of a DKIM signature, case-insensitively, to a digest choice and to
 * header and body canonicalization flags, throwing a runtime error on anything unknown; the digest
 * choice also names the OpenSSL digest and computes a raw hash.
 */
#include "mail/dkim/algorithm.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "openssl/functions.h"

namespace Zorvane::Mime {

namespace {

std::string lower(const std::string &text)
{
    std::string out(text);
    // Each char goes through unsigned char, as tolower needs a value representable as one.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// the body or header word of c=; true for simple
bool simpleWord(const std::string &word)
{
    if (word == "simple") return true;
    if (word == "relaxed") return false;
    throw std::runtime_error("unsupported canonicalization algorithm");
}

}

Algorithm::Algorithm(const std::string &text)
{
    if (text.empty()) throw std::runtime_error("digest algorithm not set");
    std::string name = lower(text);
    if (name == "rsa-sha256") _value = rsa_sha256;
    else if (name == "rsa-sha1") _value = rsa_sha1;
    else if (name == "rsa-sha512") _value = rsa_sha512;
    else throw std::runtime_error("unsupported digest algorithm");
}

const char *Algorithm::digestName() const
{
    switch (_value) {
    case rsa_sha1: return "sha1";
    case rsa_sha512: return "sha512";
    default: return "sha256";
    }
}

std::string Algorithm::digest(const char *data, size_t size) const
{
    constexpr size_t sha1Size = 20, sha256Size = 32, sha512Size = 64;
    // The buffer fits the largest digest; each case copies out only its own length.
    unsigned char out[sha512Size];
    auto bytes = reinterpret_cast<const unsigned char *>(data);
    switch (_value) {
    case rsa_sha1: OpenSSL::SHA1(bytes, size, out); return std::string(reinterpret_cast<char *>(out), sha1Size);
    case rsa_sha512: OpenSSL::SHA512(bytes, size, out); return std::string(reinterpret_cast<char *>(out), sha512Size);
    default: OpenSSL::SHA256(bytes, size, out); return std::string(reinterpret_cast<char *>(out), sha256Size);
    }
}

Canonicalization::Canonicalization(const std::string &text)
{
    std::string value = lower(text);
    // An empty c= leaves both flags as initialized.
    if (value.empty()) return;
    auto slash = value.find('/');
    if (slash == std::string::npos) {
        // a single word names the header's form; the body stays simple
        headerSimple = simpleWord(value);
        return;
    }
    // The word before the slash names the header form and the one after it the body:
    // "simple/relaxed" gives headerSimple true and bodySimple false.
    headerSimple = simpleWord(value.substr(0, slash));
    bodySimple = simpleWord(value.substr(slash + 1));
}

}
