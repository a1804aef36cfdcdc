#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
#include "resolver/names/name_conversions.h"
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

/** where one key name of a call stands: its records or failure, and the collection its answer fills */
struct KeyName
{
    MessageWork::Lookup lookup;
    std::shared_ptr<Dns::DkimRecords> answer;
};

/** the key name of the signature's d= and s=; throws the host-name conversion's Dns::Exception */
std::string keyName(const DkimSignature &signature)
{
    // the name a check needs most: not left unconverted by a large To read before it
    const Dns::NameConversions::Foremost foremost;
    Dns::Hostname domain(signature.domain().c_str(), false);
    // never a DNS query for a name past the message's budget of libidn's work, as its text
    return signature.selector() + "._domainkey." + domain.needAscii();
}

/** asks the names not answered before all at once, ended by the seconds; each name's outcome */
void ask(MessageWork &work, const Dns::Context &context, std::map<std::string, KeyName> &names, double seconds)
{
    std::vector<Dns::Context::Question> questions;
    for (auto &[name, entry] : names) {
        if (const MessageWork::Lookup *known = work.lookup(name)) {
            entry.lookup = *known;
            continue;
        }
        // out of time or not answered in it: the key counts as not answered
        entry.lookup.temporary = true;
        entry.answer = std::make_shared<Dns::DkimRecords>();
        questions.push_back({name.c_str(), ns_type(Dns::DkimRecord::rrtype), entry.answer.get()});
    }
    if (questions.empty() || !(seconds > 0)) return;
    context.query(questions, seconds);
    for (auto &[name, entry] : names) {
        if (!entry.answer) continue;
        try {
            // a lookup that ran out of time is a time-out of its records
            entry.answer->check();
            entry.lookup.records = std::move(entry.answer);
            entry.lookup.temporary = false;
        } catch (const Dns::Exception &exception) {
            entry.lookup.temporary = exception.temporary();
        }
        work.lookup(name, entry.lookup);
    }
}

}

namespace {

constexpr char notCheckedText[] = "Not checked: more than 50 signatures";

/** the number the text holds: its first run of digits */
constexpr size_t numberIn(const char *text)
{
    while (*text && (*text < '0' || *text > '9')) ++text;
    size_t number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) number = number * 10 + size_t(*text - '0');
    return number;
}

// the reason states the bound: the two cannot drift apart
static_assert(numberIn(notCheckedText) == SignatureStatus::checkedSignatures);

}

const char *const SignatureStatus::notChecked = notCheckedText;

bool SignatureStatus::beyondBound(const Object &object, const DkimSignature &signature)
{
    if (!MessageWork::of(object).beyondBound(signature, checkedSignatures)) return false;
    decide(policy, notChecked);
    return true;
}

const char *SignatureStatus::initialize(Dns::Context &context, const Object &object, const DkimSignature &signature,
                                        double seconds)
{
    initialize(context, object, {KeyCheck{this, &signature}}, seconds);
    return result();
}

void SignatureStatus::initialize(Dns::Context &context, const Object &object, const std::vector<KeyCheck> &checks,
                                 double seconds)
{
    // the checks that need a key, with the name of their key
    std::map<std::string, KeyName> names;
    std::vector<std::pair<const KeyCheck *, std::string>> waiting;
    // the domains of d= are the message's host names: charged on its budget, once with the same name elsewhere
    const Dns::NameConversions::Scope hosts(object.names());
    for (const KeyCheck &check : checks) {
        SignatureStatus &status = *check.status;
        const DkimSignature &signature = *check.signature;
        // a signature that will not be checked costs no query, and no result of its own whatever it lacks
        if (status.beyondBound(object, signature)) continue;
        if (signature.domain().empty() || signature.selector().empty()) {
            status.decide(permerror, "Domain or selector not set in signature");
            continue;
        }
        try {
            std::string name = keyName(signature);
            names.try_emplace(name);
            waiting.emplace_back(&check, std::move(name));
        } catch (const Dns::UnconvertedName &) {
            // the reason without the name: the peer's text is no part of a result
            status.decide(permerror, Dns::NameConversions::spentText);
        } catch (const Dns::Exception &exception) {
            if (exception.temporary()) status.decide(temperror, "Temporary exception fetching DNS");
            else status.decide(permerror, "Permanent error fetching DNS");
        }
    }
    if (names.empty()) return;
    ask(MessageWork::of(object), context, names, seconds);
    for (const auto &[check, name] : waiting) {
        const MessageWork::Lookup &lookup = names.at(name).lookup;
        SignatureStatus &status = *check->status;
        if (lookup.records) status.initialize(object, *check->signature, *lookup.records);
        else if (lookup.temporary) status.decide(temperror, "Temporary exception fetching DNS");
        else status.decide(permerror, "Permanent error fetching DNS");
    }
}

const char *SignatureStatus::initialize(const Object &object, const DkimSignature &signature,
                                        const Dns::DkimRecords &records)
{
    if (records.empty()) return decide(permerror);
    if (beyondBound(object, signature)) return result();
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
