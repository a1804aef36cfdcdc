/*
 * Gives DNS failures their texts and kinds. The base class takes the fixed text of its kind, a
 * response code gets its named text, and a getaddrinfo code gets the system's text. Each
 * subclass's type maps its own code onto the kinds.
 */
#include "resolver/jobs/exception.h"

#include <cerrno>
#include <cstring>

namespace Zorvane::Dns {

namespace {

const char *kindText(Error kind)
{
    switch (kind) {
    case Temporary: return "Unable to respond";
    case Timeout: return "Request timeout";
    case NotFound: return "Hostname does not exist";
    case NoRecords: return "No records of this type";
    case System: return "System Error";
    default: return "Unknown Error";
    }
}

const char *rcodeText(int rcode)
{
    static const char *const texts[] = {
        nullptr,
        "rcode 1 (FORMERR): Format Error",
        "rcode 2 (SERVFAIL): Server Failure",
        "rcode 3 (NXDOMAIN): Non-Existent Domain",
        "rcode 4 (NOTIMP): Not Implemented",
        "rcode 5 (REFUSED): Query Refused",
        "rcode 6 (YXDOMAIN): Name Exists when it should not",
        "rcode 7 (YXRRSET): RR Set Exists when it should not",
        "rcode 8 (NXRRSET): RR Set that should exist does not",
        "rcode 9 (NOTAUTH): Server Not Authoritative for zone",
        "rcode 10 (NOTZONE): Name not contained in zone",
    };
    constexpr int last = 10;
    // Codes outside 1 to 10, NOERROR's 0 included, share one text, so texts[0] is never read.
    if (rcode < 1 || rcode > last) return "Unknown error: Rcode unknown";
    return texts[rcode];
}

// With EAI_SYSTEM the cause is in errno, so errno must still hold the failing call's value when
// this runs.
std::string gaiText(int code) { return code == EAI_SYSTEM ? strerror(errno) : gai_strerror(code); }

}

Exception::Exception(Error kind) : std::runtime_error(kindText(kind)), _kind(kind) {}

// The kind given to the base class is Unknown, and type works the kind out from the code instead;
// e.g. 2 (SERVFAIL) gives Temporary.
RcodeException::RcodeException(int rcode) : Exception(Unknown, rcodeText(rcode)), _rcode(rcode) {}

Error RcodeException::type() const
{
    switch (_rcode) {
    case 2: return Temporary;
    case 3: return NotFound;
    case 9:
    case 10: return NoRecords;
    default: return Unknown;
    }
}

GaiException::GaiException(int code, addrinfo *list) : Exception(Unknown, gaiText(code)), _code(code)
{
    // The exception takes the list over and frees it here, so a thrower hands it in instead of
    // freeing it first.
    if (list) freeaddrinfo(list);
}

Error GaiException::type() const
{
    switch (_code) {
    case EAI_SYSTEM: return System;
    case EAI_NODATA: return NoRecords;
    case EAI_AGAIN: return Temporary;
    case EAI_NONAME: return NotFound;
    default: return Unknown;
    }
}

}
