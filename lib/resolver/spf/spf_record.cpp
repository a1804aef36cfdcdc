/*
 * Recognises SPF version 1 TXT records and finds where their terms begin.
 */
#include "resolver/spf/spf_record.h"

#include <strings.h>

#include "dns/record.h"
#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

namespace {
constexpr char version[] = "v=spf1";
constexpr size_t versionSize = sizeof version - 1;
}

bool SpfRecord::versioned(const char *text, size_t length)
{
    if (length < versionSize || strncasecmp(text, version, versionSize) != 0) return false;
    // The version must stand alone: "v=spf10" fails, while "v=spf1" and "v=spf1 a" pass.
    return length == versionSize || text[versionSize] == ' ';
}

SpfRecord::SpfRecord(const ns_msg *message, const Rdata &record) : TxtRecord(message, record)
{
    if (!versioned(text(), size())) throw Mismatch(rrtype, rrtype);
    // For "v=spf1  a" the version and both spaces are skipped, so the offset is 8.
    _offset = versionSize;
    while (_offset < size() && text()[_offset] == ' ') ++_offset;
}

SpfRecord::SpfRecord(const ns_msg *message, int index) : SpfRecord(message, Rdata(DNS::Record(message, ns_s_an, index)))
{}

}
