/*
 * Builds a TLSA record from its wire data or from its parts; the first three bytes are usage,
 * selector and matching type.
 */
#include "resolver/tlsa_record.h"
#include <stdexcept>

namespace Zorvane::Dns {

TlsaRecord::TlsaRecord(const unsigned char *data, size_t size)
{
    if (size < headerSize) throw std::runtime_error("TLSA record too small");
    _usage = data[0];
    _selector = data[1];
    _matchingtype = data[2];
    // The rest, possibly empty, is the association data.
    _data.assign(data + headerSize, size - headerSize);
}

TlsaRecord::TlsaRecord(uint8_t usage, uint8_t selector, uint8_t matchingtype, const unsigned char *data, size_t size)
    : _usage(usage), _selector(selector), _matchingtype(matchingtype), _data(data, size)
{}

}
