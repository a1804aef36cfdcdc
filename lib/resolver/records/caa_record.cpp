/*
 * Copies a CAA record's flags, tag and value out of its data, checking the tag length against the
 * data size before anything is copied.
 */
#include "resolver/records/caa_record.h"

#include <cstring>

#include "dns/record.h"
#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

CaaRecord::CaaRecord(const ns_msg *message, const Rdata &record) : Record(record, rrtype)
{
    (void)message;
    const unsigned char *bytes = record.data();
    const size_t size = record.size();
    // flags, tag length, a tag of 1 to 15 octets wholly inside the data, then the value
    if (size <= 2) throw Mismatch(rrtype, rrtype);
    const size_t tagLength = bytes[1];
    // Size above 2 keeps size - 2 from wrapping; size 7 with tag length 5 gives an empty value.
    if (tagLength < 1 || tagLength > maximumTag || tagLength > size - 2) throw Mismatch(rrtype, rrtype);
    _flags = bytes[0];
    std::memcpy(_tag, bytes + 2, tagLength);
    _tag[tagLength] = '\0';
    _value.assign(reinterpret_cast<const char *>(bytes + 2 + tagLength), size - 2 - tagLength);
}

CaaRecord::CaaRecord(const ns_msg *message, int index) : CaaRecord(message, Rdata(DNS::Record(message, ns_s_an, index)))
{}

}
