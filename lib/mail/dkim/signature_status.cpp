/*
 * Decides a signature's status against one public key, checking in a fixed order: the signature's
 * tags, the key's fitness, then the message work and the signature itself. Work that no key
 * changes sits in a SignatureCheck, reused across the records tried for one signature.
 */
#include <exception>

#include "mail/dkim/key_fitness.h"
#include "mail/dkim/signature_check.h"
#include "mail/dkim/status.h"
#include "openssl/public_key.h"

namespace Zorvane::Mime {

const char *const Status::pass = "pass";
const char *const Status::fail = "fail";
const char *const Status::temperror = "temperror";
const char *const Status::permerror = "permerror";
const char *const Status::none = "none";
const char *const Status::policy = "policy";

const char *SignatureStatus::decide(const char *result, const char *reason)
{
    _result = result;
    // A null reason leaves the reason of an earlier decision in place.
    if (reason) _reason = reason;
    return result;
}

const char *SignatureStatus::initialize(const Object &object, const DkimSignature &signature,
                                        const OpenSSL::PublicKey &key, bool sameDomain)
{
    (void)sameDomain;
    if (beyondBound(object, signature)) return result();
    // the work that no key changes is shared by the records tried for one signature
    SignatureCheck own(object, signature);
    // A kept check for the same message and signature reuses its parsed tags and hashes; otherwise
    // the local check does the work and is dropped on return.
    SignatureCheck &check = _check && _check->checks(object, signature) ? *_check : own;
    // Reset first, so an early decision carries no partial-body flag from an earlier key.
    _partial = false;
    try {
        const SignatureCheck::Decision &tags = check.tags();
        if (tags.result) return decide(tags.result, tags.reason);
        // The key is judged before message(), so an unfit key costs no canonicalization or
        // hashing.
        if (const char *unfit = unfitKey(key)) return decide(permerror, unfit);
        const SignatureCheck::Decision &message = check.message();
        _partial = check.partial();
        if (message.result) return decide(message.result, message.reason);
        if (!check.verify(key)) return decide(fail, "Header hash does not match");
        return decide(pass);
    } catch (const std::exception &) {
        return decide(permerror, "Unknown, caught exception");
    }
}

}
