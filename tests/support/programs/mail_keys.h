#pragma once
// The key records of DKIM and ARC signatures for mail_check: looked up on a
// loop of the calling thread through one nameserver only, then handed to the
// verification of the mail library.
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
 *  The key records of the signature's d= and s= through the nameserver,
 *  and the status initialized with them; a lookup that fails gives the
 *  outcome of a failed key fetch.
 */
MailOutcome verify_with_keys(Zorvane::Mime::SignatureStatus &status, const Zorvane::Mime::Object &object,
                             const Zorvane::Mime::DkimSignature &signature, const std::string &nameserver);

}
