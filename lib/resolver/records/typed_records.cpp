/*
 * Builds the typed records from answer records. Each constructor checks the type through the
 * Record base, makes sure the data holds the bytes it reads, and copies the value out. Names are
 * expanded against the whole message, because compression may point back into it. The index
 * constructors fetch the answer record and delegate to the Rdata ones.
 */
#include "resolver/records/typed_records.h"

#include <cstring>
#include <stdexcept>

#include <resolv.h>

#include "dns/record.h"
#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

namespace {

/** the answer record at the index */
Rdata answer(const ns_msg *message, int index) { return Rdata(DNS::Record(message, ns_s_an, index)); }

/** the data of a record of the type, which must hold at least that many bytes */
const unsigned char *data(const Rdata &record, size_t least)
{
    // Fewer bytes than the type needs throw Mismatch carrying the record's own type.
    if (record.size() < least) throw Mismatch(record.type(), record.type());
    return record.data();
}

/** the name at the position of the record data, expanded within the record; the root is "." */
std::string expand(const ns_msg *message, const Rdata &record, size_t offset)
{
    const unsigned char *end = record.data() + record.size();
    // The expansion may run neither past the record nor past the message, whichever ends first.
    if (end > ns_msg_end(*message)) end = ns_msg_end(*message);
    char name[NS_MAXDNAME];
    if (ns_name_uncompress(ns_msg_base(*message), end, record.data() + offset, name, sizeof name) < 0)
        throw Mismatch(record.type(), record.type());
    // An empty expansion is returned as ".", so the root stays recognisable, as MxRecord::null()
    // needs.
    return *name ? std::string(name) : std::string(".");
}

constexpr size_t ipv4Size = 4;
constexpr size_t ipv6Size = 16;
constexpr size_t preferenceSize = 2;

}

ARecord::ARecord(const ns_msg *message, const Rdata &record) : Record(record, rrtype)
{
    (void)message;
    in_addr address;
    // Copying into the address struct means the message bytes need not be aligned.
    memcpy(&address, data(record, ipv4Size), ipv4Size);
    _ip = DNS::Ip(address);
}

ARecord::ARecord(const ns_msg *message, int index) : ARecord(message, answer(message, index)) {}

AaaaRecord::AaaaRecord(const ns_msg *message, const Rdata &record) : Record(record, rrtype)
{
    (void)message;
    in6_addr address;
    memcpy(&address, data(record, ipv6Size), ipv6Size);
    _ip = DNS::Ip(address);
}

AaaaRecord::AaaaRecord(const ns_msg *message, int index) : AaaaRecord(message, answer(message, index)) {}

template <uint16_t recordType>
NameRecord<recordType>::NameRecord(const ns_msg *message, const Rdata &record)
    : Record(record, rrtype), _hostname(expand(message, record, 0))
{}

template <uint16_t recordType>
NameRecord<recordType>::NameRecord(const ns_msg *message, int index) : NameRecord(message, answer(message, index))
{}

// The NameRecord constructors are defined only in this file, so the three types named by the
// header's extern declarations are instantiated here.
template class NameRecord<ns_t_cname>;
template class NameRecord<ns_t_ns>;
template class NameRecord<ns_t_ptr>;

MxRecord::MxRecord(const ns_msg *message, const Rdata &record) : Record(record, rrtype)
{
    // At least one byte must follow the preference for the name. The preference is big-endian:
    // bytes 0x00 0x0A give 10.
    const unsigned char *bytes = data(record, preferenceSize + 1);
    _preference = uint32_t(bytes[0] << 8 | bytes[1]);
    _hostname = expand(message, record, preferenceSize);
}

MxRecord::MxRecord(const ns_msg *message, int index) : MxRecord(message, answer(message, index)) {}

TxtRecord::TxtRecord(const ns_msg *message, const Rdata &record) : Record(record, rrtype)
{
    (void)message;
    const unsigned char *bytes = record.data();
    const size_t size = record.size();
    // every length byte is checked against the end of the record before its string is taken
    size_t total = 0;
    // The first pass only checks and totals, so a bad record throws before any text is kept. For
    // example, 03 'a' 'b' 'c' 00 02 'd' 'e' passes at offsets 0, 4 and 5 and totals 5.
    for (size_t offset = 0; offset < size; offset += 1 + bytes[offset]) {
        // Since offset is below size, the subtraction cannot wrap. A length byte of 4 at offset 6
        // of an 8-byte record fails, because only 1 byte follows it.
        if (bytes[offset] > size - offset - 1) throw Mismatch(rrtype, rrtype);
        total += bytes[offset];
    }
    _text.reserve(total);
    // The second pass joins the strings; the example above gives "abcde".
    for (size_t offset = 0; offset < size; offset += 1 + bytes[offset])
        _text.append(reinterpret_cast<const char *>(bytes + offset + 1), bytes[offset]);
}

TxtRecord::TxtRecord(const ns_msg *message, int index) : TxtRecord(message, answer(message, index)) {}

}
