#pragma once
#include <string>

namespace Zorvane::Mime {

/**
 *  The outcome of an ARC chain as Authentication-Results reports it: the
 *  chain's result (one of the three constants, compared by identity) and a
 *  reason, reported only for a failed chain. The chain's evaluation is the
 *  caller's: the library checks seals and message signatures one by one.
 */
struct ArcStatus
{
    static const char *const cvpass;
    static const char *const cvfail;
    static const char *const cvnone;

    const char *result = cvnone;
    std::string reason;
};

}
