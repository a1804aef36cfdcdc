/*
 * Turns the outcome of arc_seal_failure into a status: a permerror carrying its reason when it
 * gives one, else a pass.
 */
#include "mail/arc/arc_seal_status.h"

#include "mail/arc/arc_seal.h"

namespace Zorvane::Mime {

const char *ArcSealStatus::initialize(const Object &object, const DkimSignature &signature,
                                      const OpenSSL::PublicKey &key, bool sameDomain)
{
    (void)signature;
    (void)sameDomain;
    const char *failure = arc_seal_failure(*_seal, *_sets, key, &object);
    return failure ? decide(permerror, failure) : decide(pass);
}

}
