#include <memory>
#include <string>

#include <strings.h>

#include "mail/dkim/algorithm.h"
#include "mail/dkim/signature.h"
#include "mail/dkim/signature_check.h"
#include "mail/dkim/status.h"
#include "openssl/public_key.h"
#include "resolver/jobs/context.h"
#include "resolver/jobs/exception.h"
#include "resolver/names/hostname.h"
#include "resolver/records/dkim_record.h"

namespace Zorvane::Mime {

namespace {

// a key rotation publishes two records, rarely more: a longer answer is not
// worth a key read and a verify per record
constexpr size_t triedRecords = 4;

/** lends a check to the status while the records are tried */
class SharedCheck
{
private:
    SignatureCheck *&_slot;

public:
    SharedCheck(SignatureCheck *&slot, SignatureCheck &check) : _slot(slot) { _slot = &check; }
    SharedCheck(const SharedCheck &) = delete;
    SharedCheck &operator=(const SharedCheck &) = delete;
    ~SharedCheck() { _slot = nullptr; }
};

/**
 *  The key of a record's key data. OpenSSL 3 takes far longer to read a key
 *  than to verify with it, and the messages of one signer keep naming the
 *  same key: the last key read on each thread is kept for its next check.
 */
std::shared_ptr<const OpenSSL::PublicKey> publicKey(const std::string &data)
{
    thread_local std::string lastData;
    thread_local std::shared_ptr<const OpenSSL::PublicKey> lastKey;
    if (!lastKey || lastData != data) {
        lastKey.reset();
        lastKey = std::make_shared<const OpenSSL::PublicKey>(data.data(), data.size());
        lastData = data;
    }
    return lastKey;
}

}

const char *SignatureStatus::initialize(Dns::Context &context, const Object &object, const DkimSignature &signature)
{
    if (signature.domain().empty() || signature.selector().empty())
        return decide(permerror, "Domain or selector not set in signature");
    try {
        Dns::Hostname domain(signature.domain().c_str(), false);
        const std::string name = signature.selector() + "._domainkey." + domain.ascii();
        Dns::DkimRecords records(context, name.c_str());
        return initialize(object, signature, records);
    } catch (const Dns::Exception &exception) {
        if (exception.temporary()) return decide(temperror, "Temporary exception fetching DNS");
        return decide(permerror, "Permanent error fetching DNS");
    }
}

const char *SignatureStatus::initialize(const Object &object, const DkimSignature &signature,
                                        const Dns::DkimRecords &records)
{
    if (records.empty()) return decide(permerror);
    SignatureCheck check(object, signature);
    SharedCheck shared(_check, check);
    size_t tried = 0;
    for (const Dns::DkimRecord &record : records) {
        if (initialize(object, signature, record) == pass) return pass;
        if (++tried == triedRecords) break;
    }
    return result();
}

const char *SignatureStatus::initialize(const Object &object, const DkimSignature &signature,
                                        const Dns::DkimRecord &record)
{
    if (!record.k.empty() && record.k != "rsa") return decide(permerror, "Only RSA keys are supported");
    if (!record.email()) return decide(permerror, "DNS record does not support email");
    try {
        if (!record.h.empty() && !record.allows(Algorithm(signature.algorithm()).digestName()))
            return decide(permerror, "Algorithm key does not match signature");
        if (record.p.empty()) return decide(permerror, "DNS public key is empty");
        std::shared_ptr<const OpenSSL::PublicKey> key = publicKey(record.p);
        return initialize(object, signature, *key, record.sameDomain());
    } catch (const std::exception &) {
        return decide(permerror, "Unknown, caught exception");
    }
}

bool DkimStatus::identity(const DkimSignature &signature, bool sameDomain)
{
    const std::string &domain = signature.domain();
    const std::string auid = signature.auid().empty() ? "@" + domain : signature.auid();
    const size_t at = auid.rfind('@');
    if (domain.empty() || at == std::string::npos || at + 1 >= auid.size() || domain.size() > auid.size()) return false;
    const std::string part = auid.substr(at + 1);
    if (strcasecmp(part.c_str(), domain.c_str()) == 0) return true;
    if (sameDomain || part.size() <= domain.size()) return false;
    // a subdomain: the identity's domain ends with "." and the signing domain
    const size_t dot = part.size() - domain.size() - 1;
    return part[dot] == '.' && strcasecmp(part.c_str() + dot + 1, domain.c_str()) == 0;
}

const char *DkimStatus::initialize(const Object &object, const DkimSignature &signature, const OpenSSL::PublicKey &key,
                                   bool sameDomain)
{
    if (!identity(signature, sameDomain)) return decide(permerror, "Invalid AUID");
    return SignatureStatus::initialize(object, signature, key, sameDomain);
}

bool DkimSignature::valid(const Object &object, const Dns::DkimRecord &record) const
{
    DkimStatus status(*this);
    return status.initialize(object, *this, record) == Status::pass;
}

bool DkimSignature::valid(const Object &object, const Dns::DkimRecords &records) const
{
    DkimStatus status(*this);
    return status.initialize(object, *this, records) == Status::pass;
}

bool DkimSignature::valid(const Object &object, const OpenSSL::PublicKey &key, bool sameDomain) const
{
    DkimStatus status(*this);
    return status.initialize(object, *this, key, sameDomain) == Status::pass;
}

}
