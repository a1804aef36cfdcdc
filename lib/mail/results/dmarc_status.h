#pragma once
#include <optional>
#include <string>

#include "mail/dkim/status.h"

namespace Zorvane::Mime {

/**
 *  The outcome of a DMARC evaluation as Authentication-Results reports it:
 *  the domain of the From field, the result (one of the Status texts,
 *  compared by identity) and a reason, reported only for a result other
 *  than pass. The library evaluates no DMARC policy: the caller fills it in.
 */
struct DmarcStatus
{
    std::string domain;
    const char *result = Status::none;
    std::optional<std::string> reason;
};

}
