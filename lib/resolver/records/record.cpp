/*
 * Fills the fixed fields of a record view and of the typed-record base; the base refuses any
 * record whose type is not the one asked for.
 */
#include "resolver/records/record.h"

#include "dns/record.h"
#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

Rdata::Rdata(const DNS::Record &record)
    : Rdata(record.type(), record.dnsclass(), record.ttl(), record.data(), record.size())
{}

Record::Record(const Rdata &record, uint16_t expected)
    : _type(record.type()), _dnsclass(record.dnsclass()), _ttl(record.ttl())
{
    // Mismatch takes the expected type first and the found type second.
    if (_type != expected) throw Mismatch(expected, _type);
}

}
