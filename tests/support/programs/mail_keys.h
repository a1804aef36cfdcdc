#pragma once
// The key records of DKIM and ARC signatures for mail_check: looked up on a
// loop of the calling thread through one nameserver only, then handed to the
// verification of the mail library.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "mail/dkim/signature.h"
#include "mail/dkim/status.h"
#include "resolver/records/dkim_record.h"

namespace Support {

/** a check's outcome as mail_check prints it */
struct MailOutcome
{
    const char *result;
    /** null for none */
    const char *reason;
};

/**
 *  The key lookups of one message: each key name asked once, all of them
 *  ended by one deadline (a key not answered by then counts as a lookup
 *  that timed out).
 */
class KeyLookups
{
private:
    /** a name's records, or whether its failure was temporary */
    struct Fetched
    {
        std::optional<Zorvane::Dns::DkimRecords> records;
        bool temporary = false;
    };

    std::string _nameserver;
    std::chrono::steady_clock::time_point _deadline;
    std::map<std::string, Fetched> _fetched;

    const Fetched &fetch(const std::string &domain, const std::string &selector);

public:
    KeyLookups(std::string nameserver, double seconds);

    /**
     *  The key records of the signature's d= and s=, and the status
     *  initialized with them; a lookup that fails gives the outcome of a
     *  failed key fetch.
     */
    MailOutcome verify(Zorvane::Mime::SignatureStatus &status, const Zorvane::Mime::Object &object,
                       const Zorvane::Mime::DkimSignature &signature);
};

}
