/*
 * Builds TLSA records from an answer record, from raw record data, or from their four values.
 * Every path copies the association data, and both data paths check the three-byte header before
 * assign() reads it.
 */
#include "resolver/records/tlsa_record.h"

#include <stdexcept>

#include "dns/record.h"
#include "resolver/jobs/exception.h"

namespace Zorvane::Dns {

void TlsaRecord::assign(const unsigned char *data, size_t size)
{
    _usage = data[0];
    _selector = data[1];
    _matchingtype = data[2];
    _data.assign(data + headerSize, size - headerSize);
}

TlsaRecord::TlsaRecord(const ns_msg *message, const Rdata &record) : Record(record, rrtype)
{
    (void)message;
    // Short data throws Mismatch, the type a list collecting an answer skips. Without this check,
    // assign() would read past the data and size - headerSize would wrap.
    if (record.size() < headerSize) throw Mismatch(rrtype, rrtype);
    assign(record.data(), record.size());
}

TlsaRecord::TlsaRecord(const ns_msg *message, int index)
    : TlsaRecord(message, Rdata(DNS::Record(message, ns_s_an, index)))
{}

TlsaRecord::TlsaRecord(const unsigned char *data, size_t size) : Record(rrtype, 0)
{
    // Raw data that is too short fails with a runtime_error instead.
    if (size < headerSize) throw std::runtime_error("TLSA record too small");
    assign(data, size);
}

TlsaRecord::TlsaRecord(uint8_t usage, uint8_t selector, uint8_t matchingtype, const unsigned char *data, size_t size)
    : Record(rrtype, 0), _usage(usage), _selector(selector), _matchingtype(matchingtype), _data(data, size)
{}

}
