/*
 * Reads ARC-Message-Signature and ARC-Seal values on top of the DKIM signature parse, in a
 * throwing form and in a form that reports through refused, and takes the instance from i=. It
 * also signs a new ARC-Message-Signature: it canonicalizes the covered fields and the body, sets
 * the tags, hashes the body for bh=, then signs the fields followed by this field with an empty
 * b=, folding the result into b=.
 */
#include "mail/arc/arc_signatures.h"

#include <ctime>
#include <stdexcept>

#include <strings.h>

#include "filter/string.h"
#include "mail/arc/signed_fields.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/header/empty_value.h"
#include "mail/header/header.h"
#include "mail/results/instance_number.h"
#include "openssl/base64.h"
#include "openssl/functions.h"
#include "openssl/signature.h"

namespace Zorvane::Mime {

namespace {

// RSA keys below this are refused for signing (RFC 8301)
constexpr int minimumKeyBits = 1024;

// the instance number of a parsed ARC signature's i= tag; a missing tag is
// bad input like any other, so a runtime error of the same "map::at" text
int instanceOf(const DkimSignature &signature)
{
    const std::string *found = signature.find("i");
    if (found == nullptr) throw std::runtime_error("map::at");
    return instanceNumber(*found);
}

// the same without a throw: false where it throws
bool instanceIn(const DkimSignature &signature, int &instance)
{
    const std::string *found = signature.find("i");
    // The lookup comes first, so a missing i= gives false instead of passing a null pointer on.
    return found != nullptr && instanceNumber(*found, instance);
}

// what the lenient readings refuse besides the DKIM parse's errors
constexpr const char *noInstance = "no instance number";

bool allPresent(const DkimSignature &signature, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (!signature.has(name)) return false;
    return true;
}

void checkAlgorithm(const std::string &algorithm)
{
    if (algorithm.empty()) throw std::runtime_error("digest algorithm not set");
    // rsa-sha1 is no longer safe to sign with, and rsa-sha512 is no ARC algorithm
    if (strcasecmp(algorithm.c_str(), "rsa-sha256") != 0) throw std::runtime_error("unsupported digest algorithm");
}

void checkKey(EVP_PKEY *key)
{
    if (key == nullptr) throw std::invalid_argument("nullptr is not allowed");
    RSA *rsa = OpenSSL::EVP_PKEY_get1_RSA(key);
    if (rsa == nullptr) throw std::runtime_error("signing key is not an RSA key");
    // RSA_size gives the modulus in bytes, so a 128-byte key counts as 1024 bits and passes.
    int bits = OpenSSL::RSA_size(rsa) * 8;
    // The reference taken by get1 is released before the size check can throw, so a short key
    // leaks nothing.
    OpenSSL::RSA_free(rsa);
    if (bits < minimumKeyBits) throw std::runtime_error("signing key has fewer than 1024 bits");
}

}

// The instance is read in the initializer list after the DKIM parse, so a value without i= throws
// even when not strict.
ArcMessageSignature::ArcMessageSignature(const char *text, size_t length, bool strict)
    : DkimSignature(text, length, strict, true), _instance(instanceOf(*this))
{
    if (strict && !complete()) throw std::runtime_error("header is incomplete");
}

ArcMessageSignature::ArcMessageSignature(const char *text, size_t length, const char *&refused)
    : DkimSignature(text, length, true, refused)
{
    // A refusal from the DKIM parse is kept as it is; only a value that parsed but lacks a
    // readable i= gets noInstance.
    if (refused == nullptr && !instanceIn(*this, _instance)) refused = noInstance;
}

bool ArcMessageSignature::complete() const
{
    return allPresent(*this, {"i", "a", "b", "bh", "d", "s"}) && !fields().empty();
}

const Key &ArcMessageSignature::key() const
{
    static const Key name("ARC-Message-Signature");
    return name;
}

Value ArcMessageSignature::original(const Header &header) const
{
    // The header the value was read from is tried first; only failing that are the lines scanned,
    // each parsed again and compared by its tags.
    if (std::optional<Value> value = readFrom(header)) return *value;
    for (const Line &line : header.lines()) {
        if (!line.key().same(key())) continue;
        try {
            ArcMessageSignature parsed(line.value().data(), line.value().size(), true);
            if (parsed.sameTags(*this)) return line.value();
        } catch (const std::exception &) {
            // a line that does not parse is not the one this was read from
        }
    }
    return empty_value();
}

ArcMessageSignature::ArcMessageSignature(const Capabilities &capabilities, const ArcSignData &data, long expiration,
                                         bool oversign)
    : _instance(data.instance)
{
    // Every check comes before any tag is set, so a refused input throws with no partial
    // signature.
    if (data.header == nullptr || data.domain == nullptr) throw std::invalid_argument("nullptr is not allowed");
    checkAlgorithm(data.algorithm);
    checkKey(data.key);
    CanonicalizedHeader header(capabilities, false);
    if (!add_signed_fields(header, *data.header)) throw std::runtime_error("signing requires a From field");
    CanonicalizedBody body;
    {
        // The inner scope ends the chain once finish has flushed it, before body is read for bh=.
        CanonicalizeBody chain(&body, true);
        chain.process(data.body, data.bodySize, true);
        chain.finish();
    }
    set("i", std::to_string(data.instance));
    set("a", data.algorithm);
    set("q", "dns/txt");
    set("c", "relaxed/relaxed");
    set("t", std::to_string(std::time(nullptr)));
    set("s", data.selector);
    set("d", data.domain);
    std::string names;
    Filter::String sink(&names);
    header.names().encode(Capabilities::utf8(), &sink, false);
    // The names of the fields actually written, taken from the canonicalized header, become h=,
    // with oversign passed on.
    headers(names.data(), names.size(), oversign);
    if (expiration != 0) set("x", std::to_string(expiration));
    Algorithm algorithm(data.algorithm);
    set("bh", BodyHash(body, algorithm).value());
    // The signed text is the covered fields, then this field under a lowercase name with its tags
    // so far and an empty b=; b is set only afterwards, from the base64 folded by
    // partial_signature.
    std::string signed_data = header.text() + "\r\narc-message-signature:" + str(true) + "; b=";
    OpenSSL::Signature signature(data.key, signed_data.data(), signed_data.size(), algorithm.digestName());
    set("b", partial_signature(OpenSSL::Base64::encode(signature.data(), signature.size(), false)));
}

ArcSealSignature::ArcSealSignature(const char *text, size_t length, bool strict)
    : DkimSignature(text, length, strict, true), _instance(instanceOf(*this))
{
    if (strict && !complete()) throw std::runtime_error("header is incomplete");
}

ArcSealSignature::ArcSealSignature(const char *text, size_t length, const char *&refused)
    : DkimSignature(text, length, true, refused)
{
    if (refused == nullptr && !instanceIn(*this, _instance)) refused = noInstance;
}

bool ArcSealSignature::complete() const { return allPresent(*this, {"i", "a", "b", "cv", "d", "s", "t"}); }

const Key &ArcSealSignature::key() const
{
    static const Key name("ARC-Seal");
    return name;
}

}
