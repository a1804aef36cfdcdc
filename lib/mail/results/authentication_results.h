#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mail/dkim/signatures.h"
#include "mail/results/authentication_result.h"
#include "mail/results/authentication_result_list.h"
#include "mail/results/signature_prefixes.h"
#include "mime/fields/header_field.h"

namespace Zorvane::Dns {
class Context;
class SpfStatus;
}

namespace Zorvane::Mime {

struct ArcStatus;
struct DmarcStatus;
class DkimStatus;
class DkimSignature;
class Object;

/**
 *  The value of an Authentication-Results field: the authserv-id, a version
 *  and the results in order ("; none" when there are none). A value object.
 *  The add operations turn the statuses of the checks into results; they
 *  do not throw on their own.
 */
class AuthenticationResults : public HeaderField
{
public:
    // the bound of one call's key lookups unless given (that of SignatureStatus)
    static constexpr double keySeconds = 20.0;
    // the longest property value the add operations write: with its name it
    // stays within a line of 998 characters, which no word may pass; a
    // longer one (an identity, sender or HELO name no host could have) is
    // left out
    static constexpr size_t longestValue = SignaturePrefixes::longest;

private:
    std::string _id;
    int _version = 1;
    // the results read, then those added
    std::shared_ptr<const AuthenticationText> _text;
    std::vector<AuthenticationResult> _added;
    // the b= of the DKIM statuses added, for header.b values that tell them apart
    SignaturePrefixes _prefixes;
    // the one result added that counts the DKIM signatures not checked, once there is one
    size_t _uncheckedResult = 0;
    size_t _unchecked = 0;

    // what refuses the value, or null
    const char *read(const char *text, size_t length, bool strict);
    // false when strict refuses a broken result
    bool readResults(const char *text, size_t length, bool strict);
    // reads the authserv-id and version from at on, moving at past them;
    // returns what is wrong, or null
    const char *readId(const char *text, size_t length, size_t &at);

public:
    // reads a field value; strict refuses a broken result ("error in
    // authentication result") and an empty list without "; none", where
    // the lenient reading skips the broken result
    AuthenticationResults(const char *text, size_t length, bool strict);
    // the lenient reading that tells a value it refuses in refused (else
    // null) instead of throwing it: a reader of many fields, broken ones
    // included, takes no exception for each (a quoted authserv-id that is
    // broken still throws)
    AuthenticationResults(const char *text, size_t length, const char *&refused);
    // either reading, with what the first throws told in refused: a writer of
    // many fields, broken ones included, takes no exception for each
    AuthenticationResults(const char *text, size_t length, bool strict, const char *&refused);
    // an empty value of an authserv-id, for the add operations
    explicit AuthenticationResults(std::string id) : _id(std::move(id)) {}
    // moved, not copied, as the vectors that hold them grow
    AuthenticationResults(const AuthenticationResults &) = default;
    AuthenticationResults(AuthenticationResults &&) noexcept = default;
    AuthenticationResults &operator=(const AuthenticationResults &) = default;
    AuthenticationResults &operator=(AuthenticationResults &&) noexcept = default;
    ~AuthenticationResults() override = default;

    const std::string &id() const { return _id; }
    int version() const { return _version; }
    // valid while this value lives unchanged
    AuthenticationResultList results() const { return {_text, _added}; }

    // appends a result and gives it for filling in (valid until the next add)
    AuthenticationResult &add(AuthenticationResult result);
    // "spf" with the status's result and reason, and smtp.mailfrom with the
    // sender when it holds an at sign, else smtp.helo with the HELO name
    // (either left out when longer than longestValue)
    AuthenticationResults &add(const Dns::SpfStatus &status);
    // "arc" with the chain's result; the reason only for a failed chain
    AuthenticationResults &add(const ArcStatus &status);
    // "dkim" with the status's result, its reason unless it passed, and
    // header.i (unless longer than longestValue) and header.b: the first
    // part of b= that tells it apart from every signature added here (at
    // least 8 characters; see SignaturePrefixes). The signatures not checked
    // (policy, SignatureStatus::notChecked) share one result that counts
    // them, where the first of them was added: a message of many signatures
    // gets a field of the checked ones only.
    AuthenticationResults &add(const DkimStatus &status);
    // the signature checked against the message with its key from the DNS,
    // then added; the key lookup ends within the seconds of this call (a key
    // not answered by then is temperror). The message is checked from one
    // thread at a time (its memo keeps what the checks share). One signature
    // per call, each with its own bound: for a whole message use the list
    // form below, whose lookups all end within one bound.
    AuthenticationResults &add(Dns::Context &context, const Object &object, const DkimSignature &signature,
                               double seconds = keySeconds);
    // one "dkim" result per signature, added in list order: their keys are
    // all asked at once and all end within the seconds of this call, each
    // signature judged on its own key whatever happened to the others
    AuthenticationResults &add(Dns::Context &context, const Object &object, const DkimSignatures &signatures,
                               double seconds = keySeconds);
    // "dmarc" with the status's result, its reason unless it passed, and
    // header.from with the From domain (unless longer than longestValue)
    AuthenticationResults &add(const DmarcStatus &status);

    using Encodable::encode;
    size_t encode(const Capabilities &capabilities, Filter::Result *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::LineLength *result, bool persistent) const override;
    size_t encode(const Capabilities &capabilities, Filter::WordWrap *result, bool persistent) const override;
};

}
