#pragma once
#include <optional>
#include <string>

#include "openssl/types.h"

namespace Zorvane::OpenSSL {
class PublicKey;
}

namespace Zorvane::Mime {

class DkimSignature;
class Object;

/**
 *  The steps of checking one signature over one message that no key
 *  changes: the signature's tags, the canonical header with the signature's
 *  own field, and the body hash. Each is taken once, when first needed,
 *  however many key records are tried with it. The message and the
 *  signature are not owned and must outlive the check.
 */
class SignatureCheck
{
public:
    /** what a step decided; a null result lets the check go on */
    struct Decision
    {
        const char *result = nullptr;
        const char *reason = nullptr;
    };

private:
    const Object &_object;
    const DkimSignature &_signature;
    std::optional<Decision> _tags;
    std::optional<Decision> _message;
    // the digest name of a=, the decoded b=, and what it signs: the digest of
    // the fields selected (kept with the message) and the signature's own field
    const char *_digest = nullptr;
    std::string _bytes;
    const EVP_MD_CTX *_fields = nullptr;
    std::string _own;
    bool _partial = false;

    Decision readTags();
    Decision readMessage();

public:
    SignatureCheck(const Object &object, const DkimSignature &signature) : _object(object), _signature(signature) {}
    SignatureCheck(const SignatureCheck &) = delete;
    SignatureCheck &operator=(const SignatureCheck &) = delete;
    virtual ~SignatureCheck() = default;

    /** whether this is the check of that message and signature */
    bool checks(const Object &object, const DkimSignature &signature) const
    {
        return &object == &_object && &signature == &_signature;
    }

    /** the steps before a key is needed: the tags present, the version, an algorithm that is accepted */
    const Decision &tags();
    /**
     *  The steps once the key fits: the From fields signed, the expiry, the
     *  canonical header and body, the body hash, the signature's own field.
     *  Call only after tags() went on.
     */
    const Decision &message();
    /** whether the key's signature of the canonical header is b=; only after message() went on */
    bool verify(const OpenSSL::PublicKey &key) const;
    /** l= left part of the body outside the hash; known once message() has hashed the body */
    bool partial() const { return _partial; }
};

}
