#pragma once
#include <cstddef>
#include <vector>

namespace Zorvane::OpenSSL {
class PublicKey;
}

namespace Zorvane::Dns {
class Context;
class DkimRecord;
class DkimRecords;
}

namespace Zorvane::Mime {

class Object;
class DkimSignature;
class SignatureCheck;

/**
 *  The result texts of the checks. A result is one of these pointers and is
 *  compared by identity, never by text.
 */
class Status
{
public:
    static const char *const pass;
    static const char *const fail;
    static const char *const temperror;
    static const char *const permerror;
    static const char *const none;
    // the verifier chose not to accept the signature (not checked)
    static const char *const policy;

    virtual ~Status() = default;
};

/**
 *  The outcome of one signature check: the result (permerror until a check
 *  ran), a reason text for results other than pass, and whether the
 *  signature covered only the first part of the body (l=). Each initialize
 *  stores the result and returns it; a pass leaves the reason as it was.
 *  Nothing is thrown: every failure becomes a result with a reason.
 *
 *  The checks of one message keep what they share in the message's memo
 *  (MessageWork): one message is checked from one thread at a time. Of the
 *  signature fields of one kind, checkedSignatures are checked: of
 *  DKIM-Signature fields those whose d= aligns with the From domain first,
 *  then the others from the top (CheckedSignatures); the rest are policy,
 *  "Not checked: more than 50 signatures", without a key lookup.
 *
 *  The forms that take a Dns::Context each end their key lookups within the
 *  seconds given to that call: to check a whole message, give all its
 *  signatures to the one call that takes a list, whose lookups all end
 *  within one bound; checked one by one, each call waits its own bound for
 *  a silent key, so n silent keys cost n bounds.
 */
class SignatureStatus : public Status
{
private:
    const char *_result = permerror;
    const char *_reason = nullptr;
    bool _partial = false;
    // while key records are tried: the work they share, not owned
    SignatureCheck *_check = nullptr;

protected:
    /** stores the result, and the reason unless it is null */
    const char *decide(const char *result, const char *reason = nullptr);
    /** true, with the result decided, when the signature is below the bound of its message */
    bool beyondBound(const Object &object, const DkimSignature &signature);

public:
    SignatureStatus() = default;
    ~SignatureStatus() override = default;

    /** the bound of the key lookups of one call, in seconds, unless the caller gives one */
    static constexpr double keySeconds = 20.0;
    /** the signature fields of one kind checked per message, from the top (as many as ARC's sets) */
    static constexpr size_t checkedSignatures = 50;
    /** the reason of a signature not checked (its result is policy) */
    static const char *const notChecked;

    /** one check of several: the status to initialize and the signature whose key it needs (not owned) */
    struct KeyCheck
    {
        SignatureStatus *status;
        const DkimSignature *signature;
    };

    /**
     *  The key records of d= and s= from the DNS, synchronously, then as with
     *  the records. The lookup ends within the seconds given to this call (a
     *  key not answered in time is temperror); a name answered before for
     *  the same message is not asked again. One signature per call: for a
     *  whole message use the list form below, or n silent keys checked one
     *  by one wait n bounds.
     */
    const char *initialize(Dns::Context &context, const Object &object, const DkimSignature &signature,
                           double seconds = keySeconds);
    /**
     *  The same for several signatures of one message: the key names not
     *  answered before are all asked at once and all ended within the
     *  seconds, and each signature is judged on its own key's answer
     *  whatever happened to the others. The form for a whole message.
     */
    static void initialize(Dns::Context &context, const Object &object, const std::vector<KeyCheck> &checks,
                           double seconds = keySeconds);
    /**
     *  Each record in order until one gives pass, the first few only (an
     *  answer may hold many); none at all is permerror. The message and the
     *  signature are canonicalized and hashed once for all of them.
     */
    const char *initialize(const Object &object, const DkimSignature &signature, const Dns::DkimRecords &records);
    /** the record's key type, services, hashes and key, then the key */
    const char *initialize(const Object &object, const DkimSignature &signature, const Dns::DkimRecord &record);
    /** the signature checked with the key; sameDomain: the key record's flag "s" */
    virtual const char *initialize(const Object &object, const DkimSignature &signature, const OpenSSL::PublicKey &key,
                                   bool sameDomain);

    const char *result() const { return _result; }
    void result(const char *value) { _result = value; }
    /** null when no reason was given */
    const char *reason() const { return _reason; }
    /** l= left part of the body outside the hash: text added after signing would pass unseen */
    bool partial() const { return _partial; }
};

/**
 *  The check of a DKIM signature: the identity (i=, else "@" and d=) must be
 *  in the signing domain or below it (with the key flag "s": in it) before
 *  the signature itself is checked. The signature is not owned and must
 *  outlive the status.
 */
class DkimStatus : public SignatureStatus
{
private:
    const DkimSignature *_signature;

public:
    explicit DkimStatus(const DkimSignature &signature) : _signature(&signature) {}
    ~DkimStatus() override = default;

    using SignatureStatus::initialize;
    const char *initialize(const Object &object, const DkimSignature &signature, const OpenSSL::PublicKey &key,
                           bool sameDomain) override;

    const DkimSignature &signature() const { return *_signature; }

    /** the identity check alone */
    static bool identity(const DkimSignature &signature, bool sameDomain);
};

}
