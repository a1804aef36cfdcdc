#pragma once
#include "mail/dkim/status.h"

namespace Zorvane::Mime {

class ArcSealSignature;
class ArcSets;

/**
 *  The check of one ARC-Seal: permerror with a reason when the seal's tag
 *  list does not read whole, it lacks a tag or carries h=, its sets up to
 *  its instance are not whole, it is signed with rsa-sha1, or it does not
 *  verify. The seal and the sets are not owned and must outlive the status;
 *  the message is checked from one thread at a time (SignatureStatus).
 */
class ArcSealStatus : public SignatureStatus
{
private:
    const ArcSealSignature *_seal;
    const ArcSets *_sets;

public:
    ArcSealStatus(const ArcSealSignature &seal, const ArcSets &sets) : _seal(&seal), _sets(&sets) {}
    ~ArcSealStatus() override = default;

    using SignatureStatus::initialize;
    // checks the seal and sets given at construction with the key; the
    // message, the signature and the flag are not read
    const char *initialize(const Object &object, const DkimSignature &signature, const OpenSSL::PublicKey &key,
                           bool sameDomain) override;

    const ArcSealSignature &seal() const { return *_seal; }
};

}
