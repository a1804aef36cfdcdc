#pragma once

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

    virtual ~Status() = default;
};

/**
 *  The outcome of one signature check: the result (permerror until a check
 *  ran), a reason text for results other than pass, and whether the
 *  signature covered only the first part of the body (l=). Each initialize
 *  stores the result and returns it; a pass leaves the reason as it was.
 *  Nothing is thrown: every failure becomes a result with a reason.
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

public:
    SignatureStatus() = default;
    ~SignatureStatus() override = default;

    /** the bound of the key lookups of one message, in seconds */
    static constexpr double keySeconds = 20.0;

    /**
     *  The key records of d= and s= from the DNS, synchronously, then as with
     *  the records. All key lookups of one message end within the seconds
     *  given to its first (a key not answered in time is temperror); a key
     *  name is looked up once per message.
     */
    const char *initialize(Dns::Context &context, const Object &object, const DkimSignature &signature,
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
