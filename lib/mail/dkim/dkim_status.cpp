#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <strings.h>

#include "mail/dkim/algorithm.h"
#include "mail/dkim/message_work.h"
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

/** the key records of the name within the time the message has left, looked up once per message */
const MessageWork::Lookup &keyRecords(MessageWork &work, const Dns::Context &context, const std::string &name,
                                      double seconds)
{
    if (const MessageWork::Lookup *known = work.lookup(name)) return *known;
    const auto left = std::chrono::duration<double>(work.deadline(seconds) - MessageWork::Clock::now()).count();
    MessageWork::Lookup lookup;
    // out of time: the key counts as not answered
    lookup.temporary = true;
    if (left > 0) {
        // a lookup that ran out of time is a time-out of the records
        auto records = std::make_shared<Dns::DkimRecords>();
        context.query(name.c_str(), ns_type(Dns::DkimRecord::rrtype), records.get(), left);
        try {
            records->check();
            lookup.records = std::move(records);
        } catch (const Dns::Exception &exception) {
            lookup.temporary = exception.temporary();
        }
    }
    return work.lookup(name, std::move(lookup));
}

}

const char *SignatureStatus::initialize(Dns::Context &context, const Object &object, const DkimSignature &signature,
                                        double seconds)
{
    if (signature.domain().empty() || signature.selector().empty())
        return decide(permerror, "Domain or selector not set in signature");
    const MessageWork::Lookup *lookup = nullptr;
    try {
        Dns::Hostname domain(signature.domain().c_str(), false);
        const std::string name = signature.selector() + "._domainkey." + domain.ascii();
        lookup = &keyRecords(MessageWork::of(object), context, name, seconds);
    } catch (const Dns::Exception &exception) {
        if (exception.temporary()) return decide(temperror, "Temporary exception fetching DNS");
        return decide(permerror, "Permanent error fetching DNS");
    }
    if (!lookup->records) {
        if (lookup->temporary) return decide(temperror, "Temporary exception fetching DNS");
        return decide(permerror, "Permanent error fetching DNS");
    }
    return initialize(object, signature, *lookup->records);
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
        // read once per message however many signatures name the record
        std::shared_ptr<const OpenSSL::PublicKey> key = MessageWork::of(object).key(record.p);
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
