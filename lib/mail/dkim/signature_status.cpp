#include "filter/base64_text.h"
#include "mail/dkim/algorithm.h"
#include "mail/dkim/canonical_body.h"
#include "mail/dkim/canonicalized_header.h"
#include "mail/dkim/chars.h"
#include "mail/dkim/key_fitness.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "mail/header/object.h"
#include "mime/fields/capabilities.h"
#include "openssl/functions.h"
#include "openssl/public_key.h"
#include "openssl/signature.h"
#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>

namespace Zorvane::Mime {

const char *const Status::pass = "pass";
const char *const Status::fail = "fail";
const char *const Status::temperror = "temperror";
const char *const Status::permerror = "permerror";
const char *const Status::none = "none";

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string withoutBlanks(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(), blank), text.end());
    return text;
}

/**
 *  A decimal number of digits only, throws for anything else. A value beyond
 *  64 bits throws too, unless it may stand for "more than any": a body
 *  length that large is only longer than the body.
 */
uint64_t number(const std::string &text, bool saturate = false)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), DkimChars::digit))
        throw std::runtime_error("not a number");
    uint64_t value = 0;
    if (DkimChars::decimal(text.data(), text.size(), value)) return value;
    if (!saturate) throw std::runtime_error("number is too large");
    return std::numeric_limits<uint64_t>::max();
}

bool signsFrom(const DkimSignature &signature)
{
    const auto &names = signature.fields().names();
    return std::any_of(names.begin(), names.end(), [](const std::string &name) {
        return name.size() == 4 && std::equal(name.begin(), name.end(), "from",
                                              [](char a, char b) { return std::tolower((unsigned char)a) == b; });
    });
}

}

const char *SignatureStatus::decide(const char *result, const char *reason)
{
    _result = result;
    if (reason) _reason = reason;
    return result;
}

const char *SignatureStatus::initialize(const Object &object, const DkimSignature &signature,
                                        const OpenSSL::PublicKey &key, bool sameDomain)
{
    (void)sameDomain;
    _partial = false;
    try {
        if (!signature.complete()) return decide(permerror, "Not all parameters set in signature");
        // ARC signatures carry no v=: only a DKIM-Signature has a version to check
        static const Key dkim("DKIM-Signature");
        if (signature.key().same(dkim) && signature.version() != "1")
            return decide(permerror, "Unsupported signature version");
        Algorithm algorithm(signature.algorithm());
        // SHA-1 is broken for signatures: a forged message could carry one
        if (algorithm.value() == Algorithm::rsa_sha1) return decide(permerror, "SHA-1 signatures are not accepted");
        if (const char *unfit = unfitKey(key)) return decide(permerror, unfit);
        Canonicalization canonicalization(signature.canonicalization());
        OpenSSL::Signature check(key.key(), algorithm.digestName(), Filter::base64_decoded(signature.signature()));
        const std::string bodyHash = withoutBlanks(signature.hash());
        if (!signsFrom(signature)) return decide(permerror, "From field not signed");
        if (!signature.expiration().empty()) {
            uint64_t expiration = number(signature.expiration());
            if (!signature.timestamp().empty() && expiration <= number(signature.timestamp()))
                return decide(permerror, "Expiration not after timestamp");
            if (expiration < uint64_t(std::time(nullptr))) return decide(permerror, "Signature expired");
        }
        CanonicalizedHeader header(Capabilities::utf8(), canonicalization.headerSimple);
        header.add(object.header(), signature.fields());
        // the body is in memory as one block: canonicalized in one pass
        const std::string body = CanonicalizeBody::text(object.body(), object.bodySize(), !canonicalization.bodySimple);
        size_t count = body.size();
        if (!signature.length().empty()) {
            // l= covers exactly that many canonical bytes; a length beyond the body cannot have been signed
            uint64_t length = number(signature.length(), true);
            if (length > body.size()) return decide(fail, "Body length exceeds the body");
            count = size_t(length);
        }
        _partial = count < body.size();
        if (BodyHash(body.data(), body.size(), algorithm, count).value() != bodyHash)
            return decide(fail, "Body hash does not match");
        if (!header.addSignature(object.header(), signature))
            return decide(fail, "Could not find original signature in mime");
        if (!check.verify(header.text().data(), header.text().size()))
            return decide(fail, "Header hash does not match");
        return decide(pass);
    } catch (const std::exception &) {
        return decide(permerror, "Unknown, caught exception");
    }
}

}
