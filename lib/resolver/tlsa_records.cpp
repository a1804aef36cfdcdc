/*
 * Short data returns false instead of reaching TlsaRecord's throwing constructor.
 */
#include "resolver/tlsa_records.h"

namespace Zorvane::Dns {

bool TlsaRecords::add(const unsigned char *data, size_t size)
{
    if (size < TlsaRecord::headerSize) return false;
    _records.emplace_back(data, size);
    return true;
}

}
