/*
 * Adds a TLSA record from raw data after testing the size, so the throwing constructor is never
 * reached and the caller gets false instead.
 */
#include "resolver/records/tlsa_records.h"

namespace Zorvane::Dns {

bool TlsaRecords::add(const unsigned char *data, size_t size)
{
    if (size < TlsaRecord::headerSize) return false;
    add(TlsaRecord(data, size));
    return true;
}

}
