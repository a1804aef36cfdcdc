#pragma once
#include <string>

#include "mail/dkim/signature.h"
#include "openssl/types.h"

namespace Zorvane::Mime {

/**
 *  What the ARC-Message-Signature signer is given. Nothing is owned: the
 *  header, the body and the key must outlive the signing call.
 */
struct ArcSignData
{
    // the message: its header and its body bytes as they will be sent
    const Header *header = nullptr;
    const char *body = nullptr;
    size_t bodySize = 0;
    int instance = 1;
    // the signing key record
    EVP_PKEY *key = nullptr;
    const char *domain = nullptr;
    std::string selector;
    std::string algorithm = "rsa-sha256";
};

/**
 *  An ARC-Message-Signature value: a DKIM-style signature read in ARC mode,
 *  with the instance number of its i= tag. A value object.
 */
class ArcMessageSignature : public DkimSignature
{
private:
    int _instance = 0;

public:
    // throws the DKIM parse errors and runtime errors "map::at" without i=, "stoi" for an i=
    // that is no number, and in strict mode "header is incomplete"
    ArcMessageSignature(const char *text, size_t length, bool strict);
    // the lenient reading without a throw: refused is set (else null) where
    // it would throw, and the value is then not to be used (a reader of many
    // fields sorts them, broken ones included, at no exception each)
    ArcMessageSignature(const char *text, size_t length, const char *&refused);

    /**
     *  Creates and signs a new signature over the message's From and other
     *  listed fields (bottom-up) and its body, relaxed/relaxed. Signs with
     *  rsa-sha256 and an RSA key of at least 1024 bits only, and requires a
     *  From field; expiration 0 sets no x=. Throws the standard runtime
     *  error or the OpenSSL error; no partial signature is left.
     */
    ArcMessageSignature(const Capabilities &capabilities, const ArcSignData &data, long expiration, bool oversign);
    ~ArcMessageSignature() override = default;

    int instance() const { return _instance; }

    // i, a, b, bh, d and s present and a non-empty h= list
    bool complete() const override;
    const Key &key() const override;
    // the value of the ARC-Message-Signature line with the same tags, or empty_value()
    Value original(const Header &header) const override;
};

/**
 *  An ARC-Seal value: i, a, b, cv, d, s and t, no h= list. Parsed here and
 *  verified by ArcSealStatus, never created. A value object.
 */
class ArcSealSignature : public DkimSignature
{
private:
    int _instance = 0;

public:
    // the errors of ArcMessageSignature's parse
    ArcSealSignature(const char *text, size_t length, bool strict);
    // the lenient reading without a throw, as ArcMessageSignature's
    ArcSealSignature(const char *text, size_t length, const char *&refused);
    ~ArcSealSignature() override = default;

    int instance() const { return _instance; }

    bool complete() const override;
    const Key &key() const override;
};

}
