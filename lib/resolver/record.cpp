/*
 * Copies a raw record's type, class and TTL, and refuses a record whose type is not the one
 * expected.
 */
#include "resolver/record.h"
#include "dns/record.h"
#include "resolver/exception.h"

namespace Zorvane::Dns {

Record::Record(const DNS::Record &record, uint16_t expected)
    : _type(record.type()), _dnsclass(record.dnsclass()), _ttl(record.ttl())
{
    if (_type != expected) throw Mismatch(expected, _type);
}

}
