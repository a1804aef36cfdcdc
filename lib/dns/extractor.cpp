/*
 * Typed readers over one DNS record. The base constructor rejects a record of the wrong type or
 * with less data than the type needs, so the accessors of A, AAAA and MX read fixed offsets
 * without further checks. MX and PTR expand their name once, at construction, bounded by the end
 * of the record.
 */
#include "dns/extractor.h"

#include <cstring>
#include <stdexcept>

#include "dns/canonicalizer.h"
#include "dns/message.h"

namespace DNS {

Extractor::Extractor(const Record &record, ns_type type, size_t least) : _record(record)
{
    if (record.type() != type) throw std::runtime_error("type mismatch / wrong record type");
    if (record.size() < least) throw std::runtime_error("record too small");
}

bool Extractor::rdata(Canonicalizer &canonicalizer) const
{
    // The length goes first as 32 bits; the && stops the data from being added when the length
    // could not be.
    return canonicalizer.add32(uint32_t(_record.size())) && canonicalizer.add(_record.data(), _record.size());
}

Ip A::ip() const
{
    in_addr address;
    memcpy(&address, _record.data(), 4);
    return Ip(address);
}

Ip AAAA::ip() const
{
    in6_addr address;
    memcpy(&address, _record.data(), 16);
    return Ip(address);
}

namespace {

// a name inside the record data must be expanded within the record, not beyond it
const unsigned char *recordEnd(const Message &message, const Record &record)
{
    const unsigned char *end = record.data() + record.size();
    const unsigned char *last = message.data() + message.size();
    // The earlier of the record's end and the message's end, so expansion reads past neither.
    return end < last ? end : last;
}

}

// MX data opens with the 2-byte preference, hence a least length of 2 and the exchange name
// starting at offset 2.
MX::MX(const Message &message, const Record &record)
    : Extractor(record, ns_t_mx, 2), _name(message.data(), recordEnd(message, record), record.data() + 2)
{}

PTR::PTR(const Message &message, const Record &record)
    : Extractor(record, ns_t_ptr, 0), _name(message.data(), recordEnd(message, record), record.data())
{}

// OPT reads only the TTL field of the record, so the message is not needed.
OPT::OPT(const Message &message, const Record &record) : Extractor(record, ns_t_opt, 0) { (void)message; }

Ip extract(const Record &record)
{
    // The A and AAAA constructors check the data length, so an A record shorter than 4 bytes
    // throws rather than being read.
    if (record.type() == ns_t_a) return A(record).ip();
    if (record.type() == ns_t_aaaa) return AAAA(record).ip();
    throw std::runtime_error("Ips can only be extracted from A and AAAA records");
}

Ip::Ip(const A &record) : Ip(record.ip()) {}

Ip::Ip(const AAAA &record) : Ip(record.ip()) {}

}
